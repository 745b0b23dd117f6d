/** @file
  Internal declarations of the hash service driver: the protocol instances,
  the buffer shared with the security engine, and the members of each
  protocol.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Uefi/Protocol/ComponentName.h>
#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/Hash.h>
#include <Platform/SecurityEngineHash.h>

#define HASH_DRIVER_BINDING_VERSION  0x0A
/// The driver runs on UEFI 2.0 and later system tables.
#define HASH_MINIMUM_SYSTEM_TABLE_REVISION  ((2 << 16) | 0)

/// The buffer the engine reads the request from and writes the result word to.
#define HASH_SHARED_BUFFER_SIZE      0x1000
/// The digest area of the request in progress lies in the shared buffer: a
/// caller's stack or buffers may be memory the engine cannot reach, and an
/// engine that completes after the driver gave up writes only here.
#define HASH_DIGEST_AREA_OFFSET      0x40

/// Status reads of one wait for the mailbox's busy bit to clear, each
/// followed by a 1 us stall: at least 2 s, far above any hash the engine
/// does, after which the wait gives up with EFI_TIMEOUT.
#define HASH_IPC_POLL_LIMIT          0x200000u

extern EFI_DRIVER_BINDING_PROTOCOL   gHashDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL   gHashComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL  gHashComponentName2;
extern EFI_SERVICE_BINDING_PROTOCOL  gHashServiceBinding;
extern EFI_HASH_PROTOCOL             gHashProtocol;
extern EFI_GUID                      gHashServiceBindingGuid;
extern EFI_GUID                      gHashProtocolGuid;

/// HashSharedBuffer: the pointer as a 64-bit value, allocated once at entry.
extern UINT64  mHashSharedBuffer;

EFI_STATUS EFIAPI HashServiceDxeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS EFIAPI HashDriverSupported (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE ControllerHandle, IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
EFI_STATUS EFIAPI HashDriverStart (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE ControllerHandle, IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
EFI_STATUS EFIAPI HashDriverStop (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE ControllerHandle, IN UINTN NumberOfChildren, IN EFI_HANDLE *ChildHandleBuffer OPTIONAL);

EFI_STATUS EFIAPI HashGetDriverName (IN EFI_COMPONENT_NAME_PROTOCOL *This, IN CHAR8 *Language, OUT CHAR16 **DriverName);
EFI_STATUS EFIAPI HashGetControllerName (IN EFI_COMPONENT_NAME_PROTOCOL *This, IN EFI_HANDLE ControllerHandle, IN EFI_HANDLE ChildHandle OPTIONAL, IN CHAR8 *Language, OUT CHAR16 **ControllerName);

EFI_STATUS EFIAPI HashCreateChild (IN EFI_SERVICE_BINDING_PROTOCOL *This, IN OUT EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI HashDestroyChild (IN EFI_SERVICE_BINDING_PROTOCOL *This, IN EFI_HANDLE ChildHandle);

EFI_STATUS EFIAPI HashGetHashSize (IN CONST EFI_HASH_PROTOCOL *This, IN CONST EFI_GUID *HashAlgorithm, OUT UINTN *HashSize);
EFI_STATUS EFIAPI HashHash (IN CONST EFI_HASH_PROTOCOL *This, IN CONST EFI_GUID *HashAlgorithm, IN BOOLEAN Extend, IN CONST UINT8 *Message, IN UINT64 MessageSize, IN OUT EFI_HASH_OUTPUT *Hash);

/**
  One hash on the security engine: the request goes to the start of the
  shared buffer, the message to the mailbox, and the result word comes back.

  @retval EFI_SUCCESS       The engine answered; *Result holds its result word.
  @retval EFI_DEVICE_ERROR  The mailbox reported an error.
  @retval EFI_TIMEOUT       The mailbox stayed busy, before or after the command.
**/
EFI_STATUS EFIAPI SecurityEngineHash (IN CONST HASH_REQUEST *Request, OUT UINT32 *Result);
