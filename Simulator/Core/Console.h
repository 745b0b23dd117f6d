// The console: text output captured as UTF-8, text input from keys scripted
// at virtual times, both installed as the system table's console devices.
#pragma once

#include <Uefi/Uefi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

class Platform;

struct ScriptedKey {
  std::uint64_t atUs = 0;  // virtual time at which the key is pressed
  UINT16 scanCode = 0;
  CHAR16 unicodeChar = 0;
};

class Console {
 public:
  explicit Console(Platform& platform);
  ~Console();

  // Create the protocol instances, install them on console handles and set
  // the system table's ConIn/ConOut/StdErr.
  void Install(EFI_SYSTEM_TABLE& st);

  // Keys: delivered once the clock reaches their time.
  void ScheduleKey(ScriptedKey key);
  std::size_t PendingKeys() const;

  // Everything printed so far, UTF-8.
  const std::string& Text() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
