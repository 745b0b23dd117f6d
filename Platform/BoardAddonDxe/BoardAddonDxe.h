/** @file
  The board configuration driver: module globals and the functions its
  files share. The entry point turns the setup policy into PCD values, the
  RPMB clear request and the platform policy record, programs the PCI
  subsystem IDs, publishes the mailbox and image-measure services, and
  registers the deferred actions: the device disable at ready-to-boot, and
  the security-engine check with the RPMB dialogue and the capsule search
  when all drivers are connected.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Pi/PiDxeCis.h>
#include <Library/IoLib.h>
#include <Platform/PlatformPolicy.h>
#include <Platform/SetupPolicy.h>
#include <Platform/SpiNvStore.h>
#include <Platform/IpcMailboxProtocol.h>
#include <Platform/ImageMeasure.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>


/// Memory the earlier phases left out of the map: 14 MB to 16 MB.
#define BOARD_GCD_MEMORY_BASE        0x00E00000ull
#define BOARD_GCD_MEMORY_LENGTH      0x00200000ull

//
// PCI subsystem IDs.
//
#ifndef BOARD_PCI_VENDOR_ID
#define BOARD_PCI_VENDOR_ID          0x4B42   ///< the board maker's PCI vendor ID (a build setting)
#endif
#define SOC_PCI_VENDOR_ID            0x4B50   ///< what the SoC's own functions report
#define PCI_SUBSYSTEM_REGISTER       0x2C
#define SUBSYSTEM_TABLE_END          0xFFFFFFFFFFFFFFFFull
#define SUBSYSTEM_COPY_DEVICE_ID     0xFFFFFFFFu

typedef struct {
  UINT64  Offset;   ///< bus << 20 | device << 15 | function << 12
  UINT32  Value;    ///< SUBSYSTEM_COPY_DEVICE_ID: copy the vendor/device-ID dword
} SUBSYSTEM_ID_ROW;

//
// SoC message bus (MESSAGE_BUS_CONTROL_ADDRESS, MESSAGE_BUS_DATA_ADDRESS).
//
#define MESSAGE_BUS_READ_REVISION    0x100702F0u   ///< read, port 0x07, register 0x02
#define MESSAGE_BUS_THIRD_STEPPING   5

//
// Security-engine messages (mailbox command IPC_CMD_SECURITY_ENGINE).
//
#define SEC_MSG_RPMB_CLEAR           0x91000000u
#define SEC_MSG_AFTER_FAILED_CLEAR   0x90
#define IPC_WAIT_READY_READS         0x200000u

/// Scan codes of the tablet's volume buttons.
#define SCAN_VOLUME_UP               0x0003
#define SCAN_VOLUME_DOWN             0x0002

#define RESET_WAIT_MICROSECONDS      3000000

//
// Module globals (BoardAddonEntry.cpp).
//
extern MRR_SETUP_POLICY       *mSetupPolicy;
extern SPI_NV_STORE_PROTOCOL  *mSpiNvStore;
extern EFI_EVENT              mRpmbProvisionEvent;
extern EFI_EVENT              mFotaEvent;
extern PLATFORM_POLICY        mPlatformPolicy;

//
// Platform policy (PlatformPolicy.cpp).
//
extern CONST SUBSYSTEM_ID_ROW  gSubsystemIdTable[];

VOID EFIAPI ProgramSubsystemIds (IN CONST SUBSYSTEM_ID_ROW *Table);
/// Steps of the record: everything from the zeroing to Sprq.
VOID EFIAPI BuildPlatformPolicy (IN CONST MRR_SETUP_POLICY *SetupPolicy OPTIONAL, OUT PLATFORM_POLICY *Policy);
VOID EFIAPI LogBoardSettings (IN CONST PLATFORM_POLICY *Policy);

//
// Mailbox dispatcher (IpcCommand.cpp).
//
EFI_STATUS EFIAPI SendCommand (IN UINT32 Command, IN UINT8 SubCommand, IN OUT VOID *Buffer, IN UINT32 Size, IN UINT32 Address);
EFI_STATUS EFIAPI IpcWaitReady (VOID);

//
// Deferred actions.
//
VOID EFIAPI LssReadyToBoot (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI LssDisable (VOID);
VOID EFIAPI RpmbProvisionNotify (IN EFI_EVENT Event, IN VOID *Context);
EFI_STATUS EFIAPI ClearRpmbDialog (VOID);
VOID EFIAPI FotaOnReadyToBoot (IN EFI_EVENT Event, IN VOID *Context);
EFI_STATUS EFIAPI FOTA (VOID);
EFI_STATUS EFIAPI AccessFwImageFromEmmcESP (
  IN  CONST CHAR16  *FileName,
  OUT UINT64        *FileSize,
  OUT VOID          **Buffer,
  IN  UINT32        Flags,
  IN  UINT32        MaxSize
  );

//
// Image measurement (MeasureImage.cpp).
//
EFI_STATUS EFIAPI MeasureImage (
  IN UINT32                          AuthenticationStatus,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *File OPTIONAL,
  IN VOID                            *FileBuffer OPTIONAL,
  IN UINTN                           FileSize
  );
