/** @file
  The updater framework's services around the I2C master: the globals, the
  start trigger, firmware-volume files, progress text, the setup gate, the
  panel identity and the cold reset.
**/
#include <Library/UpdaterFramework.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IpcMailboxLib.h>
#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Guid/StandardGuids.h>
#include <Platform/GpioControllerRegisters.h>
#include <Platform/IpcCommands.h>
#include <Platform/IpcMailboxRegisters.h>
#include <Platform/PlatformGuids.h>
#include <Platform/ProgressText.h>
#include <Platform/SetupUpdateFlags.h>
#include <Uefi/Protocol/FirmwareVolume2.h>

#include "UpdaterInternal.h"

UPDATER_GLOBALS  mUpdater;

EFI_BOOT_SERVICES *
UpdaterBootServices (
  VOID
  )
{
  return mUpdater.BootServices != NULL ? mUpdater.BootServices : gBS;
}

EFI_RUNTIME_SERVICES *
UpdaterRuntimeServices (
  VOID
  )
{
  return mUpdater.RuntimeServices != NULL ? mUpdater.RuntimeServices : gRT;
}

VOID
EFIAPI
UpdaterRecordGlobals (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (mUpdater.SystemTable != NULL || SystemTable == NULL) {
    return;
  }
  mUpdater.ImageHandle     = ImageHandle;
  mUpdater.SystemTable     = SystemTable;
  mUpdater.BootServices    = SystemTable->BootServices;
  mUpdater.RuntimeServices = SystemTable->RuntimeServices;
}

EFI_STATUS
EFIAPI
RegisterUpdateStart (
  IN EFI_EVENT_NOTIFY  Notify
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *Registration;

  Status = UpdaterBootServices ()->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, NULL, &Event);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return UpdaterBootServices ()->RegisterProtocolNotify (&gUpdateStartProtocolGuid, Event, &Registration);
}

EFI_STATUS
EFIAPI
ReadFvRawFile (
  IN  CONST EFI_GUID  *FileGuid,
  OUT VOID            **Buffer,
  OUT UINTN           *Size
  )
{
  EFI_BOOT_SERVICES  *Bs;
  EFI_STATUS         Status;
  EFI_HANDLE         *Handles;
  UINTN              Count;
  UINT32             Authentication;

  Bs      = UpdaterBootServices ();
  Handles = NULL;
  Count   = 0;
  Status  = Bs->LocateHandleBuffer (ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL  *Volume;

    if (EFI_ERROR (Bs->HandleProtocol (Handles[Index], &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Volume))) {
      continue;
    }
    *Buffer = NULL;
    *Size   = 0;
    Status  = Volume->ReadSection (Volume, FileGuid, EFI_SECTION_RAW, 0, Buffer, Size, &Authentication);
    if (!EFI_ERROR (Status)) {
      break;
    }
  }
  Bs->FreePool (Handles);
  return Status;
}

STATIC
VOID
ShowPrefixedText (
  IN CONST CHAR16  *Prefix,
  IN CONST CHAR8   *Text
  )
{
  PROGRESS_TEXT_PROTOCOL  *Progress;
  CHAR16                  *Line;
  UINTN                   PrefixLength;
  UINTN                   TextLength;
  UINTN                   At;

  if (Text == NULL ||
      EFI_ERROR (UpdaterBootServices ()->LocateProtocol (&gProgressTextProtocolGuid, NULL, (VOID **)&Progress))) {
    return;
  }
  PrefixLength = 0;
  while (Prefix[PrefixLength] != 0) {
    PrefixLength++;
  }
  TextLength = UpdaterStrLen (Text);
  Line       = (CHAR16 *)UpdaterAllocateZeroPool (2 * (PrefixLength + TextLength + 10));
  if (Line == NULL) {
    return;
  }
  for (At = 0; At < PrefixLength; At++) {
    Line[At] = Prefix[At];
  }
  for (UINTN Index = 0; Index < TextLength; Index++) {
    Line[At + Index] = (UINT8)Text[Index];
  }
  Progress->ShowText (Line);
  UpdaterBootServices ()->FreePool (Line);
}

VOID
EFIAPI
ShowProgressText (
  IN CONST CHAR8  *Text
  )
{
  ShowPrefixedText (u"", Text);
}

VOID
EFIAPI
ShowProgressText (
  IN UINT8        Kind,
  IN CONST CHAR8  *Text
  )
{
  ShowPrefixedText (Kind == UPDATER_TEXT_KIND_EC1      ? u"EC1 version : "
                    : Kind == UPDATER_TEXT_KIND_WINKEY ? u"WINKey version : "
                                                       : u"",
                    Text);
}

/// Read Name into a zeroed buffer of FirstSize bytes (a larger one when the
/// variable is larger); store Value at Offset (and 0 at ClearOffset, unless
/// it is MAX_UINTN) and write it back when the byte differs. Silent on every
/// failure; a variable too short to hold the byte is left alone.
STATIC
VOID
SetSetupByte (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  IN UINTN           FirstSize,
  IN UINTN           Offset,
  IN UINTN           ClearOffset,
  IN UINT8           Value
  )
{
  EFI_RUNTIME_SERVICES  *Rt;
  EFI_STATUS            Status;
  UINT8                 *Data;
  UINTN                 Size;
  UINT32                Attributes;

  Rt   = UpdaterRuntimeServices ();
  Size = FirstSize;
  Data = (UINT8 *)UpdaterAllocateZeroPool (Size);
  if (Data == NULL) {
    return;
  }
  Status = Rt->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, &Attributes, &Size, Data);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    UpdaterBootServices ()->FreePool (Data);
    Data = (UINT8 *)UpdaterAllocateZeroPool (Size);
    if (Data == NULL) {
      return;
    }
    Status = Rt->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, &Attributes, &Size, Data);
  }
  if (!EFI_ERROR (Status) && Size > Offset && (ClearOffset == MAX_UINTN || Size > ClearOffset) &&
      Data[Offset] != Value) {
    Data[Offset] = Value;
    if (ClearOffset != MAX_UINTN) {
      Data[ClearOffset] = 0;
    }
    Rt->SetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid,
                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Size,
                     Data);
  }
  UpdaterBootServices ()->FreePool (Data);
}

VOID
EFIAPI
SetSetupUpdateFlags (
  IN UINT8  Value
  )
{
  SetSetupByte (SETUP_ENGINE_VARIABLE_NAME, &gSetupEngineVariableGuid, SETUP_ENGINE_VARIABLE_SIZE,
                SETUP_ENGINE_UPDATE_FLAG, MAX_UINTN, Value);
  SetSetupByte (SETUP_VARIABLE_NAME, &gSetupVariableGuid, SETUP_VARIABLE_SIZE, SETUP_UPDATE_FLAG,
                SETUP_UPDATE_FLAG_CLEARED, Value);
}

PanelId
EFIAPI
ReadPanelId (
  VOID
  )
{
  UINT32   Level;
  BOOLEAN  Pin0;
  BOOLEAN  Pin1;

  //
  // Both identity pins sit in one bank.
  //
  static_assert (GPIO_BANK (GPIO_PIN_PANEL_ID0) == GPIO_BANK (GPIO_PIN_PANEL_ID1), "the identity pins share a bank");
  Level = MmioRead32 (GPIO_CONTROLLER_BASE + GPIO_REG_LEVEL (GPIO_BANK (GPIO_PIN_PANEL_ID0)));
  Pin0  = (Level & GPIO_BIT (GPIO_PIN_PANEL_ID0)) != 0;
  Pin1  = (Level & GPIO_BIT (GPIO_PIN_PANEL_ID1)) != 0;
  if (!Pin0 && !Pin1) {
    return PANEL_WINTEK;
  }
  if (Pin0 && Pin1) {
    return PANEL_CANDO;
  }
  return PANEL_UNKNOWN;
}

EFI_STATUS
EFIAPI
RequestColdReset (
  IN UINT8  Code
  )
{
  UINT32  Command;

  Command = Code == IPC_CMD_COLD_RESET     ? IPC_CMD_COLD_RESET
            : Code == IPC_CMD_GLOBAL_RESET ? IPC_CMD_GLOBAL_RESET
                                           : IPC_CMD_WARM_RESET;
  if (!IpcMailboxFree ()) {
    DEBUG ((DEBUG_ERROR, "The system controller did not free the mailbox: no reset 0x%X was requested\n", Command));
    return EFI_TIMEOUT;
  }
  MmioWrite32 (IPC_MAILBOX_BASE + IPC_REG_COMMAND, Command);
  //
  // The system controller takes the board down shortly.
  //
  for (;;) {
    CpuPause ();
  }
}
