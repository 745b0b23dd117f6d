/** @file
  The keyboard's outside data: report descriptor items, the search for the
  keyboard's report ID, and the keyboard bytes of an input report. Nothing
  here reads a byte before checking that it lies inside the buffer, and no
  pointer is formed past the end.
**/
#include "I2cKeyboardDxe.h"

CONST UINT8 *
HidNextItem (
  IN  CONST UINT8  *Cursor,
  IN  CONST UINT8  *End,
  OUT HID_ITEM     *Item
  )
{
  if ((Cursor == NULL) || (End == NULL) || (Cursor >= End)) {
    return NULL;
  }

  UINTN  Left   = (UINTN)(End - Cursor);
  UINT8  Prefix = Cursor[0];

  Item->Type     = (UINT8)((Prefix >> HID_ITEM_TYPE_SHIFT) & HID_ITEM_TYPE_MASK);
  Item->Tag      = (UINT8)(Prefix >> HID_ITEM_TAG_SHIFT);
  Item->Data     = 0;
  Item->LongData = NULL;

  if (Item->Tag == HID_ITEM_TAG_LONG) {
    //
    // Long item: prefix, data size, long-item tag, then the data.
    //
    if (Left < 3) {
      return NULL;
    }

    UINT8  DataSize = Cursor[1];
    if ((UINTN)DataSize > Left - 3) {
      return NULL;
    }

    Item->Long     = TRUE;
    Item->Size     = DataSize;
    Item->Tag      = Cursor[2];
    Item->LongData = Cursor + 3;
    return Cursor + 3 + DataSize;
  }

  UINT8  SizeCode = (UINT8)(Prefix & HID_ITEM_SIZE_MASK);
  UINT8  Size     = (UINT8)((SizeCode == 3) ? 4 : SizeCode);
  if ((UINTN)Size > Left - 1) {
    return NULL;
  }

  UINT32  Data = 0;
  for (UINT8 Index = 0; Index < Size; Index++) {
    Data |= (UINT32)Cursor[1 + Index] << (8 * Index);
  }

  Item->Long = FALSE;
  Item->Size = Size;
  Item->Data = Data;
  return Cursor + 1 + Size;
}

BOOLEAN
HidFindKeyboardReportId (
  IN  CONST UINT8  *Descriptor,
  IN  UINTN        Length,
  OUT UINT8        *ReportId,
  OUT BOOLEAN      *NoReportId
  )
{
  if ((Descriptor == NULL) || (Length == 0)) {
    return FALSE;
  }

  CONST UINT8  *End    = Descriptor + Length;
  CONST UINT8  *Cursor = Descriptor;
  HID_ITEM     Item;

  //
  // The keyboard usage: the first Local item with data 6.
  //
  for (;;) {
    Cursor = HidNextItem (Cursor, End, &Item);
    if (Cursor == NULL) {
      return FALSE;
    }

    if (Item.Long) {
      return FALSE;
    }

    if ((Item.Type == HID_ITEM_TYPE_LOCAL) && (Item.Size != 0) && (Item.Data == HID_GENERIC_DESKTOP_KEYBOARD)) {
      break;
    }
  }

  //
  // Behind it: its Report ID, or the End Collection of a keyboard without one.
  //
  for (;;) {
    Cursor = HidNextItem (Cursor, End, &Item);
    if (Cursor == NULL) {
      return FALSE;
    }

    if (Item.Long) {
      continue;
    }

    if ((Item.Type == HID_ITEM_TYPE_MAIN) && (Item.Tag == HID_MAIN_TAG_END_COLLECTION)) {
      *NoReportId = TRUE;
      *ReportId   = 0;
      return TRUE;
    }

    if ((Item.Type == HID_ITEM_TYPE_GLOBAL) && (Item.Tag == HID_GLOBAL_TAG_REPORT_ID) && (Item.Size != 0)) {
      *NoReportId = FALSE;
      *ReportId   = (UINT8)Item.Data;
      return TRUE;
    }
  }
}

EFI_STATUS
I2cKbKeyboardReportOf (
  IN  CONST UINT8  *Input,
  IN  UINTN        Length,
  IN  BOOLEAN      NoReportId,
  IN  UINT8        ReportId,
  OUT UINT8        *Report
  )
{
  UINTN  Offset = HID_I2C_REPORT_LENGTH_SIZE;

  if (!NoReportId) {
    if (Length <= Offset) {
      return EFI_NOT_READY;
    }

    if (Input[Offset] != ReportId) {
      return EFI_NOT_FOUND;
    }

    Offset++;
  }

  if ((Length < Offset) || (Length - Offset < HID_KEYBOARD_REPORT_SIZE)) {
    return EFI_NOT_READY;
  }

  for (UINTN Index = 0; Index < HID_KEYBOARD_REPORT_SIZE; Index++) {
    Report[Index] = Input[Offset + Index];
  }

  return EFI_SUCCESS;
}
