/** @file
  The PCD getters and setters, shared by the DXE and PEI forms of the
  library.
**/
#include <Library/PcdLib.h>
#include "PcdInterfaces.h"

#define TOKEN      InternalPcdLibTokenInterface ()
#define TOKEN_EX   InternalPcdLibTokenSpaceInterface ()

UINT8   EFIAPI LibPcdGet8 (IN UINTN TokenNumber)      { return TOKEN->Get8 (TokenNumber); }
UINT16  EFIAPI LibPcdGet16 (IN UINTN TokenNumber)     { return TOKEN->Get16 (TokenNumber); }
UINT32  EFIAPI LibPcdGet32 (IN UINTN TokenNumber)     { return TOKEN->Get32 (TokenNumber); }
UINT64  EFIAPI LibPcdGet64 (IN UINTN TokenNumber)     { return TOKEN->Get64 (TokenNumber); }
VOID   *EFIAPI LibPcdGetPtr (IN UINTN TokenNumber)    { return TOKEN->GetPtr (TokenNumber); }
BOOLEAN EFIAPI LibPcdGetBool (IN UINTN TokenNumber)   { return TOKEN->GetBool (TokenNumber); }
UINTN   EFIAPI LibPcdGetSize (IN UINTN TokenNumber)   { return TOKEN->GetSize (TokenNumber); }

RETURN_STATUS EFIAPI LibPcdSet8S (IN UINTN TokenNumber, IN UINT8 Value)     { return TOKEN->Set8 (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSet16S (IN UINTN TokenNumber, IN UINT16 Value)   { return TOKEN->Set16 (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSet32S (IN UINTN TokenNumber, IN UINT32 Value)   { return TOKEN->Set32 (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSet64S (IN UINTN TokenNumber, IN UINT64 Value)   { return TOKEN->Set64 (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSetBoolS (IN UINTN TokenNumber, IN BOOLEAN Value) { return TOKEN->SetBool (TokenNumber, Value); }

RETURN_STATUS EFIAPI LibPcdSetPtrS (IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN CONST VOID *Buffer)
{
  return TOKEN->SetPtr (TokenNumber, SizeOfBuffer, (VOID *)Buffer);
}

UINT8   EFIAPI LibPcdGetEx8 (IN CONST GUID *Guid, IN UINTN TokenNumber)    { return TOKEN_EX->Get8 (Guid, TokenNumber); }
UINT16  EFIAPI LibPcdGetEx16 (IN CONST GUID *Guid, IN UINTN TokenNumber)   { return TOKEN_EX->Get16 (Guid, TokenNumber); }
UINT32  EFIAPI LibPcdGetEx32 (IN CONST GUID *Guid, IN UINTN TokenNumber)   { return TOKEN_EX->Get32 (Guid, TokenNumber); }
UINT64  EFIAPI LibPcdGetEx64 (IN CONST GUID *Guid, IN UINTN TokenNumber)   { return TOKEN_EX->Get64 (Guid, TokenNumber); }
VOID   *EFIAPI LibPcdGetExPtr (IN CONST GUID *Guid, IN UINTN TokenNumber)  { return TOKEN_EX->GetPtr (Guid, TokenNumber); }
BOOLEAN EFIAPI LibPcdGetExBool (IN CONST GUID *Guid, IN UINTN TokenNumber) { return TOKEN_EX->GetBool (Guid, TokenNumber); }
UINTN   EFIAPI LibPcdGetExSize (IN CONST GUID *Guid, IN UINTN TokenNumber) { return TOKEN_EX->GetSize (Guid, TokenNumber); }

RETURN_STATUS EFIAPI LibPcdSetEx8S (IN CONST GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value)     { return TOKEN_EX->Set8 (Guid, TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSetEx16S (IN CONST GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value)   { return TOKEN_EX->Set16 (Guid, TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSetEx32S (IN CONST GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value)   { return TOKEN_EX->Set32 (Guid, TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSetEx64S (IN CONST GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value)   { return TOKEN_EX->Set64 (Guid, TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSetExBoolS (IN CONST GUID *Guid, IN UINTN TokenNumber, IN BOOLEAN Value) { return TOKEN_EX->SetBool (Guid, TokenNumber, Value); }

RETURN_STATUS EFIAPI LibPcdSetExPtrS (IN CONST GUID *Guid, IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN CONST VOID *Buffer)
{
  return TOKEN_EX->SetPtr (Guid, TokenNumber, SizeOfBuffer, (VOID *)Buffer);
}
