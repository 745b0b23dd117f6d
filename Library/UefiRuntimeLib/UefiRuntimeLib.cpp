/** @file
  Phase tracking of a runtime driver: an exit-boot-services notification that
  marks the runtime phase, and a virtual-address-change notification that
  converts the runtime-services table pointer and marks the virtual phase.
**/
#include <Library/UefiRuntimeLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Guid/StandardGuids.h>

STATIC BOOLEAN    mEfiAtRuntime             = FALSE;
STATIC BOOLEAN    mEfiGoneVirtual           = FALSE;
STATIC EFI_EVENT  mExitBootServicesEvent    = NULL;
STATIC EFI_EVENT  mVirtualAddressEvent      = NULL;

STATIC
VOID
EFIAPI
RuntimeLibExitBootServices (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  mEfiAtRuntime = TRUE;
}

STATIC
VOID
EFIAPI
RuntimeLibVirtualAddressChange (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  gRT->ConvertPointer (0, (VOID **)&gRT);
  mEfiGoneVirtual = TRUE;
}

BOOLEAN EFIAPI EfiAtRuntime (VOID)   { return mEfiAtRuntime; }
BOOLEAN EFIAPI EfiGoneVirtual (VOID) { return mEfiGoneVirtual; }

EFI_STATUS
EFIAPI
EfiConvertPointer (
  IN     UINTN  DebugDisposition,
  IN OUT VOID   **Address
  )
{
  return gRT->ConvertPointer (DebugDisposition, Address);
}

EFI_STATUS
EFIAPI
UefiRuntimeLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = gBS->CreateEventEx (
                  EVT_NOTIFY_SIGNAL,
                  TPL_NOTIFY,
                  RuntimeLibExitBootServices,
                  NULL,
                  &gEfiEventExitBootServicesGuid,
                  &mExitBootServicesEvent
                  );
  ASSERT_EFI_ERROR (Status);

  Status = gBS->CreateEventEx (
                  EVT_NOTIFY_SIGNAL,
                  TPL_NOTIFY,
                  RuntimeLibVirtualAddressChange,
                  NULL,
                  &gEfiEventVirtualAddressChangeGuid,
                  &mVirtualAddressEvent
                  );
  ASSERT_EFI_ERROR (Status);
  return Status;
}

EFI_STATUS
EFIAPI
UefiRuntimeLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (mExitBootServicesEvent != NULL) {
    gBS->CloseEvent (mExitBootServicesEvent);
    mExitBootServicesEvent = NULL;
  }
  if (mVirtualAddressEvent != NULL) {
    gBS->CloseEvent (mVirtualAddressEvent);
    mVirtualAddressEvent = NULL;
  }
  return EFI_SUCCESS;
}
