// CRC-8/SMBus (polynomial 0x07, initial value 0) from a table built out of
// the polynomial, so the tests check the updater's PEC with code of their own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vboard::test {

inline std::uint8_t SmbusCrc8(const std::vector<std::uint8_t>& bytes) {
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 0x80) ? ((c << 1) ^ 0x107) : (c << 1);
      t[i] = static_cast<std::uint8_t>(c);
    }
    return t;
  }();
  std::uint8_t crc = 0;
  for (auto b : bytes) crc = table[crc ^ b];
  return crc;
}

}  // namespace vboard::test
