/** @file
  What this platform publishes in its EFI System Resource Table: one
  updatable resource, the system firmware, in a table with room for two,
  and the variable through which the update path reports the version it
  last tried to install.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Uefi/Esrt.h>

/// FwClass of the system firmware resource.
#define SYSTEM_FW_CLASS_GUID \
  { 0x9C70F6C0, 0x1D0B, 0x404D, { 0x85, 0x43, 0x09, 0x0A, 0xA8, 0x6B, 0x34, 0x09 } }
/// Names the stub protocol the publishing driver installs on its image handle.
#define DIGITIZER_FW_CLASS_GUID \
  { 0x49BEDE3A, 0x7FE1, 0x4C81, { 0xA0, 0x17, 0x5C, 0x4C, 0x23, 0x8A, 0xE5, 0x0D } }
/// Vendor of the last-attempt variable.
#define LAST_ATTEMPT_VARIABLE_GUID \
  { 0x3E898D20, 0xAEDA, 0x40E3, { 0xAA, 0x7B, 0x2A, 0x36, 0x92, 0x17, 0x81, 0x0D } }

/// A 32-bit little-endian version number, written after a capsule update.
#define LAST_ATTEMPT_VARIABLE_NAME  u"KovaLastAttemptVersion"

/// Version of the running system firmware.
#define PLATFORM_FW_VERSION            0x601u
#define PLATFORM_ESRT_ENTRY_MAX        2
#define PLATFORM_ESRT_CAPSULE_FLAGS    (CAPSULE_FLAGS_PERSIST_ACROSS_RESET | CAPSULE_FLAGS_INITIATE_RESET)

///
/// The table as the platform allocates it: the header and room for two
/// entries, of which the first describes the system firmware.
///
typedef struct {
  EFI_SYSTEM_RESOURCE_TABLE  Header;
  EFI_SYSTEM_RESOURCE_ENTRY  Entries[PLATFORM_ESRT_ENTRY_MAX];
} PLATFORM_ESRT;

static_assert (sizeof (PLATFORM_ESRT) == 96, "PLATFORM_ESRT size");
static_assert (__builtin_offsetof (PLATFORM_ESRT, Entries) == 16, "PLATFORM_ESRT entries");

typedef EFI_STATUS (EFIAPI *ESRT_STUB_FUNCTION)(VOID);

///
/// Installed under DIGITIZER_FW_CLASS_GUID; every member does nothing and
/// returns EFI_SUCCESS.
///
typedef struct {
  ESRT_STUB_FUNCTION  Function0;
  ESRT_STUB_FUNCTION  Function1;
  ESRT_STUB_FUNCTION  Function2;
} ESRT_STUB_PROTOCOL;
