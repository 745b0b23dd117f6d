/** @file
  Layouts asserted for the IA32 target that the interface headers do not
  assert themselves: the structures of the UEFI specification that our
  images exchange with the platform, in their IA32 form (4-byte pointers,
  UINT64 aligned to 8). A wrong offset here would make an image read the
  wrong member of a real platform's table. The interface headers of this
  firmware assert their own layouts and are all compiled with this file.
**/
#include <Uefi/Uefi.h>
#include <Uefi/Protocol/LoadedImage.h>
#include <Uefi/Protocol/FirmwareVolume2.h>
#include <Platform/ProgressText.h>

#if !defined (__i386__)
#error "these layouts are checked for the IA32 target"
#endif

static_assert (sizeof (VOID *) == 4 && sizeof (UINTN) == 4 && sizeof (EFI_STATUS) == 4, "IA32 widths");
static_assert (alignof (UINT64) == 8, "UINT64 is 8-byte aligned on this target");

static_assert (sizeof (EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER");
static_assert (sizeof (EFI_CONFIGURATION_TABLE) == 20, "EFI_CONFIGURATION_TABLE");

static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, ConOut) == 44, "EFI_SYSTEM_TABLE.ConOut");
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, RuntimeServices) == 56, "EFI_SYSTEM_TABLE.RuntimeServices");
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, ConfigurationTable) == 68, "EFI_SYSTEM_TABLE.ConfigurationTable");
static_assert (sizeof (EFI_SYSTEM_TABLE) == 72, "EFI_SYSTEM_TABLE");

// Header and 44 services.
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, HandleProtocol) == 24 + 16 * 4, "EFI_BOOT_SERVICES.HandleProtocol");
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, LoadImage) == 24 + 22 * 4, "EFI_BOOT_SERVICES.LoadImage");
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, LocateProtocol) == 24 + 37 * 4, "EFI_BOOT_SERVICES.LocateProtocol");
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, CreateEventEx) == 24 + 43 * 4, "EFI_BOOT_SERVICES.CreateEventEx");
static_assert (sizeof (EFI_BOOT_SERVICES) == 24 + 44 * 4, "EFI_BOOT_SERVICES");

// Header and 14 services.
static_assert (OFFSET_OF (EFI_RUNTIME_SERVICES, GetVariable) == 24 + 6 * 4, "EFI_RUNTIME_SERVICES.GetVariable");
static_assert (OFFSET_OF (EFI_RUNTIME_SERVICES, ResetSystem) == 24 + 10 * 4, "EFI_RUNTIME_SERVICES.ResetSystem");
static_assert (sizeof (EFI_RUNTIME_SERVICES) == 24 + 14 * 4, "EFI_RUNTIME_SERVICES");

static_assert (OFFSET_OF (EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8, "EFI_MEMORY_DESCRIPTOR.PhysicalStart");
static_assert (OFFSET_OF (EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24, "EFI_MEMORY_DESCRIPTOR.NumberOfPages");
static_assert (sizeof (EFI_MEMORY_DESCRIPTOR) == 40, "EFI_MEMORY_DESCRIPTOR");

static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12, "EFI_LOADED_IMAGE_PROTOCOL.DeviceHandle");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32, "EFI_LOADED_IMAGE_PROTOCOL.ImageBase");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40, "EFI_LOADED_IMAGE_PROTOCOL.ImageSize");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56, "EFI_LOADED_IMAGE_PROTOCOL.Unload");

// The firmware-volume protocol (PI): six members, the key size, the parent
// handle, two more members.
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 12, "EFI_FIRMWARE_VOLUME2_PROTOCOL.ReadSection");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 24, "EFI_FIRMWARE_VOLUME2_PROTOCOL.KeySize");
static_assert (sizeof (EFI_FIRMWARE_VOLUME2_PROTOCOL) == 40, "EFI_FIRMWARE_VOLUME2_PROTOCOL");
// The progress-text protocol: an unused member, then ShowText.
static_assert (OFFSET_OF (PROGRESS_TEXT_PROTOCOL, ShowText) == 4, "PROGRESS_TEXT_PROTOCOL.ShowText");
static_assert (sizeof (PROGRESS_TEXT_PROTOCOL) == 8, "PROGRESS_TEXT_PROTOCOL");
