/** @file
  The embedded controller updater's entry, its notifications and the update
  of one image: version check, update mode, unlock, and the block loop that
  erases, programs and verifies each 4 KiB block of the image's range, then
  a cold reset so that the EC runs what was written.
**/
#include "EcFwUpdateDxe.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UpdaterFramework.h>
#include <Guid/StandardGuids.h>
#include <Platform/IpcCommands.h>

STATIC EFI_GUID  mEcFwFileGuid           = EC_FW_FILE_GUID;
STATIC EFI_GUID  mEcWinKeyWintekFileGuid = EC_WINKEY_WINTEK_FILE_GUID;
STATIC EFI_GUID  mEcWinKeyCandoFileGuid  = EC_WINKEY_CANDO_FILE_GUID;

STATIC UINT8   *mEcImage     = NULL;
STATIC UINTN   mEcImageSize = 0;

STATIC
BOOLEAN
EcTextEqual (
  IN CONST CHAR8  *A,
  IN CONST CHAR8  *B
  )
{
  while (*A != '\0' && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

/**
  The image's version text at EC1_VERSION_OFFSET, cut at
  EC_VERSION_MAX_CHARS characters (the caller made sure the image holds the
  offset and the characters after it).
**/
STATIC
VOID
EcImageVersionText (
  IN  CONST UINT8  *Image,
  OUT CHAR8        *Text
  )
{
  UINTN  Length = 0;

  while (Length < EC_VERSION_MAX_CHARS && Image[EC1_VERSION_OFFSET + Length] != 0) {
    Text[Length] = (CHAR8)Image[EC1_VERSION_OFFSET + Length];
    Length++;
  }
  Text[Length] = '\0';
}

STATIC
VOID
EcFreeImage (
  VOID
  )
{
  if (mEcImage != NULL) {
    gBS->FreePool (mEcImage);
  }
  mEcImage     = NULL;
  mEcImageSize = 0;
}

/**
  Compares the EC's version of Kind with the image's and shows both.

  @retval EFI_SUCCESS       Up to date: nothing to write.
  @retval EFI_NOT_STARTED   The image differs: the update goes on.
  @retval other             The EC's version could not be read.
**/
STATIC
EFI_STATUS
EcCheckVersion (
  IN EC_KIND  Kind
  )
{
  CHAR8       EcText[EC_VERSION_MAX_CHARS + 1];
  CHAR8       ImageText[EC_VERSION_MAX_CHARS + 1];
  CHAR8       Line[64];
  UINT16      EcVersion;
  UINT16      ImageVersion;
  EFI_STATUS  Status;

  if (Kind == EC_KIND_EC1) {
    Status = EcReadVersionString (EcText);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    ShowProgressText ((UINT8)Kind, EcText);
    EcImageVersionText (mEcImage, ImageText);
    if (EcTextEqual (EcText, ImageText)) {
      return EFI_SUCCESS;
    }
    UpdaterSPrint (Line, sizeof (Line), "%s updating...", ImageText);
    ShowProgressText ((UINT8)Kind, Line);
    return EFI_NOT_STARTED;
  }

  Status = EcReadWinKeyVersion (&EcVersion);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ImageVersion = (UINT16)(mEcImage[EC_WINKEY_VERSION_OFFSET] | (mEcImage[EC_WINKEY_VERSION_OFFSET + 1] << 8));
  UpdaterSPrint (Line, sizeof (Line), "KP630X-ECFG_%04x.ROM", EcVersion);
  ShowProgressText ((UINT8)Kind, Line);
  if (EcVersion == ImageVersion) {
    return EFI_SUCCESS;
  }
  UpdaterSPrint (Line, sizeof (Line), "KP630X-ECFG_%04x.ROM updating...", ImageVersion);
  ShowProgressText ((UINT8)Kind, Line);
  return EFI_NOT_STARTED;
}

/**
  Update mode, parameters, query and unlock. Any failure returns at once,
  before a block is erased.
**/
STATIC
EFI_STATUS
EcEnterUpdate (
  VOID
  )
{
  STATIC CONST UINT8  Pattern[EC_ENTER_UPDATE_PATTERN_SIZE] = EC_ENTER_UPDATE_PATTERN;
  STATIC CONST UINT8  Parameters[EC_PARAMETER_RECORD_SIZE - 1] = EC_PARAMETER_BYTES;
  UINT8               Record[EC_RECORD_MAX_SIZE];
  UINT8               Query[EC_QUERY_ANSWER_SIZE];
  EFI_STATUS          Status;

  mEcPecEnabled = 0;
  Status = EcWriteCommand (Pattern, sizeof (Pattern));
  if (EFI_ERROR (Status)) {
    return Status;
  }
  gBS->Stall (EC_ENTER_STALL_US);
  mEcPecEnabled = 1;
  Status = EcReadResponse (NULL, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Record[0] = EC_CMD_PARAMETERS;
  for (UINTN Index = 0; Index < sizeof (Parameters); Index++) {
    Record[1 + Index] = Parameters[Index];
  }
  Status = EcCommand (Record, EC_PARAMETER_RECORD_SIZE);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Record[0] = EC_CMD_QUERY;
  Status = EcWriteCommand (Record, 1);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  gBS->Stall (EC_QUERY_STALL_US);
  Status = EcReadResponse (Query, sizeof (Query));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EcBuildAddressRecord (EC_CMD_UNLOCK, EC_UNLOCK_WORD, Record);
  return EcCommand (Record, 5);
}

EFI_STATUS
EcUpdateImage (
  IN EC_KIND  Kind,
  IN UINT32   Start,
  IN UINT32   End
  )
{
  EFI_GUID    *File;
  UINT8       End_[1];
  UINT32      Block;
  UINT32      Address;
  UINT32      HoldAddress;
  UINT32      HoldLength;
  UINT32      HoldBlock;
  BOOLEAN     Deferred;
  EFI_STATUS  Status;

  if (Kind == EC_KIND_EC1) {
    File = &mEcFwFileGuid;
  } else {
    switch (ReadPanelId ()) {
      case PANEL_WINTEK:
        File = &mEcWinKeyWintekFileGuid;
        break;
      case PANEL_CANDO:
        File = &mEcWinKeyCandoFileGuid;
        break;
      default:
        return EFI_NOT_FOUND;
    }
  }
  Status = ReadFvRawFile (File, (VOID **)&mEcImage, &mEcImageSize);
  if (EFI_ERROR (Status)) {
    mEcImage = NULL;
    return Status;
  }

  //
  // An image that does not reach the end of its range is refused before
  // its version is read or anything is written.
  //
  if (!EcImageCoversRange (mEcImageSize, Start, End)) {
    DEBUG ((DEBUG_ERROR, "EcFwUpdate: image of %d bytes does not cover %x-%x\n", mEcImageSize, Start, End - 1));
    EcFreeImage ();
    return EFI_BAD_BUFFER_SIZE;
  }

  Status = EcCheckVersion (Kind);
  if (Status != EFI_NOT_STARTED) {
    EcFreeImage ();
    return Status;
  }

  Status = EcEnterUpdate ();
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "EcFwUpdate: the EC did not enter update mode: %r\n", Status));
    EcFreeImage ();
    return Status;
  }

  //
  // The block that holds the image's version goes last, its version bytes
  // last within it: until the image is whole the EC reports the old version
  // (or none), so a cut update is done again at the next boot.
  //
  if (Kind == EC_KIND_EC1) {
    HoldAddress = Start + EC1_VERSION_OFFSET;
    HoldLength  = EC_VERSION_READ_SIZE;
  } else {
    HoldAddress = Start + EC_WINKEY_VERSION_OFFSET;
    HoldLength  = 2;
  }
  HoldBlock = HoldAddress - HoldAddress % EC_FLASH_BLOCK_SIZE;
  Deferred  = FALSE;
  for (Block = Start / EC_FLASH_BLOCK_SIZE; Block * EC_FLASH_BLOCK_SIZE < EC_FLASH_SIZE; Block++) {
    Address = Block * EC_FLASH_BLOCK_SIZE;
    if (Address < EC_FLASH_PROTECTED_END) {
      continue;
    }
    if (Address >= End) {
      break;
    }
    if (Address == HoldBlock) {
      Deferred = TRUE;
      continue;
    }
    EcProgramBlock (mEcImage, Address - Start, Address, EC_FLASH_BLOCK_SIZE, 0, 0);
  }
  if (Deferred) {
    EcProgramBlock (mEcImage, HoldBlock - Start, HoldBlock, EC_FLASH_BLOCK_SIZE, HoldAddress, HoldLength);
  }

  EcFreeImage ();
  End_[0] = EC_CMD_END;
  EcCommand (End_, 1);
  RequestColdReset (IPC_CMD_COLD_RESET);
  return EFI_SUCCESS;
}

VOID
EFIAPI
EcUpdateNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS  Status;

  GpioConfigureInput (GPIO_PIN_EC_ANSWER);
  Status = EcUpdateImage (EC_KIND_EC1, EC1_FLASH_START, EC1_FLASH_END);
  if (!EFI_ERROR (Status)) {
    Status = EcUpdateImage (EC_KIND_WINKEY, EC_WINKEY_FLASH_START, EC_WINKEY_FLASH_END);
  }
  if (!EFI_ERROR (Status)) {
    Status = EcBootCommand ();
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "EcFwUpdate: update ended: %r\n", Status));
  }
}

VOID
EFIAPI
EcReadyToBootNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EcBootCommand ();
}

EFI_STATUS
EFIAPI
EcFwUpdateDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CHAR8       Text[EC_VERSION_MAX_CHARS + 1];
  EFI_EVENT   ReadyToBoot;
  EFI_STATUS  Status;

  UpdaterRecordGlobals (ImageHandle, SystemTable);
  EcStartCommand ();
  Status = EcReadVersionString (Text);
  if (!EFI_ERROR (Status) && !EcTextEqual (Text, EC_EXPECTED_VERSION)) {
    SetSetupUpdateFlags (0);
  }
  gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, EcReadyToBootNotify, NULL, &gEfiEventReadyToBootGuid, &ReadyToBoot);
  return RegisterUpdateStart (EcUpdateNotify);
}
