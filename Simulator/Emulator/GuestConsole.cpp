// The system table's text consoles for guest images: 32-bit tables whose
// members call the platform's console devices (ConIn, ConOut, StdErr), found
// at each call, since the board installs its console after the emulator's
// tables are laid out (a PEI module may have run first). The output mode
// record and the input's key event cross as they are: the mode's fields are
// 32 bits in both widths, the event is a handle.
#include <Uefi/Protocol/SimpleTextIn.h>
#include <Uefi/Protocol/SimpleTextOut.h>

#include <cstring>
#include <stdexcept>

#include "Core/Platform.h"
#include "Emulator/GuestUefi.h"

namespace vboard::emu {
namespace {

constexpr unsigned kOutMembers = 9;  // then the Mode pointer
constexpr std::uint32_t kOutMode = 4 * kOutMembers, kOutSize = kOutMode + 4;
constexpr std::uint32_t kInReset = 0, kInReadKey = 4, kInWaitForKey = 8, kInSize = 12;

// The longest string an OutputString or TestString is read for.
constexpr std::uint32_t kMaxStringChars = 64 * 1024;

const CHAR16* String(Ia32Machine& m, std::uint32_t at) {
  for (std::uint32_t length = 0; length < kMaxStringChars && m.Host(at, 2 * (length + 1)); ++length) {
    CHAR16 c;
    std::memcpy(&c, m.Host(at + 2 * length, 2), 2);
    if (c == 0) return reinterpret_cast<const CHAR16*>(m.Host(at, 2));
  }
  return nullptr;
}

}  // namespace

void GuestUefi::ServeTextConsoles() {
  for (int which = 0; which < 2; ++which) {
    bool err = which == 1;
    std::uint32_t table = m_.AllocateGuest(kOutSize);
    if (!table) throw std::runtime_error("no guest RAM for the text consoles");
    // The device as the guest's This names it: the platform's at this call.
    auto device = [err](Ia32Machine& m) {
      EFI_SYSTEM_TABLE* st = m.Board().SystemTable();
      return err ? st->StdErr : st->ConOut;
    };
    auto serve = [&](unsigned member, std::string name, Ia32Machine::Service service) {
      m_.Write32(table + 4 * member, m_.AddTrap((err ? "StdErr " : "ConOut ") + name, std::move(service)));
    };
    auto call = [this, device](auto invoke) {
      return [this, device, invoke](Ia32Machine& m) -> std::uint64_t {
        EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = device(m);
        if (!out) return EFI_NOT_READY;
        EFI_STATUS status = invoke(m, out);
        SyncTextConsoles();
        return status;
      };
    };
    serve(0, "Reset", call([](Ia32Machine& m, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) {
      return out->Reset(out, BOOLEAN(m.Arg(1) & 0xFF));
    }));
    auto text = [](bool test) {
      return [test](Ia32Machine& m, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) -> EFI_STATUS {
        const CHAR16* string = String(m, m.Arg(1));
        if (!string) return EFI_INVALID_PARAMETER;
        return test ? out->TestString(out, const_cast<CHAR16*>(string)) : out->OutputString(out, const_cast<CHAR16*>(string));
      };
    };
    serve(1, "OutputString", call(text(false)));
    serve(2, "TestString", call(text(true)));
    serve(3, "QueryMode", call([](Ia32Machine& m, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) -> EFI_STATUS {
      // (This, Mode, UINTN* Columns, UINTN* Rows): 32-bit cells in the guest.
      if (!m.Host(m.Arg(2), 4) || !m.Host(m.Arg(3), 4)) return EFI_INVALID_PARAMETER;
      UINTN columns = 0, rows = 0;
      EFI_STATUS status = out->QueryMode(out, m.Arg(1), &columns, &rows);
      if (status == EFI_SUCCESS) m.Write32(m.Arg(2), std::uint32_t(columns)), m.Write32(m.Arg(3), std::uint32_t(rows));
      return status;
    }));
    serve(4, "SetMode", call([](Ia32Machine& m, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) { return out->SetMode(out, m.Arg(1)); }));
    serve(5, "SetAttribute",
          call([](Ia32Machine& m, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) { return out->SetAttribute(out, m.Arg(1)); }));
    serve(6, "ClearScreen", call([](Ia32Machine&, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) { return out->ClearScreen(out); }));
    serve(7, "SetCursorPosition", call([](Ia32Machine& m, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) {
      return out->SetCursorPosition(out, m.Arg(1), m.Arg(2));
    }));
    serve(8, "EnableCursor", call([](Ia32Machine& m, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) {
      return out->EnableCursor(out, BOOLEAN(m.Arg(1) & 0xFF));
    }));
    (err ? stdErr_ : conOut_) = table;
  }

  conIn_ = m_.AllocateGuest(kInSize);
  if (!conIn_) throw std::runtime_error("no guest RAM for the text consoles");
  auto input = [](Ia32Machine& m) { return m.Board().SystemTable()->ConIn; };
  m_.Write32(conIn_ + kInReset, m_.AddTrap("ConIn Reset", [input](Ia32Machine& m) -> std::uint64_t {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = input(m);
    return in ? in->Reset(in, BOOLEAN(m.Arg(1) & 0xFF)) : EFI_NOT_READY;
  }));
  m_.Write32(conIn_ + kInReadKey, m_.AddTrap("ConIn ReadKeyStroke", [input](Ia32Machine& m) -> std::uint64_t {
    // (This, EFI_INPUT_KEY* Key): the key's two 16-bit fields are the same in both widths.
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = input(m);
    auto* key = reinterpret_cast<EFI_INPUT_KEY*>(m.Host(m.Arg(1), sizeof(EFI_INPUT_KEY)));
    if (!in) return EFI_NOT_READY;
    return key ? in->ReadKeyStroke(in, key) : EFI_INVALID_PARAMETER;
  }));
  SyncTextConsoles();
}

void GuestUefi::SyncTextConsoles() {
  EFI_SYSTEM_TABLE* st = m_.Board().SystemTable();
  // The output's mode record: the platform's own where the guest can address
  // it, else a copy refreshed after each call.
  for (auto [table, out] : {std::pair{conOut_, st->ConOut}, std::pair{stdErr_, st->StdErr}}) {
    if (!table || !out || !out->Mode) continue;
    std::uint32_t mode = m_.GuestOf(out->Mode);
    if (!mode) {
      std::uint32_t& copy = table == conOut_ ? conOutMode_ : stdErrMode_;
      if (!copy) copy = m_.AllocateGuest(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE));
      if (copy) std::memcpy(m_.Host(copy, sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE)), out->Mode, sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE));
      mode = copy;
    }
    m_.Write32(table + kOutMode, mode);
  }
  if (conIn_ && st->ConIn && st->ConIn->WaitForKey) m_.Write32(conIn_ + kInWaitForKey, m_.GuestHandle(st->ConIn->WaitForKey));
}

}  // namespace vboard::emu
