/** @file
  The stub protocol under the digitizer firmware class: three members that
  do nothing.
**/
#include "EsrtPublishDxe.h"

STATIC
EFI_STATUS
EFIAPI
EsrtStubNothing (
  VOID
  )
{
  return EFI_SUCCESS;
}

ESRT_STUB_PROTOCOL  mEsrtStubProtocol = {
  EsrtStubNothing,
  EsrtStubNothing,
  EsrtStubNothing
};
