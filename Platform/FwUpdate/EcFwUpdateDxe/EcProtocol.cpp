/** @file
  The EC's update protocol as bytes (see EcProtocol.h).
**/
#include "EcProtocol.h"

UINT8
EcSmbusPec (
  IN UINT8        Crc,
  IN CONST UINT8  *Data,
  IN UINTN        Length
  )
{
  for (UINTN Index = 0; Index < Length; Index++) {
    Crc ^= Data[Index];
    for (UINTN Bit = 0; Bit < 8; Bit++) {
      Crc = (UINT8)((Crc & 0x80) != 0 ? (UINT8)(Crc << 1) ^ EC_PEC_POLYNOMIAL : (UINT8)(Crc << 1));
    }
  }
  return Crc;
}

EFI_STATUS
EcBuildBlockWrite (
  IN  CONST UINT8  *Record,
  IN  UINTN        Length,
  IN  BOOLEAN      Pec,
  OUT UINT8        *Frame,
  IN  UINTN        FrameSize,
  OUT UINTN        *FrameLength
  )
{
  UINTN  Needed;

  if (Length == 0 || Length > EC_RECORD_MAX_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  Needed = 2 + Length + (Pec ? 1 : 0);
  if (FrameSize < Needed) {
    return EFI_INVALID_PARAMETER;
  }
  Frame[0] = EC_BLOCK_WRITE;
  Frame[1] = (UINT8)Length;
  for (UINTN Index = 0; Index < Length; Index++) {
    Frame[2 + Index] = Record[Index];
  }
  if (Pec) {
    UINT8  Address = EC_WRITE_ADDRESS_BYTE;
    Frame[2 + Length] = EcSmbusPec (EcSmbusPec (0, &Address, 1), Frame, 2 + Length);
  }
  *FrameLength = Needed;
  return EFI_SUCCESS;
}

VOID
EcBuildAddressRecord (
  IN  UINT8   Command,
  IN  UINT32  Address,
  OUT UINT8   *Record
  )
{
  Record[0] = Command;
  for (UINTN Index = 0; Index < 4; Index++) {
    Record[1 + Index] = (UINT8)(Address >> (8 * Index));
  }
}

EFI_STATUS
EcBuildProgramRecord (
  IN  CONST UINT8  *Bytes,
  IN  UINTN        Count,
  OUT UINT8        *Record,
  OUT UINTN        *RecordLength
  )
{
  if (Count < 1 || Count > EC_PROGRAM_MAX_BYTES) {
    return EFI_DEVICE_ERROR;
  }
  Record[0] = (UINT8)(EC_CMD_PROGRAM | Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    Record[1 + Index] = Bytes[Index];
  }
  *RecordLength = 1 + Count;
  return EFI_SUCCESS;
}

UINTN
EcAnswerReadLength (
  IN UINTN    DataLength,
  IN BOOLEAN  Pec
  )
{
  return EC_ANSWER_HEADER_SIZE + DataLength + (Pec ? 1 : 0);
}

EFI_STATUS
EcParseAnswer (
  IN  CONST UINT8  *Answer,
  IN  UINTN        AnswerLength,
  IN  UINTN        DataLength,
  IN  BOOLEAN      Pec,
  OUT UINT8        *Destination OPTIONAL
  )
{
  UINTN  Body;
  UINTN  Copy;

  if (Answer == NULL || DataLength > EC_ANSWER_MAX_LENGTH ||
      AnswerLength != EcAnswerReadLength (DataLength, Pec))
  {
    return EFI_INVALID_PARAMETER;
  }
  Body = EC_ANSWER_HEADER_SIZE + DataLength;
  if (Pec) {
    CONST UINT8  Head[] = { EC_WRITE_ADDRESS_BYTE, EC_BLOCK_READ, EC_READ_ADDRESS_BYTE };
    if (EcSmbusPec (EcSmbusPec (0, Head, sizeof (Head)), Answer, Body) != Answer[Body]) {
      return EFI_CRC_ERROR;
    }
  }
  if (Answer[1] != EC_ANSWER_MARKER) {
    return EFI_NOT_READY;
  }
  switch (Answer[2]) {
    case EC_STATUS_SUCCESS:
      break;
    case EC_STATUS_BUSY:
      return EFI_TIMEOUT;
    case EC_STATUS_REFUSED:
      return EFI_ABORTED;
    default:
      return EFI_DEVICE_ERROR;
  }
  if (Destination != NULL) {
    Copy = DataLength < EC_ANSWER_MAX_DATA ? DataLength : EC_ANSWER_MAX_DATA;
    for (UINTN Index = 0; Index < Copy; Index++) {
      Destination[Index] = Answer[EC_ANSWER_HEADER_SIZE + Index];
    }
  }
  return EFI_SUCCESS;
}

VOID
EcVersionTextFromRead (
  IN  CONST UINT8  *Read,
  IN  UINTN        ReadLength,
  OUT CHAR8        *Text
  )
{
  UINTN  Length = 0;

  while (Length < EC_VERSION_MAX_CHARS && 1 + Length < ReadLength && Read[1 + Length] != 0) {
    Text[Length] = (CHAR8)Read[1 + Length];
    Length++;
  }
  Text[Length] = '\0';
}

UINT16
EcWinKeyVersionFromRead (
  IN CONST UINT8  *Read,
  IN UINTN        ReadLength
  )
{
  if (ReadLength < 4) {
    return 0;
  }
  return (UINT16)(Read[2] | (Read[3] << 8));
}

UINT16
EcSum16 (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  )
{
  UINT16  Sum = 0;

  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT16)(Sum + Data[Index]);
  }
  return Sum;
}

BOOLEAN
EcImageCoversRange (
  IN UINTN   ImageSize,
  IN UINT32  Start,
  IN UINT32  End
  )
{
  UINT32  First;
  UINT32  Last;

  if (Start % EC_FLASH_BLOCK_SIZE != 0) {
    return FALSE;
  }
  First = Start / EC_FLASH_BLOCK_SIZE;
  if (First < EC_FLASH_PROTECTED_END / EC_FLASH_BLOCK_SIZE) {
    First = EC_FLASH_PROTECTED_END / EC_FLASH_BLOCK_SIZE;
  }
  // One past the last block written: the first at or above End, at most the
  // end of the flash.
  Last = End / EC_FLASH_BLOCK_SIZE + (End % EC_FLASH_BLOCK_SIZE != 0 ? 1 : 0);
  if (Last > EC_FLASH_SIZE / EC_FLASH_BLOCK_SIZE) {
    Last = EC_FLASH_SIZE / EC_FLASH_BLOCK_SIZE;
  }
  if (First >= Last) {
    return TRUE;
  }
  return ImageSize >= (UINTN)Last * EC_FLASH_BLOCK_SIZE - Start;
}
