#include "Devices/HdmiSink.h"

namespace vboard {

void HdmiSink::Receive(const Signal& signal) {
  // An unplugged port drives nobody: the signal goes nowhere.
  if (!plugged_) return;
  current_ = signal.active ? signal : Signal{};
  history_.push_back(current_);
}

}  // namespace vboard
