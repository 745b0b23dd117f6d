// A board stopped after DXE dispatch, so a test can drive the firmware's
// protocols and watch the devices: mailbox commands, flash contents.
#pragma once

#include <memory>
#include <vector>

#include "Board/Board.h"
#include "Board/Files/Presets.h"
#include "Core/Events.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"

namespace vboard::test {

struct SpiCommand {
  std::uint8_t sub;
  std::uint32_t source, destination, length;
  std::uint32_t status;
};

class BoardRig {
 public:
  // The stock board with these DXE images and no PEI module (and the given
  // changes), powered on and dispatched.
  explicit BoardRig(std::vector<std::string> dxe, void (*adjust)(BoardConfig&) = nullptr);
  explicit BoardRig(BoardConfig config);

  Board& board() { return *board_; }
  Platform& platform() { return *board_->LastPlatform(); }
  template <typename T> T* Protocol(const EFI_GUID& guid) {
    return static_cast<T*>(platform().Protocols().Find(guid));
  }
  // A firmware pointer to the NVRAM memory copy plus `offset`.
  std::uintptr_t NvAddress(std::uint64_t offset);

  // Mailbox traffic from now on.
  void Mark() { mark_ = board_->Controller().Commands().size(); }
  std::vector<SpiCommand> SpiSince() const;
  std::size_t CommandsSince() const { return board_->Controller().Commands().size() - mark_; }

 private:
  std::unique_ptr<Board> board_;
  std::size_t mark_ = 0;
};

BoardConfig StockWith(std::vector<std::string> dxe);

}  // namespace vboard::test
