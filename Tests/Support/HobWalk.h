// Walks a HOB list the way a DXE consumer does, but bounded: every HOB must
// have a nonzero length that is a multiple of 8, and the end-of-list HOB
// must come before `limit` bytes. Failures are recorded as test failures.
#pragma once

#include <gtest/gtest.h>

#include <Pi/PiHob.h>

#include <cstdint>
#include <vector>

namespace vboard::test {

inline std::vector<EFI_HOB_GENERIC_HEADER*> WalkHobs(void* start, std::size_t limit) {
  std::vector<EFI_HOB_GENERIC_HEADER*> hobs;
  auto* p = static_cast<std::uint8_t*>(start);
  std::size_t offset = 0;
  while (offset + sizeof(EFI_HOB_GENERIC_HEADER) <= limit) {
    auto* hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(p + offset);
    hobs.push_back(hob);
    if (hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      EXPECT_EQ(hob->HobLength, sizeof(EFI_HOB_GENERIC_HEADER));
      return hobs;
    }
    if (hob->HobLength == 0 || hob->HobLength % 8 != 0) {
      ADD_FAILURE() << "HOB " << hobs.size() - 1 << " (type " << hob->HobType << ") has length " << hob->HobLength;
      return hobs;
    }
    offset += hob->HobLength;
  }
  ADD_FAILURE() << "no end-of-list HOB within " << limit << " bytes";
  return hobs;
}

}  // namespace vboard::test
