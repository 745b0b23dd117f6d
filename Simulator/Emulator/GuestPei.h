// The PEI environment of the target's PE32 PEI modules on the emulated
// processor: a 32-bit PEI services table in guest RAM whose members trap to
// the platform's PEI core (PPIs, HOBs, boot mode, memory), and the
// translation of the 32-bit descriptors that cross between the two.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include <Pi/PiPeiCis.h>

#include "Emulator/GuestUefi.h"
#include "Emulator/Ia32Machine.h"

namespace vboard::emu {

// A PPI a guest module installs goes into the platform's PPI database with a
// descriptor of the platform's width that points at the guest's GUID and PPI,
// so another guest module that locates it gets the guest's own descriptor and
// PPI and calls it guest to guest. The SPI NV store PPI is the exception the
// board's own PEI calls: the database gets a platform-side PPI whose member
// calls the guest's. A platform PPI located by a guest is a guest table of
// traps (the PCD PPI's getters are served, as for the PCD protocol).
class GuestPei {
 public:
  GuestPei(Ia32Machine& machine, GuestUefi& uefi);
  ~GuestPei();
  GuestPei(const GuestPei&) = delete;
  GuestPei& operator=(const GuestPei&) = delete;

  // The EFI_PEI_SERVICES** the guest modules get: a guest cell holding the
  // table's address.
  std::uint32_t ServicesPointer() const { return pointer_; }
  // Loads a PE32 PEI module at a fresh page range (no image handle: PEI has none).
  std::string Load(const std::string& name, std::span<const std::uint8_t> file, GuestImage& image);
  // Runs the module's entry point, (FileHandle, PeiServices), to its return.
  std::uint32_t Start(const GuestImage& image, const void* fileHandle);

 private:
  void BuildTable();
  void ServePpis(std::uint32_t table);
  void ServeHobsAndMemory(std::uint32_t table);
  void ServeTheRest(std::uint32_t table);
  // A guest descriptor list (12-byte entries up to the terminating one) as a
  // platform-width array; nullptr when it is not readable or not terminated.
  // The entries of a guest descriptor list up to its terminating one; 0 when
  // it runs out of guest RAM, names no GUID or is longer than the PEI core takes.
  std::size_t DescriptorCount(std::uint32_t list);
  EFI_PEI_PPI_DESCRIPTOR* HostPpiList(std::uint32_t list);
  EFI_PEI_NOTIFY_DESCRIPTOR* HostNotifyList(std::uint32_t list);
  // The platform-side PPI for a guest one.
  void* HostPpiFor(const EFI_GUID& guid, std::uint32_t guest);
  // The guest's form of what the platform's database holds.
  std::uint32_t GuestDescriptor(const EFI_PEI_PPI_DESCRIPTOR* host);
  std::uint32_t GuestPpi(const EFI_PEI_PPI_DESCRIPTOR* host);
  static EFI_STATUS EFIAPI NotifyThunk(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* notify, void* ppi);

  Ia32Machine& m_;
  GuestUefi& uefi_;
  std::uint32_t table_ = 0, pointer_ = 0;
  std::map<const EFI_PEI_PPI_DESCRIPTOR*, std::uint32_t> guestDescriptors_;  // platform descriptor -> guest's
  std::map<std::uint32_t, const EFI_PEI_PPI_DESCRIPTOR*> hostDescriptors_;   // guest descriptor -> platform's
  std::map<const void*, std::uint32_t> guestPpis_;                           // platform-side PPI -> guest PPI
};

}  // namespace vboard::emu
