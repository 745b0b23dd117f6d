#include "Core/GuidText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vboard {

bool operator==(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool operator<(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) < 0; }

std::string GuidToString(const EFI_GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::optional<EFI_GUID> GuidFromString(const std::string& text) {
  std::string s = text;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  std::string hex;
  for (char c : s) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(c);
  }
  auto byte = [&](int i) { return static_cast<UINT8>(std::stoul(hex.substr(i * 2, 2), nullptr, 16)); };
  EFI_GUID g{};
  g.Data1 = static_cast<UINT32>(std::stoul(hex.substr(0, 8), nullptr, 16));
  g.Data2 = static_cast<UINT16>(std::stoul(hex.substr(8, 4), nullptr, 16));
  g.Data3 = static_cast<UINT16>(std::stoul(hex.substr(12, 4), nullptr, 16));
  for (int i = 0; i < 8; ++i) g.Data4[i] = byte(8 + i);
  return g;
}

}  // namespace vboard
