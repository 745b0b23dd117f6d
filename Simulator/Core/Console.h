// The console: text output captured as UTF-8, text input from keys scripted
// at virtual times, both installed as the system table's console devices.
//
// Output is one 80x25 text mode, drawn on a ConsoleScreen when the board
// gives one. Everything printed is kept as UTF-8 (every
// character but NUL, CR included); each line ended by LF is also traced, with
// CRs dropped and BS taking back the last character. Input keys arrive when
// the clock reaches their time; a ReadKeyStroke that finds none lets up to
// 1 ms of virtual time pass (less when a key is due sooner). Waiting for a
// person is not a livelock: while a key is scheduled the polls go on until it
// arrives; with none scheduled, a wait longer than the platform's input wait
// (PlatformConfig::inputWaitNs) ends the boot as waiting for input.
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

// A screen the console also draws its text on, cell by cell, as the text is
// output (the board's graphics console). Rows and columns are those of the
// console's 80x25 mode; attributes are EFI text attributes.
class ConsoleScreen {
 public:
  virtual ~ConsoleScreen() = default;
  virtual void DrawCell(INT32 column, INT32 row, CHAR16 character, INT32 attribute) = 0;
  // Every row one up; the last row blank in the attribute's background.
  virtual void ScrollUp(INT32 attribute) = 0;
  virtual void Clear(INT32 attribute) = 0;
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
  // Keys not read yet: still to come, or arrived and waiting.
  std::size_t PendingKeys() const;

  // The screen the text is drawn on as well (nullptr: text only).
  void SetScreen(ConsoleScreen* screen);

  // Everything printed so far, UTF-8.
  const std::string& Text() const;
  // Trace the unfinished last line, if any (the board calls this when a
  // boot ends).
  void Flush();

 private:
  friend struct ConsoleThunks;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
