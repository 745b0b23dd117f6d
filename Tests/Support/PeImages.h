// Small PE/COFF and TE images for tests: headers as the public PE/COFF and
// TE formats lay them out, followed by a few body bytes.
#pragma once

#include <Uefi/UefiBaseType.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vboard::test {

struct PeOptions {
  bool dosHeader = true;  // "MZ" with e_lfanew 0x80, else the PE header at 0
  bool plus = false;      // PE32+ (x64) instead of PE32 (IA32)
  std::uint16_t subsystem = 10;
  std::uint64_t imageBase = 0x400000;
};

inline std::vector<std::uint8_t> PeImage(PeOptions o) {
  const std::size_t pe = o.dosHeader ? 0x80 : 0;
  const std::uint16_t optionalSize = o.plus ? 240 : 224;
  std::vector<std::uint8_t> b(pe + 24 + optionalSize + 64, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  if (o.dosHeader) {
    b[0] = 'M';
    b[1] = 'Z';
    put32(0x3C, static_cast<std::uint32_t>(pe));
  }
  std::memcpy(b.data() + pe, "PE\0\0", 4);
  put16(pe + 4, o.plus ? 0x8664 : 0x014C);           // machine
  put16(pe + 4 + 16, optionalSize);                  // size of the optional header
  put16(pe + 4 + 18, 0x0102);                        // characteristics: executable, 32-bit
  const std::size_t opt = pe + 24;
  put16(opt, o.plus ? 0x20B : 0x10B);
  if (o.plus) {
    std::memcpy(b.data() + opt + 24, &o.imageBase, 8);
  } else {
    put32(opt + 28, static_cast<std::uint32_t>(o.imageBase));
  }
  put32(opt + 32, 0x1000);  // section alignment
  put32(opt + 36, 0x200);   // file alignment
  put16(opt + 68, o.subsystem);
  for (std::size_t i = b.size() - 64; i < b.size(); ++i) b[i] = 0xCC;
  return b;
}

// Where the headers of a PeImage end (the optional header's last byte + 1).
inline std::size_t PeHeadersEnd(const std::vector<std::uint8_t>& b) {
  std::uint32_t pe = 0;
  if (b[0] == 'M') std::memcpy(&pe, b.data() + 0x3C, 4);
  std::uint16_t optionalSize;
  std::memcpy(&optionalSize, b.data() + pe + 20, 2);
  return pe + 24 + optionalSize;
}

inline std::vector<std::uint8_t> TeImage(std::uint8_t subsystem, std::uint64_t imageBase, std::uint16_t stripped) {
  std::vector<std::uint8_t> b(40 + 32, 0xCC);
  std::memset(b.data(), 0, 40);
  b[0] = 'V';
  b[1] = 'Z';
  std::uint16_t machine = 0x014C;
  std::memcpy(b.data() + 2, &machine, 2);
  b[5] = subsystem;
  std::memcpy(b.data() + 6, &stripped, 2);
  std::memcpy(b.data() + 16, &imageBase, 8);
  return b;
}

}  // namespace vboard::test
