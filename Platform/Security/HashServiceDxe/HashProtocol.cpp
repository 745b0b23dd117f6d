/** @file
  The hash protocol: digest sizes, and hashes computed by the security
  engine. An extend hashes the caller's current digest followed by the
  message (digest of previous digest || message), in a buffer of its own.

  The engine takes 32-bit physical addresses and a 32-bit length: a message
  it cannot reach that way is refused with EFI_OUT_OF_RESOURCES rather than
  cut short, and a non-zero result word from the engine is EFI_DEVICE_ERROR.
  The digest area starts cleared for each request: a digest area the engine
  left all zero is no digest (no hash of these algorithms comes out as
  zeros), so it is EFI_DEVICE_ERROR as well. The caller's output changes
  only when a digest is delivered.
**/
#include "HashServiceDxe.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>

STATIC CONST HASH_ALGORITHM_ENTRY  mHashAlgorithms[] = HASH_ALGORITHM_TABLE;

EFI_HASH_PROTOCOL  gHashProtocol = {
  HashGetHashSize,
  HashHash
};

/// TRUE when the engine wrote something into the digest it answered.
STATIC
BOOLEAN
DigestWritten (
  IN CONST UINT8  *Digest,
  IN UINT32       Size
  )
{
  UINT32  Index;

  for (Index = 0; Index < Size; Index++) {
    if (Digest[Index] != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

STATIC
CONST HASH_ALGORITHM_ENTRY *
FindAlgorithm (
  IN CONST EFI_GUID  *HashAlgorithm
  )
{
  UINTN  Index;

  for (Index = 0; Index < ARRAY_SIZE (mHashAlgorithms); Index++) {
    if (CompareGuid (HashAlgorithm, &mHashAlgorithms[Index].Guid)) {
      return &mHashAlgorithms[Index];
    }
  }
  return NULL;
}

EFI_STATUS
EFIAPI
HashGetHashSize (
  IN  CONST EFI_HASH_PROTOCOL  *This,
  IN  CONST EFI_GUID           *HashAlgorithm,
  OUT UINTN                    *HashSize
  )
{
  CONST HASH_ALGORITHM_ENTRY  *Algorithm;

  if ((HashAlgorithm == NULL) || (HashSize == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Algorithm = FindAlgorithm (HashAlgorithm);
  *HashSize = (Algorithm == NULL) ? 0 : Algorithm->DigestSize;
  return (*HashSize == 0) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
HashHash (
  IN CONST EFI_HASH_PROTOCOL  *This,
  IN CONST EFI_GUID           *HashAlgorithm,
  IN BOOLEAN                  Extend,
  IN CONST UINT8              *Message,
  IN UINT64                   MessageSize,
  IN OUT EFI_HASH_OUTPUT      *Hash
  )
{
  CONST HASH_ALGORITHM_ENTRY  *Algorithm;
  UINT8                       *Output;
  UINT8                       *Combined;
  UINT8                       *Shared;
  UINT64                      DataAddress;
  UINT64                      DataLength;
  HASH_REQUEST                Request;
  UINT32                      Result;
  EFI_STATUS                  Status;

  if ((Message == NULL) || (Hash == NULL) || (HashAlgorithm == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Algorithm = FindAlgorithm (HashAlgorithm);
  if (Algorithm == NULL) {
    return EFI_UNSUPPORTED;
  }

  //
  // Every member of the output union is the same pointer.
  //
  CopyMem (&Output, Hash, sizeof (Output));
  Combined = NULL;
  if (Extend) {
    //
    // The digest to extend is read from the output buffer: there must be one.
    //
    if (Output == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    if (MessageSize > MAX_UINT32 - Algorithm->DigestSize) {
      return EFI_OUT_OF_RESOURCES;
    }
    DataLength = Algorithm->DigestSize + MessageSize;
    Combined   = (UINT8 *)AllocatePool ((UINTN)DataLength);
    if (Combined == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem (Combined, Output, Algorithm->DigestSize);
    CopyMem (Combined + Algorithm->DigestSize, Message, (UINTN)MessageSize);
    DataAddress = PointerToPhysical (Combined);
  } else {
    DataLength  = MessageSize;
    DataAddress = PointerToPhysical (Message);
  }

  if ((DataLength > MAX_UINT32) || (DataAddress > MAX_UINT32)) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Shared                     = (UINT8 *)(UINTN)mHashSharedBuffer;
    Request.HashAlgorithmIndex = Algorithm->Index;
    Request.DataAddress        = (UINT32)DataAddress;
    Request.DataLength         = (UINT32)DataLength;
    Request.DigestAddress      = (UINT32)(PointerToPhysical (Shared) + HASH_DIGEST_AREA_OFFSET);
    Status                     = SecurityEngineHash (&Request, &Result);
    if (!EFI_ERROR (Status)) {
      if ((Result != HASH_RESULT_SUCCESS) ||
          !DigestWritten (Shared + HASH_DIGEST_AREA_OFFSET, Algorithm->DigestSize))
      {
        Status = EFI_DEVICE_ERROR;
      } else if (Output != NULL) {
        CopyMem (Output, Shared + HASH_DIGEST_AREA_OFFSET, Algorithm->DigestSize);
      }
    }
  }

  if (Combined != NULL) {
    FreePool (Combined);
  }
  return Status;
}
