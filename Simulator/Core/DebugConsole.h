// The debug back end of the platform: images print their debug text to I/O
// port 0x402 after writing the message's level mask to port 0x404. Lines are
// attributed to the writing image, traced, and kept for the debug log.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Core/AddressSpace.h"

namespace vboard {

class Platform;

inline constexpr std::uint16_t kDebugDataPort = 0x402;
inline constexpr std::uint16_t kDebugLevelPort = 0x404;
inline constexpr std::uint32_t kDebugInfo = 0x40;
inline constexpr std::uint32_t kDebugError = 0x80000000;

struct DebugLine {
  std::uint64_t t_us;
  unsigned boot;
  std::string image;
  std::uint32_t level;
  std::string text;
};

class DebugConsole : public PortDevice {
 public:
  explicit DebugConsole(Platform& platform);
  std::uint32_t PortRead(std::uint16_t port, unsigned width) override;
  void PortWrite(std::uint16_t port, unsigned width, std::uint32_t value) override;

  // Complete lines, in order; a partial line is flushed by Flush().
  const std::vector<DebugLine>& Lines() const { return lines_; }
  void Flush();
  // The assertion report an image printed last ("ASSERT file(line): text").
  std::string LastAssertion(const std::string& image) const;
  // All text of one image (lines joined with '\n').
  std::string TextOf(const std::string& image) const;

 private:
  struct Pending {
    std::uint32_t level = kDebugInfo;
    std::string text;
  };
  void Emit(const std::string& image, Pending& pending);

  Platform& platform_;
  std::map<std::string, Pending> pending_;
  std::map<std::string, std::string> lastAssert_;
  std::vector<DebugLine> lines_;
};

}  // namespace vboard
