/** @file
  The Io library of the image on the processor and chipset it runs on. On
  the QEMU q35 machine: port I/O through the PCI configuration mechanism
  (0xCF8/0xCFC), MMIO through the PCI Express configuration window that the
  host bridge's PCIEXBAR register places, at 8, 16 and 32 bits, the same
  registers seen both ways. On this board, which has no configuration
  ports: the host bridge's identity through the board's PCI Express window
  at 8, 16 and 32 bits. On both: CPUID; the local APIC base MSR, read and
  written back; the interrupt flag; the cache-disable bit of CR0; and the
  identity between pointers to memory and physical addresses.
**/
#include "OvmfCheck.h"

#include <Library/CpuLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Platform/PlatformMemoryMap.h>

#define GROUP  "io"

#define PCI_CONFIG_ADDRESS  0xCF8
#define PCI_CONFIG_DATA     0xCFC
/// q35 host bridge (bus 0, device 0): Intel 0x29C0; PCIEXBAR at 0x60.
#define Q35_HOST_BRIDGE_ID  0x29C08086u
#define Q35_PCIEXBAR        0x60
#define MSR_APIC_BASE       0x1B

STATIC VOID CheckProcessor (VOID);

STATIC
UINT32
PciRead32ByPorts (
  IN UINT32  Register
  )
{
  IoWrite32 (PCI_CONFIG_ADDRESS, 0x80000000u | Register);
  return IoRead32 (PCI_CONFIG_DATA);
}

VOID
EFIAPI
CheckIoLib (
  VOID
  )
{
  UINT32   Id;
  UINT32   Bar;
  UINTN    Window;
  UINT32   ViaMmio;
  UINT16   DeviceId;
  UINT8    VendorLow;

  if (OnThisBoard ()) {
    //
    // Bus 0, device 0 at the start of the window: the host bridge, present.
    //
    ViaMmio   = MmioRead32 (PCIE_CONFIG_BASE);
    DeviceId  = MmioRead16 (PCIE_CONFIG_BASE + 2);
    VendorLow = MmioRead8 (PCIE_CONFIG_BASE);
    CheckReport (
      GROUP, "mmio", ((ViaMmio & 0xFFFF) != 0xFFFF) && (DeviceId == (UINT16)(ViaMmio >> 16)) && (VendorLow == (UINT8)ViaMmio),
      "window 0x%x: 0x%x, 0x%x, 0x%x", (UINTN)PCIE_CONFIG_BASE, ViaMmio, DeviceId, VendorLow
      );
    CheckProcessor ();
    return;
  }

  Id = PciRead32ByPorts (0);
  CheckReport (GROUP, "port-io", Id == Q35_HOST_BRIDGE_ID, "host bridge ID 0x%x through 0xCF8/0xCFC", Id);

  Bar = PciRead32ByPorts (Q35_PCIEXBAR);
  if ((Bar & BIT0) == 0) {
    CheckReport (GROUP, "mmio", FALSE, "PCIEXBAR 0x%x: no PCI Express window enabled", Bar);
  } else {
    //
    // Bits 2:1 give the window length (256, 128 or 64 MiB), which decides
    // how many of the upper bits are the base.
    //
    Window    = Bar & (0xF0000000u | (((Bar >> 1) & 3) == 1 ? 0x08000000u : ((Bar >> 1) & 3) == 2 ? 0x0C000000u : 0));
    ViaMmio   = MmioRead32 (Window);
    DeviceId  = MmioRead16 (Window + 2);
    VendorLow = MmioRead8 (Window);
    CheckReport (
      GROUP, "mmio", (ViaMmio == Id) && (DeviceId == (UINT16)(Id >> 16)) && (VendorLow == (UINT8)Id),
      "window 0x%x: 0x%x, 0x%x, 0x%x", Window, ViaMmio, DeviceId, VendorLow
      );
  }
  CheckProcessor ();
}

/// What both machines have: CPUID, the APIC base MSR, interrupts, CR0, address identity.
STATIC
VOID
CheckProcessor (
  VOID
  )
{
  UINT32   MaxLeaf;
  UINT32   Vendor[3];
  UINT32   Eax;
  UINT32   EaxEx;
  UINT64   ApicBase;
  UINT64   Again;
  BOOLEAN  Saved;
  BOOLEAN  WhileOff;
  UINTN    Cr0;
  UINTN    Cr0Disabled;
  UINTN    Cr0Enabled;
  UINT32   *Local;

  AsmCpuid (0, &MaxLeaf, &Vendor[0], &Vendor[2], &Vendor[1]);
  AsmCpuid (1, &Eax, NULL, NULL, NULL);
  AsmCpuidEx (1, 0, &EaxEx, NULL, NULL, NULL);
  CheckReport (
    GROUP, "cpuid", (MaxLeaf >= 1) && (Eax == EaxEx) && (((Eax >> 8) & 0xF) != 0) && (Vendor[0] != 0),
    "max leaf %d, leaf 1 0x%x / 0x%x, vendor 0x%x", MaxLeaf, Eax, EaxEx, Vendor[0]
    );

  ApicBase = AsmReadMsr64 (MSR_APIC_BASE);
  AsmWriteMsr64 (MSR_APIC_BASE, ApicBase);
  Again = AsmReadMsr64 (MSR_APIC_BASE);
  CheckReport (
    GROUP, "msr", ((ApicBase & 0xFFFFF000u) == 0xFEE00000u) && ((ApicBase & (BIT8 | BIT11)) == (BIT8 | BIT11)) && (Again == ApicBase),
    "APIC base 0x%lx, after writing it back 0x%lx", ApicBase, Again
    );

  Saved    = SaveAndDisableInterrupts ();
  WhileOff = GetInterruptState ();
  SetInterruptState (Saved);
  CheckReport (
    GROUP, "interrupts", !WhileOff && (GetInterruptState () == Saved),
    "enabled while off: %d, restored: %d, was %d", WhileOff, GetInterruptState (), Saved
    );

  Saved = SaveAndDisableInterrupts ();
  Cr0   = AsmReadCr0 ();
  AsmDisableCache ();
  Cr0Disabled = AsmReadCr0 ();
  AsmEnableCache ();
  Cr0Enabled = AsmReadCr0 ();
  AsmWriteCr0 (Cr0);
  SetInterruptState (Saved);
  CheckReport (
    GROUP, "cache-control",
    ((Cr0Disabled & (CR0_CD | CR0_NW)) == CR0_CD) && ((Cr0Enabled & (CR0_CD | CR0_NW)) == 0),
    "CR0 0x%x, disabled 0x%x, enabled 0x%x", Cr0, Cr0Disabled, Cr0Enabled
    );

  //
  // Pool memory: on this board the stack of an image is not the board's RAM.
  //
  Local = (UINT32 *)AllocatePool (sizeof (*Local));
  if (Local == NULL) {
    CheckReport (GROUP, "address-identity", FALSE, "no pool memory");
    return;
  }
  CheckReport (
    GROUP, "address-identity",
    (PointerToPhysical (Local) == (UINT64)(UINTN)Local) && (PhysicalToPointer ((UINT64)(UINTN)Local) == Local),
    "0x%x", (UINTN)Local
    );
  FreePool (Local);
}
