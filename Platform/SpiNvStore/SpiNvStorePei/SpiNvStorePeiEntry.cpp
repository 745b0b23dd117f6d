/** @file
  Entry of the early NVRAM selection module: it only installs its PPI.
**/
#include "SpiNvStorePei.h"

#include <Library/DebugLib.h>
#include <Library/PeiServicesTablePointerLib.h>

EFI_GUID  gSpiNvStorePpiGuid = SPI_NV_STORE_PPI_GUID;

STATIC SPI_NV_STORE_PPI  mSpiNvStorePpi = { SyncNvram };

STATIC EFI_PEI_PPI_DESCRIPTOR  mSpiNvStorePpiList = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gSpiNvStorePpiGuid,
  &mSpiNvStorePpi
};

EFI_STATUS
EFIAPI
SpiNvStorePeiEntryPoint (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_STATUS  Status;

  Status = (*PeiServices)->InstallPpi (PeiServices, &mSpiNvStorePpiList);
  ASSERT_EFI_ERROR (Status);
  return Status;
}
