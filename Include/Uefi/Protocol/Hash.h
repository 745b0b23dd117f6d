/** @file
  Hash protocols: the hash service binding (creates and destroys children
  that carry EFI_HASH_PROTOCOL) and the hash protocol itself, with the
  algorithm GUIDs and the digest output forms.

  EFI_HASH_OUTPUT is a union of pointers: the caller points the member of
  its algorithm at a buffer of the digest's size. With Extend TRUE that
  buffer holds, on entry, the digest to extend.
**/
#pragma once
#include <Uefi/UefiTables.h>
#include <Uefi/Protocol/ServiceBinding.h>

#define EFI_HASH_SERVICE_BINDING_PROTOCOL_GUID \
  { 0x42881C98, 0xA4F3, 0x44B0, { 0xA3, 0x9D, 0xDF, 0xA1, 0x86, 0x67, 0xD8, 0xCD } }
#define EFI_HASH_PROTOCOL_GUID \
  { 0xC5184932, 0xDBA5, 0x46DB, { 0xA5, 0xBA, 0xCC, 0x0B, 0xDA, 0x9C, 0x14, 0x35 } }

#define EFI_HASH_ALGORITHM_SHA1_GUID \
  { 0x2AE9D80F, 0x3FB2, 0x4095, { 0xB7, 0xB1, 0xE9, 0x31, 0x57, 0xB9, 0x46, 0xB6 } }
#define EFI_HASH_ALGORITHM_SHA224_GUID \
  { 0x8DF01A06, 0x9BD5, 0x4BF7, { 0xB0, 0x21, 0xDB, 0x4F, 0xD9, 0xCC, 0xF4, 0x5B } }
#define EFI_HASH_ALGORITHM_SHA256_GUID \
  { 0x51AA59DE, 0xFDF2, 0x4EA3, { 0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9 } }
#define EFI_HASH_ALGORITHM_SHA384_GUID \
  { 0xEFA96432, 0xDE33, 0x4DD2, { 0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A } }
#define EFI_HASH_ALGORITHM_SHA512_GUID \
  { 0xCAA4381E, 0x750C, 0x4770, { 0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30 } }

typedef EFI_SERVICE_BINDING_PROTOCOL EFI_HASH_SERVICE_BINDING_PROTOCOL;

typedef UINT8  EFI_MD5_HASH[16];
typedef UINT8  EFI_SHA1_HASH[20];
typedef UINT8  EFI_SHA224_HASH[28];
typedef UINT8  EFI_SHA256_HASH[32];
typedef UINT8  EFI_SHA384_HASH[48];
typedef UINT8  EFI_SHA512_HASH[64];

typedef union {
  EFI_MD5_HASH     *Md5Hash;
  EFI_SHA1_HASH    *Sha1Hash;
  EFI_SHA224_HASH  *Sha224Hash;
  EFI_SHA256_HASH  *Sha256Hash;
  EFI_SHA384_HASH  *Sha384Hash;
  EFI_SHA512_HASH  *Sha512Hash;
} EFI_HASH_OUTPUT;

typedef struct _EFI_HASH_PROTOCOL EFI_HASH_PROTOCOL;

/**
  Size in bytes of the digest that HashAlgorithm produces.

  @retval EFI_SUCCESS            *HashSize holds the size.
  @retval EFI_UNSUPPORTED        The driver does not offer the algorithm.
  @retval EFI_INVALID_PARAMETER  HashSize is NULL.
**/
typedef EFI_STATUS (EFIAPI *EFI_HASH_GET_HASH_SIZE)(
  IN  CONST EFI_HASH_PROTOCOL  *This,
  IN  CONST EFI_GUID           *HashAlgorithm,
  OUT UINTN                    *HashSize
  );

/**
  Digest of MessageSize bytes at Message, written where Hash points. With
  Extend TRUE the buffer Hash points at holds the digest to extend on entry.

  @retval EFI_SUCCESS            The hash was computed.
  @retval EFI_INVALID_PARAMETER  Message or Hash is NULL.
  @retval EFI_UNSUPPORTED        The driver does not offer the algorithm.
  @retval EFI_OUT_OF_RESOURCES   A resource the operation needs is missing.
**/
typedef EFI_STATUS (EFIAPI *EFI_HASH_HASH)(
  IN CONST EFI_HASH_PROTOCOL  *This,
  IN CONST EFI_GUID           *HashAlgorithm,
  IN BOOLEAN                  Extend,
  IN CONST UINT8              *Message,
  IN UINT64                   MessageSize,
  IN OUT EFI_HASH_OUTPUT      *Hash
  );

struct _EFI_HASH_PROTOCOL {
  EFI_HASH_GET_HASH_SIZE  GetHashSize;
  EFI_HASH_HASH           Hash;
};
