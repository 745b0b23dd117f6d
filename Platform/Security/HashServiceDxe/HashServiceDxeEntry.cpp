/** @file
  Start-up of the hash service driver: the table globals and the PCD
  protocols first, then the entry point, which allocates the buffer shared
  with the security engine and installs the driver binding and both
  component-name protocols on the image handle.
**/
#include "HashServiceDxe.h"

#include <Guid/StandardGuids.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

UINT64  mHashSharedBuffer = 0;

EFI_STATUS
EFIAPI
HashServiceDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  VOID  *Buffer;

  if (SystemTable->Hdr.Revision < HASH_MINIMUM_SYSTEM_TABLE_REVISION) {
    return EFI_INCOMPATIBLE_VERSION;
  }

  if (mHashSharedBuffer == 0) {
    Buffer = AllocateZeroPool (HASH_SHARED_BUFFER_SIZE);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    //
    // The engine is told the buffer's address in one 32-bit word.
    //
    if (PointerToPhysical (Buffer) + HASH_SHARED_BUFFER_SIZE - 1 > MAX_UINT32) {
      FreePool (Buffer);
      return EFI_OUT_OF_RESOURCES;
    }
    mHashSharedBuffer = (UINT64)(UINTN)Buffer;
  }

  gHashDriverBinding.ImageHandle         = ImageHandle;
  gHashDriverBinding.DriverBindingHandle = ImageHandle;
  return gBS->InstallMultipleProtocolInterfaces (
                &gHashDriverBinding.DriverBindingHandle,
                &gEfiDriverBindingProtocolGuid,
                &gHashDriverBinding,
                &gEfiComponentNameProtocolGuid,
                &gHashComponentName,
                &gEfiComponentName2ProtocolGuid,
                &gHashComponentName2,
                NULL
                );
}
