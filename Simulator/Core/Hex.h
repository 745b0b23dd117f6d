// Numbers in messages: 0x followed by upper-case hex digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vboard {

inline std::string Hex(std::uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
  return buf;
}

// All ones in the low `width` bytes.
inline std::uint64_t WidthMask(unsigned width) { return width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1); }

}  // namespace vboard
