// The platform's file systems for guest images: a simple file system the
// guest finds is a guest table whose OpenVolume calls the platform's, and
// every file it opens is a guest table of its own (the 64-bit revision, then
// the ten members) whose members call the platform's file with the 32-bit
// arguments translated. The file information records are the same in both
// widths.
#include <Uefi/Protocol/SimpleFileSystem.h>

#include <cstring>
#include <stdexcept>

#include "Core/Platform.h"
#include "Emulator/GuestUefi.h"

namespace vboard::emu {
namespace {

constexpr std::uint32_t kRevisionSize = 8;
constexpr unsigned kFileMembers = 10;
constexpr std::uint32_t kFileTableSize = kRevisionSize + 4 * kFileMembers;
// The longest file name an Open is read for, in characters.
constexpr std::uint32_t kMaxNameChars = 1024;

const CHAR16* Name(Ia32Machine& m, std::uint32_t at) {
  for (std::uint32_t length = 0; length < kMaxNameChars && m.Host(at, 2 * (length + 1)); ++length) {
    CHAR16 c;
    std::memcpy(&c, m.Host(at + 2 * length, 2), 2);
    if (c == 0) return reinterpret_cast<const CHAR16*>(m.Host(at, 2));
  }
  return nullptr;
}

}  // namespace

std::uint32_t GuestUefi::GuestFileSystem(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* host) {
  if (!fileTraps_[0]) {
    // (This, Root**): the root is a guest file table.
    openVolumeTrap_ = m_.AddTrap("OpenVolume", [this](Ia32Machine& m) -> std::uint64_t {
      auto it = fileSystems_.find(m.Arg(0));
      if (it == fileSystems_.end() || !m.Host(m.Arg(1), 4)) return EFI_INVALID_PARAMETER;
      EFI_FILE_PROTOCOL* root = nullptr;
      EFI_STATUS status = it->second->OpenVolume(it->second, &root);
      m.Write32(m.Arg(1), status == EFI_SUCCESS ? GuestFile(root) : 0);
      return status;
    });
    ServeFiles();
  }
  std::uint32_t table = m_.AllocateGuest(kRevisionSize + 4);
  if (!table) return 0;
  std::memcpy(m_.Host(table, kRevisionSize), &host->Revision, kRevisionSize);
  m_.Write32(table + kRevisionSize, openVolumeTrap_);
  fileSystems_[table] = host;
  return table;
}

std::uint32_t GuestUefi::GuestFile(EFI_FILE_PROTOCOL* host) {
  if (!host) return 0;
  std::uint32_t table = m_.AllocateGuest(kFileTableSize);
  if (!table) return 0;
  std::memcpy(m_.Host(table, kRevisionSize), &host->Revision, kRevisionSize);
  for (unsigned i = 0; i < kFileMembers; ++i) m_.Write32(table + kRevisionSize + 4 * i, fileTraps_[i]);
  files_[table] = host;
  return table;
}

void GuestUefi::ServeFiles() {
  // The platform's file behind the guest's This.
  auto file = [this](Ia32Machine& m) -> EFI_FILE_PROTOCOL* {
    auto it = files_.find(m.Arg(0));
    return it == files_.end() ? nullptr : it->second;
  };
  auto serve = [&](unsigned member, const char* name, auto body) {
    fileTraps_[member] = m_.AddTrap(std::string("File ") + name, [file, body](Ia32Machine& m) -> std::uint64_t {
      EFI_FILE_PROTOCOL* f = file(m);
      return f ? body(m, f) : EFI_INVALID_PARAMETER;
    });
  };
  serve(0, "Open", [this](Ia32Machine& m, EFI_FILE_PROTOCOL* f) -> EFI_STATUS {
    // (This, NewHandle**, FileName, UINT64 OpenMode, UINT64 Attributes)
    const CHAR16* name = Name(m, m.Arg(2));
    if (!name || !m.Host(m.Arg(1), 4)) return EFI_INVALID_PARAMETER;
    EFI_FILE_PROTOCOL* opened = nullptr;
    EFI_STATUS status = f->Open(f, &opened, const_cast<CHAR16*>(name), m.Arg64(3), m.Arg64(5));
    std::uint32_t guest = status == EFI_SUCCESS ? GuestFile(opened) : 0;
    if (status == EFI_SUCCESS && !guest) {
      opened->Close(opened);
      status = EFI_OUT_OF_RESOURCES;
    }
    m.Write32(m.Arg(1), guest);
    return status;
  });
  // Close and Delete end the handle: its guest table is not served again.
  serve(1, "Close", [this](Ia32Machine& m, EFI_FILE_PROTOCOL* f) -> EFI_STATUS {
    files_.erase(m.Arg(0));
    return f->Close(f);
  });
  serve(2, "Delete", [this](Ia32Machine& m, EFI_FILE_PROTOCOL* f) -> EFI_STATUS {
    files_.erase(m.Arg(0));
    return f->Delete(f);
  });
  // (This, UINTN* Size, Buffer): the size a 32-bit cell; GetInfo has the
  // information type first.
  auto transfer = [](bool write) {
    return [write](Ia32Machine& m, EFI_FILE_PROTOCOL* f) -> EFI_STATUS {
      if (!m.Host(m.Arg(1), 4)) return EFI_INVALID_PARAMETER;
      UINTN size = m.Read32(m.Arg(1));
      void* buffer = size ? m.Host(m.Arg(2), std::uint32_t(size)) : m.Host(m.Arg(2), 1);
      if (size && !buffer) return EFI_INVALID_PARAMETER;
      EFI_STATUS status = write ? f->Write(f, &size, buffer) : f->Read(f, &size, buffer);
      m.Write32(m.Arg(1), std::uint32_t(size));
      return status;
    };
  };
  serve(3, "Read", transfer(false));
  serve(4, "Write", transfer(true));
  serve(5, "GetPosition", [](Ia32Machine& m, EFI_FILE_PROTOCOL* f) -> EFI_STATUS {
    auto* position = reinterpret_cast<UINT64*>(m.Host(m.Arg(1), 8));
    return position ? f->GetPosition(f, position) : EFI_INVALID_PARAMETER;
  });
  serve(6, "SetPosition", [](Ia32Machine& m, EFI_FILE_PROTOCOL* f) -> EFI_STATUS { return f->SetPosition(f, m.Arg64(1)); });
  serve(7, "GetInfo", [](Ia32Machine& m, EFI_FILE_PROTOCOL* f) -> EFI_STATUS {
    // (This, InformationType, UINTN* Size, Buffer OPTIONAL while the size is asked)
    auto* type = reinterpret_cast<EFI_GUID*>(m.Host(m.Arg(1), sizeof(EFI_GUID)));
    if (!type || !m.Host(m.Arg(2), 4)) return EFI_INVALID_PARAMETER;
    UINTN size = m.Read32(m.Arg(2));
    void* buffer = m.Arg(3) ? m.Host(m.Arg(3), std::uint32_t(size ? size : 1)) : nullptr;
    if (m.Arg(3) && !buffer) return EFI_INVALID_PARAMETER;
    EFI_STATUS status = f->GetInfo(f, type, &size, buffer);
    m.Write32(m.Arg(2), std::uint32_t(size));
    return status;
  });
  serve(8, "SetInfo", [](Ia32Machine& m, EFI_FILE_PROTOCOL* f) -> EFI_STATUS {
    // (This, InformationType, UINTN Size, Buffer)
    auto* type = reinterpret_cast<EFI_GUID*>(m.Host(m.Arg(1), sizeof(EFI_GUID)));
    std::uint32_t size = m.Arg(2);
    void* buffer = m.Host(m.Arg(3), size ? size : 1);
    if (!type || !buffer) return EFI_INVALID_PARAMETER;
    return f->SetInfo(f, type, size, buffer);
  });
  serve(9, "Flush", [](Ia32Machine&, EFI_FILE_PROTOCOL* f) -> EFI_STATUS { return f->Flush(f); });
}

}  // namespace vboard::emu
