/** @file
  The touch controller's two protocols: object access through the HID
  output and input reports in application mode, and the bootloader's status
  byte, unlock and frames. Every wait is counted.
**/
#include "TouchFwUpdateDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define TOUCH_READ_STOP           (I2C_FLAG_STOP)
#define TOUCH_WRITE_NO_STOP       (I2C_FLAG_WRITE)
#define TOUCH_WRITE_STOP          (I2C_FLAG_WRITE | I2C_FLAG_STOP)
#define TOUCH_READ_RESTART_STOP   (I2C_FLAG_STOP | I2C_FLAG_RESTART)

UINT16
TouchField16 (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT16)(Bytes[0] | Bytes[1] << 8);
}

STATIC
EFI_STATUS
AppTransfer (
  IN     UINT8   Flags,
  IN OUT UINT8   *Buffer,
  IN     UINTN   Length
  )
{
  return I2cTransfer (TOUCH_I2C_BUS, TOUCH_APP_ADDRESS, TOUCH_I2C_SPEED, Flags, Buffer, (UINT32)Length);
}

STATIC
EFI_STATUS
BootloaderTransfer (
  IN     UINT8   Flags,
  IN OUT UINT8   *Buffer,
  IN     UINTN   Length
  )
{
  return I2cTransfer (TOUCH_I2C_BUS, TOUCH_BOOTLOADER_ADDRESS, TOUCH_I2C_SPEED, Flags, Buffer, (UINT32)Length);
}

EFI_STATUS
ReadHidDescriptor (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Register[2];
  UINT8       *Buffer;
  UINTN       Length;

  ZeroMem (mTouch.HidDescriptor, sizeof (mTouch.HidDescriptor));
  Register[0] = (UINT8)(TOUCH_HID_DESCRIPTOR_REGISTER & 0xFF);
  Register[1] = (UINT8)(TOUCH_HID_DESCRIPTOR_REGISTER >> 8);
  Status      = AppTransfer (TOUCH_WRITE_NO_STOP, Register, sizeof (Register));
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = AppTransfer (TOUCH_READ_RESTART_STOP, mTouch.HidDescriptor, 2);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = AppTransfer (TOUCH_WRITE_NO_STOP, Register, sizeof (Register));
  if (EFI_ERROR (Status)) {
    return Status;
  }
  //
  // The whole descriptor is read as long as the device says it is; only its
  // first 30 bytes, which hold every field in use, are kept.
  //
  Length = TouchField16 (&mTouch.HidDescriptor[TOUCH_HID_DESC_LENGTH_OFFSET]);
  if (Length < 2) {
    return EFI_DEVICE_ERROR;
  }
  Buffer = (UINT8 *)AllocateZeroPool (Length);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = AppTransfer (TOUCH_READ_RESTART_STOP, Buffer, Length);
  if (!EFI_ERROR (Status)) {
    CopyMem (mTouch.HidDescriptor, Buffer, Length < TOUCH_HID_DESCRIPTOR_SIZE ? Length : TOUCH_HID_DESCRIPTOR_SIZE);
  }
  FreePool (Buffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // Drop the input report the device holds after its descriptor was read.
  //
  Length = TouchField16 (&mTouch.HidDescriptor[TOUCH_HID_MAX_INPUT_OFFSET]);
  if (Length == 0) {
    return EFI_SUCCESS;
  }
  Buffer = (UINT8 *)AllocateZeroPool (Length);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = AppTransfer (TOUCH_READ_STOP, Buffer, Length);
  FreePool (Buffer);
  return Status;
}

/**
  Fills the output report with an object-access request: Sizes is the byte
  at offset 6, ReadCount the one at offset 7.
**/
STATIC
VOID
BuildRequest (
  IN UINT8   Sizes,
  IN UINT8   ReadCount,
  IN UINT16  Address
  )
{
  UINT16  OutputRegister;
  UINT16  MaxOutput;

  OutputRegister = TouchField16 (&mTouch.HidDescriptor[TOUCH_HID_OUTPUT_REGISTER_OFFSET]);
  MaxOutput      = TouchField16 (&mTouch.HidDescriptor[TOUCH_HID_MAX_OUTPUT_OFFSET]);
  ZeroMem (mTouch.OutputReport, mTouch.OutputSize);
  mTouch.OutputReport[0] = (UINT8)OutputRegister;
  mTouch.OutputReport[1] = (UINT8)(OutputRegister >> 8);
  mTouch.OutputReport[2] = (UINT8)MaxOutput;
  mTouch.OutputReport[3] = (UINT8)(MaxOutput >> 8);
  mTouch.OutputReport[4] = TOUCH_OBJECT_REPORT_ID;
  mTouch.OutputReport[5] = TOUCH_OBJECT_COMMAND;
  mTouch.OutputReport[6] = Sizes;
  mTouch.OutputReport[7] = ReadCount;
  mTouch.OutputReport[8] = (UINT8)Address;
  mTouch.OutputReport[9] = (UINT8)(Address >> 8);
}

/**
  Reads input reports until one is the object-access response with
  ResponseStatus, at most TOUCH_POLL_LIMIT of them, with a short stall after
  every other report. A failed bus transfer ends the wait with its error.
**/
STATIC
EFI_STATUS
WaitForResponse (
  IN UINT8  ResponseStatus
  )
{
  EFI_STATUS  Status;
  UINTN       Poll;

  for (Poll = 0; Poll < TOUCH_POLL_LIMIT; Poll++) {
    Status = AppTransfer (TOUCH_READ_STOP, mTouch.InputReport, mTouch.InputSize);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if ((mTouch.InputReport[2] == TOUCH_OBJECT_REPORT_ID) && (mTouch.InputReport[3] == ResponseStatus)) {
      return EFI_SUCCESS;
    }
    gBS->Stall (TOUCH_REPORT_POLL_STALL_US);
  }
  return EFI_TIMEOUT;
}

EFI_STATUS
ObjectRead (
  IN  UINTN   Count,
  IN  UINT16  Address,
  OUT UINT8   *Destination
  )
{
  EFI_STATUS  Status;
  UINTN       Returned;

  //
  // The count travels in one byte and the answer must fit one input report.
  //
  if ((Count > 0xFF) || (Count + TOUCH_OBJECT_RESPONSE_HEADER > mTouch.InputSize) ||
      (mTouch.OutputSize < TOUCH_OBJECT_REQUEST_HEADER))
  {
    return EFI_BAD_BUFFER_SIZE;
  }
  BuildRequest (2, (UINT8)Count, Address);
  Status = AppTransfer (TOUCH_WRITE_STOP, mTouch.OutputReport, mTouch.OutputSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = WaitForResponse (TOUCH_OBJECT_STATUS_READ_DONE);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (TouchField16 (mTouch.InputReport) != mTouch.InputSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  //
  // A device that answers with more bytes than were asked for is not
  // believed: the destination holds Count bytes.
  //
  Returned = mTouch.InputReport[4];
  if (Returned > Count) {
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem (Destination, &mTouch.InputReport[TOUCH_OBJECT_RESPONSE_HEADER], Returned);
  return EFI_SUCCESS;
}

EFI_STATUS
ObjectWrite (
  IN UINTN        Count,
  IN UINT16       Address,
  IN CONST UINT8  *Data
  )
{
  EFI_STATUS  Status;

  if ((Count + 2 > 0xFF) || (TOUCH_OBJECT_REQUEST_HEADER + Count > mTouch.OutputSize)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  BuildRequest ((UINT8)(Count + 2), 0, Address);
  CopyMem (&mTouch.OutputReport[TOUCH_OBJECT_REQUEST_HEADER], Data, Count);
  Status = AppTransfer (TOUCH_WRITE_STOP, mTouch.OutputReport, mTouch.OutputSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  gBS->Stall (TOUCH_WRITE_ACK_STALL_US);
  return WaitForResponse (TOUCH_OBJECT_STATUS_WRITE_DONE);
}

EFI_STATUS
ObjectWriteNoAck (
  IN UINT16  Address,
  IN UINT8   Value
  )
{
  if (mTouch.OutputSize < TOUCH_OBJECT_REQUEST_HEADER + 1) {
    return EFI_BAD_BUFFER_SIZE;
  }
  BuildRequest (3, 0, Address);
  mTouch.OutputReport[TOUCH_OBJECT_REQUEST_HEADER] = Value;
  return AppTransfer (TOUCH_WRITE_STOP, mTouch.OutputReport, mTouch.OutputSize);
}

EFI_STATUS
WaitForMessage (
  IN  CONST UINT8  *MessageEntry,
  IN  UINT8        ReportId,
  IN  UINTN        Count,
  OUT UINT8        *Destination
  )
{
  EFI_STATUS  Status;
  UINT8       Message[0x100];
  UINTN       Size;
  UINTN       Poll;

  Size = (UINTN)MessageEntry[3] + 1;
  for (Poll = 0; Poll < TOUCH_POLL_LIMIT; Poll++) {
    ZeroMem (Message, sizeof (Message));
    Status = ObjectRead (Size, TouchField16 (&MessageEntry[1]), Message);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if (Message[0] == ReportId) {
      CopyMem (Destination, &Message[1], Count < Size - 1 ? Count : Size - 1);
      return EFI_SUCCESS;
    }
    gBS->Stall (TOUCH_MESSAGE_POLL_STALL_US);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS
ReadConfigChecksum (
  OUT UINT32  *Checksum
  )
{
  EFI_STATUS  Status;
  UINT8       Entry[TOUCH_OBJECT_ENTRY_SIZE];
  UINT8       MessageEntry[TOUCH_OBJECT_ENTRY_SIZE];
  UINT8       CommandEntry[TOUCH_OBJECT_ENTRY_SIZE];
  BOOLEAN     HaveMessage;
  BOOLEAN     HaveCommand;
  UINT8       CommandReportId;
  UINTN       ReportId;
  UINTN       Index;
  UINT8       Value;
  UINT8       Payload[4];

  HaveMessage     = FALSE;
  HaveCommand     = FALSE;
  CommandReportId = 0;
  ReportId        = 1;
  for (Index = 0; Index < mTouch.Info[6] && !(HaveMessage && HaveCommand); Index++) {
    ZeroMem (Entry, sizeof (Entry));
    Status = ObjectRead (TOUCH_OBJECT_ENTRY_SIZE, (UINT16)(TOUCH_OBJECT_TABLE_ADDRESS + TOUCH_OBJECT_ENTRY_SIZE * Index), Entry);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if ((Entry[0] == TOUCH_OBJECT_MESSAGE_PROCESSOR) && !HaveMessage) {
      CopyMem (MessageEntry, Entry, sizeof (Entry));
      HaveMessage = TRUE;
    }
    if ((Entry[0] == TOUCH_OBJECT_COMMAND_PROCESSOR) && !HaveCommand) {
      CopyMem (CommandEntry, Entry, sizeof (Entry));
      CommandReportId = (UINT8)ReportId;
      HaveCommand     = TRUE;
    }
    ReportId += ((UINTN)Entry[4] + 1) * Entry[5];
  }
  *Checksum = 0;
  if (!(HaveMessage && HaveCommand)) {
    return EFI_NOT_FOUND;
  }
  Value  = TOUCH_CMD_REPORT_ALL;
  Status = ObjectWrite (1, (UINT16)(TouchField16 (&CommandEntry[1]) + TOUCH_CMD_REPORT_ALL_OFFSET), &Value);
  if (!EFI_ERROR (Status)) {
    ZeroMem (Payload, sizeof (Payload));
    if (!EFI_ERROR (WaitForMessage (MessageEntry, CommandReportId, sizeof (Payload), Payload))) {
      *Checksum = (UINT32)Payload[1] | (UINT32)Payload[2] << 8 | (UINT32)Payload[3] << 16;
    }
  }
  return Status;
}

/**
  Reads the bootloader's status byte until it is Wanted (or, with Other not
  0, Other), at most TOUCH_POLL_LIMIT times, with StallUs after each other
  value.
**/
STATIC
EFI_STATUS
WaitForBootloader (
  IN  UINT8  Wanted,
  IN  UINT8  Other,
  IN  UINTN  StallUs,
  OUT UINT8  *Seen
  )
{
  EFI_STATUS  Status;
  UINTN       Poll;
  UINT8       Value;

  for (Poll = 0; Poll < TOUCH_POLL_LIMIT; Poll++) {
    Value  = 0;
    Status = BootloaderTransfer (TOUCH_READ_STOP, &Value, 1);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if ((Value == Wanted) || ((Other != 0) && (Value == Other))) {
      if (Seen != NULL) {
        *Seen = Value;
      }
      return EFI_SUCCESS;
    }
    gBS->Stall (StallUs);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS
BootloaderSendFrame (
  IN CONST UINT8  *Frame,
  IN UINTN        Length
  )
{
  EFI_STATUS  Status;
  UINT8       Result;

  Status = WaitForBootloader (TOUCH_BL_WAITING_FRAME, 0, TOUCH_BL_FRAME_POLL_STALL_US, NULL);
  if (EFI_ERROR (Status)) {
    return EFI_DEVICE_ERROR;
  }
  Status = BootloaderTransfer (TOUCH_WRITE_STOP, (UINT8 *)Frame, Length);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = WaitForBootloader (TOUCH_BL_FRAME_CHECKING, 0, TOUCH_BL_FRAME_POLL_STALL_US, NULL);
  if (EFI_ERROR (Status)) {
    return EFI_DEVICE_ERROR;
  }
  Status = WaitForBootloader (TOUCH_BL_FRAME_PASSED, TOUCH_BL_FRAME_FAILED, TOUCH_BL_FRAME_POLL_STALL_US, &Result);
  if (EFI_ERROR (Status) || (Result != TOUCH_BL_FRAME_PASSED)) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS
BootloaderFlash (
  IN CONST UINT8  *Image,
  IN UINTN        Size
  )
{
  EFI_STATUS  Status;
  UINT8       Unlock[2];
  UINTN       Offset;
  UINTN       FrameLength;

  Status = WaitForBootloader (TOUCH_BL_WAITING_UNLOCK, 0, TOUCH_BL_UNLOCK_POLL_STALL_US, NULL);
  if (EFI_ERROR (Status)) {
    return EFI_DEVICE_ERROR;
  }
  Unlock[0] = TOUCH_BL_UNLOCK_0;
  Unlock[1] = TOUCH_BL_UNLOCK_1;
  Status    = BootloaderTransfer (TOUCH_WRITE_STOP, Unlock, sizeof (Unlock));
  if (EFI_ERROR (Status)) {
    return Status;
  }
  for (Offset = 0; Offset < Size; Offset += FrameLength) {
    //
    // A frame whose length runs past the image ends the flash here.
    //
    Status = TouchNextFrame (Image + Offset, Size - Offset, &FrameLength);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Status = BootloaderSendFrame (Image + Offset, FrameLength);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS
EnterBootloaderAndFlash (
  IN CONST UINT8  *Image,
  IN UINTN        Size
  )
{
  UINT8   Entry[TOUCH_OBJECT_ENTRY_SIZE];
  UINT16  CommandStart;
  UINTN   Index;

  CommandStart = 0;
  for (Index = 0; Index < mTouch.Info[6]; Index++) {
    ZeroMem (Entry, sizeof (Entry));
    if (EFI_ERROR (ObjectRead (TOUCH_OBJECT_ENTRY_SIZE, (UINT16)(TOUCH_OBJECT_TABLE_ADDRESS + TOUCH_OBJECT_ENTRY_SIZE * Index), Entry))) {
      continue;
    }
    if (Entry[0] == TOUCH_OBJECT_COMMAND_PROCESSOR) {
      CommandStart = TouchField16 (&Entry[1]);
      break;
    }
  }
  if (CommandStart == 0) {
    return EFI_DEVICE_ERROR;
  }
  ObjectWriteNoAck ((UINT16)(CommandStart + TOUCH_CMD_RESET_OFFSET), TOUCH_CMD_ENTER_BOOTLOADER);
  gBS->Stall (TOUCH_BOOTLOADER_ENTRY_STALL_US);
  BootloaderFlash (Image, Size);
  gBS->Stall (TOUCH_AFTER_FLASH_STALL_US);
  ObjectWriteNoAck ((UINT16)(CommandStart + TOUCH_CMD_RESET_OFFSET), TOUCH_CMD_RESET);
  return EFI_SUCCESS;
}

EFI_STATUS
DecodeHexImage (
  IN  CONST CHAR8  *Text,
  IN  UINTN        Size,
  OUT UINT8        **Image,
  OUT UINTN        *ImageSize
  )
{
  *ImageSize = Size / 2;
  *Image     = (UINT8 *)AllocateZeroPool (*ImageSize == 0 ? 1 : *ImageSize);
  if (*Image == NULL) {
    *ImageSize = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  TouchDecodeHexPairs (Text, Size, *Image);
  return EFI_SUCCESS;
}

VOID
ReleaseReportBuffers (
  VOID
  )
{
  if (mTouch.OutputReport != NULL) {
    FreePool (mTouch.OutputReport);
    mTouch.OutputReport = NULL;
  }
  if (mTouch.InputReport != NULL) {
    FreePool (mTouch.InputReport);
    mTouch.InputReport = NULL;
  }
  mTouch.OutputSize = 0;
  mTouch.InputSize  = 0;
}
