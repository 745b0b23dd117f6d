/** @file
  The identity variables, in the order each pass handles them, with their
  table sizes and backup blocks.
**/
#include "NvIdentityBackup.h"

EFI_GUID  gIdentityVariableGuid = IDENTITY_VARIABLE_GUID;
STATIC EFI_GUID  mOa3RecordVariableGuid = OA3_RECORD_VARIABLE_GUID;

IDENTITY_ENTRY  gIdentityTable[] = {
  { u"KOVAUUID",    &gIdentityVariableGuid,  IDENTITY_UUID_SIZE,   IDENTITY_BLOCK_UUID, NULL, NULL, 0 },
  { u"KOVASSN",     &gIdentityVariableGuid,  IDENTITY_STRING_SIZE, IDENTITY_BLOCK_SSN,  NULL, NULL, 0 },
  { u"KOVASKU",     &gIdentityVariableGuid,  IDENTITY_STRING_SIZE, IDENTITY_BLOCK_SKU,  NULL, NULL, 0 },
  { u"KOVAT11STR1", &gIdentityVariableGuid,  IDENTITY_STRING_SIZE, IDENTITY_BLOCK_STR1, NULL, NULL, 0 },
  { u"KOVAT11STR2", &gIdentityVariableGuid,  IDENTITY_STRING_SIZE, IDENTITY_BLOCK_STR2, NULL, NULL, 0 },
  { u"KOVAT11STR3", &gIdentityVariableGuid,  IDENTITY_STRING_SIZE, IDENTITY_BLOCK_STR3, NULL, NULL, 0 },
  { u"KOVAT11STR4", &gIdentityVariableGuid,  IDENTITY_STRING_SIZE, IDENTITY_BLOCK_STR4, NULL, NULL, 0 },
  { u"KOVAOA30KEY", &mOa3RecordVariableGuid, IDENTITY_OA3_SIZE,    IDENTITY_BLOCK_OA3,  NULL, NULL, 0 },
};

CONST UINTN  gIdentityTableCount = ARRAY_SIZE (gIdentityTable);
