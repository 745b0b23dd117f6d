// The platform console: the system table's text output and text input.
#include "Core/Console.h"

#include <algorithm>
#include <deque>
#include <map>

#include "Core/BootEnd.h"
#include "Core/Events.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/Trace.h"
#include "Core/Variables.h"

namespace vboard {

namespace {
const EFI_GUID kTextOutGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
const EFI_GUID kTextInGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;

constexpr INT32 kColumns = 80;
constexpr INT32 kRows = 25;
constexpr INT32 kDefaultAttribute = 0x07;  // light grey on black
constexpr UINTN kAttributeMask = 0x7F;     // foreground 0-3, background 4-6
constexpr std::uint64_t kPollStepNs = 1'000'000;
// Empty polls further apart than this are separate looks, not one wait.
constexpr std::uint64_t kWaitGapNs = 1'000'000'000;

bool IsSurrogate(CHAR16 c) { return c >= 0xD800 && c <= 0xDFFF; }
}  // namespace

struct Console::Impl {
  explicit Impl(Platform& p) : platform(p) {}

  struct Scheduled {
    std::uint64_t atNs = 0;
    std::uint64_t clockId = 0;
    ScriptedKey key;
  };

  Platform& platform;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_MODE* mode = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = nullptr;
  EFI_HANDLE outHandle = nullptr;
  EFI_HANDLE inHandle = nullptr;

  ConsoleScreen* screen = nullptr;
  std::string text;
  std::u16string line;  // the line being printed

  std::uint64_t nextSeq = 1;
  std::map<std::uint64_t, Scheduled> scheduled;  // by sequence number
  std::deque<ScriptedKey> arrived;

  // The wait for a key: since when the firmware has found none, and when it
  // last looked. Polls further apart than kWaitGapNs start a new wait.
  bool waiting = false;
  std::uint64_t waitSinceNs = 0;
  std::uint64_t lastEmptyPollNs = 0;

  // ---- output ----
  void EmitLine() {
    platform.Tracer().Emit("console", "line", {{"text", ToUtf8(line)}});
    line.clear();
  }

  void NewRow() {
    if (mode->CursorRow < kRows - 1) {
      ++mode->CursorRow;
    } else if (screen) {
      screen->ScrollUp(mode->Attribute);  // the last row scrolls
    }
  }

  EFI_STATUS OutputString(const CHAR16* string) {
    if (!string) return EFI_INVALID_PARAMETER;
    std::u16string s(string);
    bool unknownGlyph = std::any_of(s.begin(), s.end(), IsSurrogate);
    text += ToUtf8(s);
    for (CHAR16 c : s) {
      switch (c) {
        case u'\n':
          EmitLine();
          NewRow();
          break;
        case u'\r':
          mode->CursorColumn = 0;
          break;
        case u'\b':
          if (mode->CursorColumn > 0) {
            --mode->CursorColumn;
            if (screen) screen->DrawCell(mode->CursorColumn, mode->CursorRow, u' ', mode->Attribute);
          }
          if (!line.empty()) line.pop_back();
          break;
        default:
          if (screen) screen->DrawCell(mode->CursorColumn, mode->CursorRow, c, mode->Attribute);
          line.push_back(c);
          if (++mode->CursorColumn == kColumns) {
            mode->CursorColumn = 0;
            NewRow();
          }
          break;
      }
    }
    // Output is not polling: a loop that prints is not stuck.
    platform.Bus().NoteProgress();
    return unknownGlyph ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
  }

  void ClearScreen() {
    if (!line.empty()) EmitLine();
    mode->CursorColumn = 0;
    mode->CursorRow = 0;
    if (screen) screen->Clear(mode->Attribute);
    platform.Tracer().Emit("console", "clear");
  }

  // ---- input ----
  void Arrive(std::uint64_t seq) {
    auto it = scheduled.find(seq);
    if (it == scheduled.end()) return;
    ScriptedKey key = it->second.key;
    scheduled.erase(it);
    arrived.push_back(key);
    platform.Tracer().Emit("console", "key", {{"scan", key.scanCode}, {"char", key.unicodeChar}});
    platform.Bus().NoteProgress();
  }

  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY* key, const std::string& who) {
    if (!key) return EFI_INVALID_PARAMETER;
    if (!arrived.empty()) {
      ScriptedKey k = arrived.front();
      arrived.pop_front();
      key->ScanCode = k.scanCode;
      key->UnicodeChar = k.unicodeChar;
      platform.Tracer().Emit("console", "read", {{"scan", k.scanCode}, {"char", k.unicodeChar}, {"who", who}});
      platform.Bus().NoteProgress();
      waiting = false;
      return EFI_SUCCESS;
    }
    // Nothing yet: a poll takes time, up to the next key that is due.
    auto& clock = platform.Time();
    std::uint64_t now = clock.NowNs();
    if (!waiting || now - lastEmptyPollNs > kWaitGapNs) waitSinceNs = now;
    waiting = true;
    std::uint64_t target = now + kPollStepNs;
    for (const auto& [seq, s] : scheduled) target = std::min(target, std::max(s.atNs, now));
    clock.Advance(target - now);
    now = clock.NowNs();
    lastEmptyPollNs = now;
    // Waiting for a person is no livelock: a key that is scheduled comes when
    // its time does; with none scheduled the boot ends as waiting for input
    // once the board's patience is spent.
    platform.Bus().NoteProgress();
    if (scheduled.empty() && now - waitSinceNs >= platform.Config().inputWaitNs) {
      EndBoot(EndKind::WaitsForInput,
              who + " polls ReadKeyStroke for a key; none is scheduled and none came in " +
                  std::to_string((now - waitSinceNs) / 1'000'000) + " ms",
              who);
    }
    return EFI_NOT_READY;
  }

  void ResetInput() {
    platform.Tracer().Emit("console", "reset", {{"discarded", arrived.size()}});
    arrived.clear();
  }
};

// ---------------------------------------------------------------- thunks

struct ConsoleThunks {
  static Console::Impl& Con() { return *Platform::Current().Con().impl_; }
};

namespace {
auto& Con() { return ConsoleThunks::Con(); }

EFI_STATUS EFIAPI TextResetThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
  auto& c = Con();
  c.mode->Mode = 0;
  c.mode->Attribute = kDefaultAttribute;
  c.mode->CursorVisible = TRUE;
  c.ClearScreen();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputStringThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16* string) {
  return Con().OutputString(string);
}

EFI_STATUS EFIAPI TestStringThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16* string) {
  if (!string) return EFI_INVALID_PARAMETER;
  // Every UCS-2 character can be shown; surrogates are not UCS-2.
  for (const CHAR16* p = string; *p; ++p) {
    if (IsSurrogate(*p)) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryModeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode, UINTN* columns, UINTN* rows) {
  if (mode != 0) return EFI_UNSUPPORTED;
  if (!columns || !rows) return EFI_INVALID_PARAMETER;
  *columns = kColumns;
  *rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetModeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode) {
  if (mode != 0) return EFI_UNSUPPORTED;
  auto& c = Con();
  c.mode->Mode = 0;
  c.ClearScreen();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttributeThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN attribute) {
  if (attribute & ~kAttributeMask) return EFI_UNSUPPORTED;
  Con().mode->Attribute = static_cast<INT32>(attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreenThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
  Con().ClearScreen();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPositionThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN column, UINTN row) {
  if (column >= static_cast<UINTN>(kColumns) || row >= static_cast<UINTN>(kRows)) return EFI_UNSUPPORTED;
  auto& c = Con();
  c.mode->CursorColumn = static_cast<INT32>(column);
  c.mode->CursorRow = static_cast<INT32>(row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursorThunk(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN visible) {
  Con().mode->CursorVisible = visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InputResetThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) {
  Con().ResetInput();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadKeyStrokeThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key) {
  return Con().ReadKeyStroke(key, VBOARD_CALLER());
}

// WaitForKey is a wait event: whoever waits for or checks it runs this,
// which signals it once a key is there.
VOID EFIAPI WaitForKeyNotify(EFI_EVENT event, VOID*) {
  if (!Con().arrived.empty()) Platform::Current().Events().SignalEvent(event);
}
}  // namespace

// ---------------------------------------------------------------- console

Console::Console(Platform& platform) : impl_(std::make_unique<Impl>(platform)), platform_(platform) {}

Console::~Console() {
  for (const auto& [seq, s] : impl_->scheduled) platform_.Time().Cancel(s.clockId);
}

void Console::Install(EFI_SYSTEM_TABLE& st) {
  auto& c = *impl_;
  if (!c.out) {
    c.mode = platform_.New<EFI_SIMPLE_TEXT_OUTPUT_MODE>();
    c.mode->MaxMode = 1;
    c.mode->Mode = 0;
    c.mode->Attribute = kDefaultAttribute;
    c.mode->CursorVisible = TRUE;

    c.out = platform_.New<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>();
    c.out->Reset = TextResetThunk;
    c.out->OutputString = OutputStringThunk;
    c.out->TestString = TestStringThunk;
    c.out->QueryMode = QueryModeThunk;
    c.out->SetMode = SetModeThunk;
    c.out->SetAttribute = SetAttributeThunk;
    c.out->ClearScreen = ClearScreenThunk;
    c.out->SetCursorPosition = SetCursorPositionThunk;
    c.out->EnableCursor = EnableCursorThunk;
    c.out->Mode = c.mode;

    c.in = platform_.New<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>();
    c.in->Reset = InputResetThunk;
    c.in->ReadKeyStroke = ReadKeyStrokeThunk;
    EFI_STATUS status = platform_.Events().CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, nullptr, nullptr,
                                                       &c.in->WaitForKey, false, "console");
    if (EFI_ERROR(status)) platform_.ReportFault("console", "creating the wait-for-key event failed");

    auto& protocols = platform_.Protocols();
    status = protocols.InstallProtocolInterface(&c.outHandle, &kTextOutGuid, c.out);
    if (!EFI_ERROR(status)) status = protocols.InstallProtocolInterface(&c.inHandle, &kTextInGuid, c.in);
    if (EFI_ERROR(status)) platform_.ReportFault("console", "installing the console protocols failed");
    platform_.Tracer().Emit("console", "install", {{"status", status}});
  }
  st.ConsoleInHandle = c.inHandle;
  st.ConIn = c.in;
  st.ConsoleOutHandle = c.outHandle;
  st.ConOut = c.out;
  st.StandardErrorHandle = c.outHandle;
  st.StdErr = c.out;
  platform_.ResealSystemTable();
}

void Console::ScheduleKey(ScriptedKey key) {
  auto& c = *impl_;
  std::uint64_t seq = c.nextSeq++;
  Impl::Scheduled s;
  s.atNs = key.atUs * 1000;
  s.key = key;
  Impl* impl = impl_.get();
  s.clockId = platform_.Time().At(s.atNs, [impl, seq] { impl->Arrive(seq); });
  c.scheduled.emplace(seq, s);
}

std::size_t Console::PendingKeys() const { return impl_->scheduled.size() + impl_->arrived.size(); }

void Console::SetScreen(ConsoleScreen* screen) { impl_->screen = screen; }

const std::string& Console::Text() const { return impl_->text; }

void Console::Flush() {
  if (!impl_->line.empty()) impl_->EmitLine();
}

}  // namespace vboard
