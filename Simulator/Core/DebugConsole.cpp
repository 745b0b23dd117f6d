#include "Core/DebugConsole.h"

#include "Core/IoBus.h"
#include "Core/Platform.h"

namespace vboard {

DebugConsole::DebugConsole(Platform& platform) : platform_(platform) {}

std::uint32_t DebugConsole::PortRead(std::uint16_t port, unsigned) {
  // Reading the data port identifies the debug console, as on common boards.
  return port == kDebugDataPort ? 0xE9 : 0;
}

void DebugConsole::PortWrite(std::uint16_t port, unsigned, std::uint32_t value) {
  const std::string& who = platform_.Bus().CurrentAccessor();
  auto& pending = pending_[who];
  if (port == kDebugLevelPort) {
    if (!pending.text.empty() && pending.level != value) Emit(who, pending);
    pending.level = value;
    return;
  }
  if (port != kDebugDataPort) return;
  char c = static_cast<char>(value & 0xFF);
  if (c == '\n') {
    Emit(who, pending);
  } else if (c != '\r') {
    pending.text.push_back(c);
  }
}

void DebugConsole::Emit(const std::string& image, Pending& pending) {
  DebugLine line{platform_.Time().NowUs(), platform_.Tracer().Boot(), image, pending.level, pending.text};
  if (line.text.rfind("ASSERT ", 0) == 0) lastAssert_[image] = line.text;
  platform_.Tracer().Emit("debug", "line", {{"image", image}, {"level", line.level}, {"text", line.text}});
  lines_.push_back(std::move(line));
  pending.text.clear();
}

void DebugConsole::Flush() {
  for (auto& [image, pending] : pending_) {
    if (!pending.text.empty()) Emit(image, pending);
  }
}

std::string DebugConsole::LastAssertion(const std::string& image) const {
  auto it = lastAssert_.find(image);
  return it == lastAssert_.end() ? std::string() : it->second;
}

std::string DebugConsole::TextOf(const std::string& image) const {
  std::string out;
  for (const auto& line : lines_) {
    if (line.image == image) out += line.text + "\n";
  }
  return out;
}

}  // namespace vboard
