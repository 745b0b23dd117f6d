/** @file
  The TrEE protocol: a TPM 2.0 (or firmware TPM) as the pre-boot environment
  reaches it, with its capability record, the event log, the hash-extend-log
  service and raw command submission. Also the TCG event types and the
  image-load event record that measurements of images use.
**/
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/DevicePath.h>

#define EFI_TREE_PROTOCOL_GUID \
  { 0x607F766C, 0x7455, 0x42BE, { 0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F } }

typedef struct _EFI_TREE_PROTOCOL EFI_TREE_PROTOCOL;

typedef struct {
  UINT8  Major;
  UINT8  Minor;
} TREE_VERSION;

typedef UINT32 TREE_EVENT_LOG_BITMAP;
typedef UINT32 TREE_EVENT_LOG_FORMAT;

#define TREE_EVENT_LOG_FORMAT_TCG_1_2  0x00000001

#define TREE_BOOT_HASH_ALG_SHA1    0x00000001
#define TREE_BOOT_HASH_ALG_SHA256  0x00000002
#define TREE_BOOT_HASH_ALG_SHA384  0x00000004
#define TREE_BOOT_HASH_ALG_SHA512  0x00000008

typedef struct {
  UINT8                  Size;
  TREE_VERSION           StructureVersion;
  TREE_VERSION           ProtocolVersion;
  UINT32                 HashAlgorithmBitmap;
  TREE_EVENT_LOG_BITMAP  SupportedEventLogs;
  BOOLEAN                TrEEPresentFlag;
  UINT16                 MaxCommandSize;
  UINT16                 MaxResponseSize;
  UINT32                 ManufacturerID;
} TREE_BOOT_SERVICE_CAPABILITY;

//
// Event records. Both are packed: the header follows its 32-bit size
// without padding.
//
#define TREE_EVENT_HEADER_VERSION  1

#pragma pack(push, 1)
typedef struct {
  UINT32  HeaderSize;     ///< bytes of this header
  UINT16  HeaderVersion;  ///< TREE_EVENT_HEADER_VERSION
  UINT32  PCRIndex;
  UINT32  EventType;
} TREE_EVENT_HEADER;

typedef struct {
  UINT32             Size;   ///< bytes of the whole record, event data included
  TREE_EVENT_HEADER  Header;
  UINT8              Event[1];
} TREE_EVENT;
#pragma pack(pop)

/// Bytes of a TREE_EVENT before its event data.
#define TREE_EVENT_FIXED_SIZE  (sizeof (UINT32) + sizeof (TREE_EVENT_HEADER))

//
// HashLogExtendEvent flags.
//
#define TREE_EXTEND_ONLY  0x0000000000000001ULL
#define PE_COFF_IMAGE     0x0000000000000010ULL

//
// TCG event types of image measurements.
//
#define EV_EFI_EVENT_BASE                   0x80000000u
#define EV_EFI_BOOT_SERVICES_APPLICATION    (EV_EFI_EVENT_BASE + 3)
#define EV_EFI_BOOT_SERVICES_DRIVER         (EV_EFI_EVENT_BASE + 4)
#define EV_EFI_RUNTIME_SERVICES_DRIVER      (EV_EFI_EVENT_BASE + 5)

///
/// Event data of an image measurement: where the image is, how long, its
/// link-time address, and the device path it was loaded from.
///
typedef struct {
  EFI_PHYSICAL_ADDRESS      ImageLocationInMemory;
  UINTN                     ImageLengthInMemory;
  UINTN                     ImageLinkTimeAddress;
  UINTN                     LengthOfDevicePath;
  EFI_DEVICE_PATH_PROTOCOL  DevicePath[1];
} EFI_IMAGE_LOAD_EVENT;

/// Bytes of an EFI_IMAGE_LOAD_EVENT before its device path.
#define IMAGE_LOAD_EVENT_FIXED_SIZE  OFFSET_OF (EFI_IMAGE_LOAD_EVENT, DevicePath)

typedef EFI_STATUS (EFIAPI *EFI_TREE_GET_CAPABILITY)(
  IN     EFI_TREE_PROTOCOL             *This,
  IN OUT TREE_BOOT_SERVICE_CAPABILITY  *ProtocolCapability
  );

typedef EFI_STATUS (EFIAPI *EFI_TREE_GET_EVENT_LOG)(
  IN  EFI_TREE_PROTOCOL      *This,
  IN  TREE_EVENT_LOG_FORMAT  EventLogFormat,
  OUT EFI_PHYSICAL_ADDRESS   *EventLogLocation,
  OUT EFI_PHYSICAL_ADDRESS   *EventLogLastEntry,
  OUT BOOLEAN                *EventLogTruncated
  );

/**
  Hash DataToHashLen bytes at DataToHash (with PE_COFF_IMAGE: the image's
  PE/COFF hash), extend the event's PCR with it and, unless TREE_EXTEND_ONLY,
  log the event.
**/
typedef EFI_STATUS (EFIAPI *EFI_TREE_HASH_LOG_EXTEND_EVENT)(
  IN EFI_TREE_PROTOCOL     *This,
  IN UINT64                Flags,
  IN EFI_PHYSICAL_ADDRESS  DataToHash,
  IN UINT64                DataToHashLen,
  IN TREE_EVENT            *Event
  );

typedef EFI_STATUS (EFIAPI *EFI_TREE_SUBMIT_COMMAND)(
  IN EFI_TREE_PROTOCOL  *This,
  IN UINT32             InputParameterBlockSize,
  IN UINT8              *InputParameterBlock,
  IN UINT32             OutputParameterBlockSize,
  IN UINT8              *OutputParameterBlock
  );

struct _EFI_TREE_PROTOCOL {
  EFI_TREE_GET_CAPABILITY         GetCapability;
  EFI_TREE_GET_EVENT_LOG          GetEventLog;
  EFI_TREE_HASH_LOG_EXTEND_EVENT  HashLogExtendEvent;
  EFI_TREE_SUBMIT_COMMAND         SubmitCommand;
};

static_assert (sizeof (TREE_EVENT_HEADER) == 14, "TREE_EVENT_HEADER size");
