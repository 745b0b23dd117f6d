#include "Core/BootEnd.h"

namespace vboard {

const char* ToString(EndKind kind) {
  switch (kind) {
    case EndKind::Handoff: return "handoff";
    case EndKind::Reset: return "reset";
    case EndKind::Halt: return "halt";
    case EndKind::Hang: return "hang";
    case EndKind::WaitsForInput: return "waits-for-input";
  }
  return "?";
}

void EndBoot(EndKind kind, std::string text, std::string requester, std::string resetType) {
  throw BootEnded{kind, std::move(text), std::move(resetType), std::move(requester)};
}

}  // namespace vboard
