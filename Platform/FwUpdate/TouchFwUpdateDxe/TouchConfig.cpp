/** @file
  Rewriting the touch controller's configuration: the raw configuration
  file object by object, the serial data through the serial data command
  object, then a back-up to the controller's non-volatile memory.
**/
#include "TouchFwUpdateDxe.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC CONST UINT8  mTouchSlotType[TouchObjCount] = {
  TOUCH_OBJECT_MESSAGE_PROCESSOR,
  TOUCH_OBJECT_COMMAND_PROCESSOR,
  TOUCH_OBJECT_POWER_CONFIG,
  TOUCH_OBJECT_DIGITIZER_HID,
  TOUCH_OBJECT_SERIAL_DATA
};

/** The table entry of a slot, or NULL when the device has no such object. */
STATIC
CONST UINT8 *
SlotEntry (
  IN TOUCH_OBJECT_SLOT  Slot
  )
{
  if ((mTouch.ObjectTable == NULL) || (mTouch.Index[Slot] == TOUCH_NO_ENTRY)) {
    return NULL;
  }
  return &mTouch.ObjectTable[TOUCH_OBJECT_ENTRY_SIZE * mTouch.Index[Slot]];
}

STATIC
UINT16
SlotStart (
  IN TOUCH_OBJECT_SLOT  Slot
  )
{
  return TouchField16 (&SlotEntry (Slot)[1]);
}

EFI_STATUS
ReadObjectTable (
  VOID
  )
{
  UINTN  Count;
  UINTN  Index;
  UINTN  Slot;
  UINTN  ReportId;
  UINT8  *Entry;

  for (Slot = 0; Slot < TouchObjCount; Slot++) {
    mTouch.Index[Slot] = TOUCH_NO_ENTRY;
  }
  mTouch.CommandReportId = 0;
  mTouch.SerialReportId  = 0;
  if (mTouch.ObjectTable != NULL) {
    FreePool (mTouch.ObjectTable);
  }
  Count              = mTouch.Info[6];
  mTouch.ObjectTable = (UINT8 *)AllocateZeroPool (TOUCH_OBJECT_ENTRY_SIZE * (Count == 0 ? 1 : Count));
  if (mTouch.ObjectTable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReportId = 1;
  for (Index = 0; Index < Count; Index++) {
    Entry = &mTouch.ObjectTable[TOUCH_OBJECT_ENTRY_SIZE * Index];
    ObjectRead (TOUCH_OBJECT_ENTRY_SIZE, (UINT16)(TOUCH_OBJECT_TABLE_ADDRESS + TOUCH_OBJECT_ENTRY_SIZE * Index), Entry);
    for (Slot = 0; Slot < TouchObjCount; Slot++) {
      if (Entry[0] == mTouchSlotType[Slot]) {
        mTouch.Index[Slot] = (UINT16)Index;
      }
    }
    if (Entry[0] == TOUCH_OBJECT_COMMAND_PROCESSOR) {
      mTouch.CommandReportId = (UINT8)ReportId;
    }
    if (Entry[0] == TOUCH_OBJECT_SERIAL_DATA) {
      mTouch.SerialReportId = (UINT8)ReportId;
    }
    ReportId += ((UINTN)Entry[4] + 1) * Entry[5];
  }
  return EFI_SUCCESS;
}

/** Stores the back-up command and gives the controller time for it. */
STATIC
VOID
BackUpConfiguration (
  VOID
  )
{
  UINT8  Value;

  gBS->Stall (TOUCH_BACKUP_BEFORE_STALL_US);
  if (SlotEntry (TouchObjCommand) != NULL) {
    Value = TOUCH_CMD_BACKUP;
    ObjectWrite (1, (UINT16)(SlotStart (TouchObjCommand) + TOUCH_CMD_BACKUP_OFFSET), &Value);
  }
  gBS->Stall (TOUCH_BACKUP_AFTER_STALL_US);
}

/** Writes one configuration object instance in chunks of one output report. */
STATIC
VOID
WriteConfigObject (
  IN VOID         *Context,
  IN UINTN        Type,
  IN UINTN        Instance,
  IN CONST UINT8  *Data,
  IN UINTN        Count
  )
{
  UINTN   Index;
  UINT8   *Entry;
  UINT16  Address;
  UINTN   Chunk;
  UINTN   Done;
  UINTN   Part;

  Entry = NULL;
  for (Index = 0; Index < mTouch.Info[6]; Index++) {
    if (mTouch.ObjectTable[TOUCH_OBJECT_ENTRY_SIZE * Index] == Type) {
      Entry = &mTouch.ObjectTable[TOUCH_OBJECT_ENTRY_SIZE * Index];
      break;
    }
  }
  if (Entry == NULL) {
    ShowProgressText ("  >>>>Touch CFG Format Error!!");
    gBS->Stall (TOUCH_CONFIG_ERROR_STALL_US);
    return;
  }
  Chunk   = *(UINTN *)Context;
  Address = (UINT16)(TouchField16 (&Entry[1]) + Instance * ((UINTN)Entry[3] + 1));
  for (Done = 0; Done < Count; Done += Part) {
    Part = Count - Done < Chunk ? Count - Done : Chunk;
    ObjectWrite (Part, Address, Data + Done);
    Address = (UINT16)(Address + Part);
  }
}

EFI_STATUS
WriteRawConfig (
  IN CONST CHAR8  *Text,
  IN UINTN        Size
  )
{
  CHAR8  *Copy;
  UINTN  Chunk;
  UINTN  MaxOutput;

  //
  // The parser works on a copy with a terminator after the last character,
  // so a file without a final line break ends its last token there.
  //
  Copy = (CHAR8 *)AllocateZeroPool (Size + 1);
  MaxOutput = TouchField16 (&mTouch.HidDescriptor[TOUCH_HID_MAX_OUTPUT_OFFSET]);
  if ((Copy != NULL) && (MaxOutput > TOUCH_CONFIG_CHUNK_RESERVE) && (mTouch.ObjectTable != NULL)) {
    CopyMem (Copy, Text, Size);
    Chunk = MaxOutput - TOUCH_CONFIG_CHUNK_RESERVE;
    if (TouchWalkRawConfig (Copy, Size, WriteConfigObject, &Chunk) == TouchConfigTokenError) {
      ShowProgressText ("  >>>>Update Touch CFG fail!!");
      gBS->Stall (TOUCH_CONFIG_ERROR_STALL_US);
    }
  }
  if (Copy != NULL) {
    FreePool (Copy);
  }
  BackUpConfiguration ();
  return EFI_SUCCESS;
}

/** Sends one serial-data frame in pieces, then waits for the object's answer. */
STATIC
VOID
SendSerialFrame (
  IN UINT8  *Frame
  )
{
  UINT16   Start;
  UINTN    Length;
  BOOLEAN  End;
  UINTN    Piece;
  UINT8    Answer[4];

  Start  = SlotStart (TouchObjSerial);
  Length = Frame[TOUCH_SERIAL_LENGTH_OFFSET];
  End    = (BOOLEAN)(Frame[TOUCH_SERIAL_COMMAND_OFFSET] == TOUCH_SERIAL_END_FRAME);
  for (Piece = 0; Piece < 5; Piece++) {
    if (End || (TOUCH_SERIAL_PIECE * Piece <= Length + TOUCH_SERIAL_DATA_OFFSET)) {
      ObjectWrite (TOUCH_SERIAL_PIECE, (UINT16)(Start + TOUCH_SERIAL_PIECE * Piece), Frame + TOUCH_SERIAL_PIECE * Piece);
    }
  }
  if (End || (TOUCH_SERIAL_COMMAND_OFFSET <= Length + TOUCH_SERIAL_DATA_OFFSET)) {
    ObjectWrite (
      TOUCH_SERIAL_COMMAND_OFFSET - 5 * TOUCH_SERIAL_PIECE,
      (UINT16)(Start + 5 * TOUCH_SERIAL_PIECE),
      Frame + 5 * TOUCH_SERIAL_PIECE
      );
  }
  ObjectWrite (1, (UINT16)(Start + TOUCH_SERIAL_COMMAND_OFFSET), Frame + TOUCH_SERIAL_COMMAND_OFFSET);
  gBS->Stall (TOUCH_SERIAL_FRAME_STALL_US);
  if (SlotEntry (TouchObjMessage) != NULL) {
    WaitForMessage (SlotEntry (TouchObjMessage), mTouch.SerialReportId, sizeof (Answer), Answer);
  }
}

EFI_STATUS
WriteSerialData (
  IN CONST UINT8  *Data,
  IN UINTN        Size,
  IN UINT16       ProductId
  )
{
  UINT8  Frame[TOUCH_SERIAL_FRAME_SIZE];
  UINT8  Scratch[4];
  UINT8  Value;
  UINTN  Sent;
  UINTN  Part;

  //
  // Without the serial data and command objects there is nothing to write
  // to; the stream's length field holds the file size + 3 in 16 bits.
  //
  if ((SlotEntry (TouchObjSerial) == NULL) || (SlotEntry (TouchObjCommand) == NULL)) {
    return EFI_NOT_FOUND;
  }
  if (Size > 0xFFFF - 3) {
    return EFI_BAD_BUFFER_SIZE;
  }

  ZeroMem (Frame, sizeof (Frame));
  Frame[TOUCH_SERIAL_CONTROL_OFFSET]     = TOUCH_SERIAL_CONTROL;
  Frame[TOUCH_SERIAL_TYPE_OFFSET]        = (UINT8)TOUCH_SERIAL_DATA_TYPE;
  Frame[TOUCH_SERIAL_TYPE_OFFSET + 1]    = (UINT8)(TOUCH_SERIAL_DATA_TYPE >> 8);
  Frame[TOUCH_SERIAL_COMMAND_OFFSET]     = TOUCH_SERIAL_FIRST_FRAME;
  Frame[TOUCH_SERIAL_DATA_OFFSET + 0]    = (UINT8)(ProductId >> 8);
  Frame[TOUCH_SERIAL_DATA_OFFSET + 1]    = (UINT8)ProductId;
  Frame[TOUCH_SERIAL_DATA_OFFSET + 2]    = (UINT8)(Size + 3);
  Frame[TOUCH_SERIAL_DATA_OFFSET + 3]    = (UINT8)((Size + 3) >> 8);
  Frame[TOUCH_SERIAL_DATA_OFFSET + 4]    = TOUCH_SERIAL_HEADER_MARK;
  Sent = Size < TOUCH_SERIAL_FIRST_DATA ? Size : TOUCH_SERIAL_FIRST_DATA;
  CopyMem (&Frame[TOUCH_SERIAL_DATA_OFFSET + TOUCH_SERIAL_HEADER_SIZE], Data, Sent);
  Frame[TOUCH_SERIAL_LENGTH_OFFSET] = (UINT8)(Size > TOUCH_SERIAL_FIRST_DATA ? TOUCH_SERIAL_DATA_SIZE : Size);

  ObjectWrite (1, SlotStart (TouchObjSerial), Frame);
  if (SlotEntry (TouchObjPower) != NULL) {
    ObjectRead (sizeof (Scratch), SlotStart (TouchObjPower), Scratch);
  }

  if (Size > 0) {
    for ( ; ;) {
      SendSerialFrame (Frame);
      if (Frame[TOUCH_SERIAL_COMMAND_OFFSET] == TOUCH_SERIAL_END_FRAME) {
        break;
      }
      if (Sent == Size) {
        Frame[TOUCH_SERIAL_COMMAND_OFFSET] = TOUCH_SERIAL_END_FRAME;
        Frame[TOUCH_SERIAL_LENGTH_OFFSET]  = 0;
      } else {
        ZeroMem (&Frame[TOUCH_SERIAL_DATA_OFFSET], TOUCH_SERIAL_DATA_SIZE);
        Part = Size - Sent < TOUCH_SERIAL_DATA_SIZE ? Size - Sent : TOUCH_SERIAL_DATA_SIZE;
        CopyMem (&Frame[TOUCH_SERIAL_DATA_OFFSET], Data + Sent, Part);
        Sent                              += Part;
        Frame[TOUCH_SERIAL_LENGTH_OFFSET]  = (UINT8)Part;
        Frame[TOUCH_SERIAL_COMMAND_OFFSET] = TOUCH_SERIAL_NEXT_FRAME;
      }
    }
  }

  if (SlotEntry (TouchObjHid) != NULL) {
    Value = 0;
    if (!EFI_ERROR (ObjectRead (1, SlotStart (TouchObjHid), &Value))) {
      ObjectWrite (1, SlotStart (TouchObjHid), &Value);
    }
  }
  BackUpConfiguration ();
  return EFI_SUCCESS;
}

EFI_STATUS
UpdateTouchConfiguration (
  VOID
  )
{
  EFI_STATUS  Status;
  VOID        *File;
  UINTN       FileSize;
  CHAR8       Text[TOUCH_NAME_SIZE + 32];
  CHAR8       Name[TOUCH_NAME_SIZE];

  Status = ReadObjectTable ();
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (mTouch.DeviceChecksum != mTouch.ExpectedChecksum) {
    AsciiStrCpyS (Name, sizeof (Name), mTouch.ConfigName);
    UpdaterAsciiUpper (Name);
    UpdaterSPrint (Text, sizeof (Text), "Update AtmelTouch Config to %s...", Name);
    ShowProgressText (Text);
    File   = NULL;
    Status = ReadFvRawFile (mTouch.ConfigFile, &File, &FileSize);
    if (!EFI_ERROR (Status)) {
      WriteRawConfig ((CONST CHAR8 *)File, FileSize);
    }
  }

  File   = NULL;
  Status = ReadFvRawFile (mTouch.SerialFile, &File, &FileSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  WriteSerialData ((CONST UINT8 *)File, FileSize, mTouch.ExpectedProductId);

  if (SlotEntry (TouchObjCommand) != NULL) {
    ObjectWriteNoAck ((UINT16)(SlotStart (TouchObjCommand) + TOUCH_CMD_RESET_OFFSET), TOUCH_CMD_RESET);
  }
  FreePool (mTouch.ObjectTable);
  mTouch.ObjectTable = NULL;
  ReleaseReportBuffers ();
  RequestColdReset (IPC_CMD_COLD_RESET);
  return EFI_SUCCESS;
}
