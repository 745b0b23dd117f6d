/** @file
  Component names of the hash service: the driver's name in ISO 639-2
  ("eng", EFI_COMPONENT_NAME_PROTOCOL) and RFC 4646 ("en",
  EFI_COMPONENT_NAME2_PROTOCOL); controllers have no names of their own.
**/
#include "HashServiceDxe.h"

#include <Library/BaseLib.h>

STATIC CHAR16  mHashDriverName[] = u"UEFI EFI Hash Driver";

EFI_COMPONENT_NAME_PROTOCOL  gHashComponentName = {
  HashGetDriverName,
  HashGetControllerName,
  (CHAR8 *)"eng"
};

EFI_COMPONENT_NAME2_PROTOCOL  gHashComponentName2 = {
  HashGetDriverName,
  HashGetControllerName,
  (CHAR8 *)"en"
};

/**
  Each protocol offers one language, its own list.
**/
EFI_STATUS
EFIAPI
HashGetDriverName (
  IN  EFI_COMPONENT_NAME_PROTOCOL  *This,
  IN  CHAR8                        *Language,
  OUT CHAR16                       **DriverName
  )
{
  if ((This == NULL) || (Language == NULL) || (DriverName == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (AsciiStrCmp (Language, This->SupportedLanguages) != 0) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = mHashDriverName;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
HashGetControllerName (
  IN  EFI_COMPONENT_NAME_PROTOCOL  *This,
  IN  EFI_HANDLE                   ControllerHandle,
  IN  EFI_HANDLE                   ChildHandle OPTIONAL,
  IN  CHAR8                        *Language,
  OUT CHAR16                       **ControllerName
  )
{
  return EFI_UNSUPPORTED;
}
