// How a simulated boot ends. Calls that never return on hardware (a reset, an
// assertion halt, an endless wait) throw BootEnded; the board catches it at the
// top of the boot, so the process and every simulator object survive.
#pragma once

#include <cstdint>
#include <string>

namespace vboard {

// WaitsForInput: firmware polled the console for a key that nobody will press
// (none scheduled) for longer than the board waits for a person.
enum class EndKind { Handoff, Reset, Halt, Hang, WaitsForInput };

const char* ToString(EndKind kind);

struct BootEnded {
  EndKind kind = EndKind::Handoff;
  std::string text;        // halt, hang or input-wait description
  std::string resetType;   // "cold", "warm", "shutdown", "platform" (resets only)
  std::string requester;   // image or device that ended the boot
};

[[noreturn]] void EndBoot(EndKind kind, std::string text, std::string requester = {}, std::string resetType = {});

}  // namespace vboard
