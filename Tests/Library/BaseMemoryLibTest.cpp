// The memory library: CopyMem over overlapping buffers in both directions,
// the element fills, comparison order, scanning and the GUID helpers.
#include <gtest/gtest.h>

#include <Library/BaseMemoryLib.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

std::vector<UINT8> Sequence(std::size_t n) {
  std::vector<UINT8> v(n);
  std::iota(v.begin(), v.end(), static_cast<UINT8>(1));
  return v;
}

TEST(CopyMem, OverlapInBothDirectionsKeepsEverySourceByte) {
  struct Case {
    std::size_t destination, source, length;
  };
  // Destination above the source (a naive forward copy smears the first
  // bytes), below it (a naive backward copy smears the last), adjacent, and
  // the same buffer.
  for (const auto& c : {Case{3, 0, 10}, Case{0, 3, 10}, Case{1, 0, 15}, Case{0, 1, 15}, Case{8, 0, 8}, Case{2, 2, 6}}) {
    SCOPED_TRACE(testing::Message() << "dest " << c.destination << " src " << c.source << " len " << c.length);
    auto buffer = Sequence(16);
    auto expected = buffer;
    std::vector<UINT8> copy(expected.begin() + c.source, expected.begin() + c.source + c.length);
    std::copy(copy.begin(), copy.end(), expected.begin() + c.destination);
    EXPECT_EQ(CopyMem(buffer.data() + c.destination, buffer.data() + c.source, c.length), buffer.data() + c.destination);
    EXPECT_EQ(buffer, expected);
  }
}

// Copies and fills move words between unaligned ends: every alignment of
// both sides, lengths around the word size, overlapping or not, must give
// exactly what memmove and memset give, and touch nothing outside.
TEST(CopyMem, EveryAlignmentAndLengthMatchesMemmove) {
  for (std::size_t destination = 0; destination < 2 * sizeof(UINTN); destination++) {
    for (std::size_t source = 0; source < 2 * sizeof(UINTN); source++) {
      for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 40u}) {
        SCOPED_TRACE(testing::Message() << "dest " << destination << " src " << source << " len " << length);
        auto same = Sequence(64), expected = same;
        std::memmove(expected.data() + destination, expected.data() + source, length);
        CopyMem(same.data() + destination, same.data() + source, length);
        ASSERT_EQ(same, expected);
        auto from = Sequence(64);
        std::vector<UINT8> to(64, 0xEE), wanted(64, 0xEE);
        std::memcpy(wanted.data() + destination, from.data() + source, length);
        CopyMem(to.data() + destination, from.data() + source, length);
        ASSERT_EQ(to, wanted);
      }
    }
    for (std::size_t length : {1u, 8u, 15u, 16u, 17u, 40u}) {
      std::vector<UINT8> filled(64, 0xEE), wanted(64, 0xEE);
      std::memset(wanted.data() + destination, 0xA5, length);
      SetMem(filled.data() + destination, length, 0xA5);
      ASSERT_EQ(filled, wanted) << "fill at " << destination << " of " << length;
    }
  }
}

TEST(CopyMem, ZeroLengthTouchesNothing) {
  auto buffer = Sequence(4);
  CopyMem(buffer.data(), nullptr, 0);
  SetMem(nullptr, 0, 0xFF);
  EXPECT_EQ(buffer, Sequence(4));
}

TEST(SetMem, FillsWholeElementsOnly) {
  std::vector<UINT8> buffer(12, 0xEE);
  SetMem16(buffer.data() + 1, 5, 0xA1B2);  // two elements at an odd address; the fifth byte stays
  EXPECT_EQ(buffer, (std::vector<UINT8>{0xEE, 0xB2, 0xA1, 0xB2, 0xA1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  SetMem32(buffer.data() + 2, 9, 0x11223344);
  EXPECT_EQ(buffer, (std::vector<UINT8>{0xEE, 0xB2, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE}));
  ZeroMem(buffer.data() + 10, 2);
  SetMem(buffer.data(), 1, 0x5A);
  EXPECT_EQ(buffer.front(), 0x5A);
  EXPECT_EQ(buffer[10], 0);
  EXPECT_EQ(buffer[11], 0);
}

// Every start (aligned to 8, to 4 only, unaligned) and length: whole values
// little-endian from the start, a partial one at the end left, nothing
// outside touched.
TEST(SetMem32, FillsTheSameWordsWhateverTheAlignment) {
  alignas(16) UINT8 buffer[48];
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t length = 0; length < 30; ++length) {
      std::fill(std::begin(buffer), std::end(buffer), 0xEE);
      SetMem32(buffer + start, length, 0x11223344);
      std::vector<UINT8> wanted(48, 0xEE);
      for (std::size_t i = 0; i < length / 4 * 4; ++i) wanted[start + i] = static_cast<UINT8>(0x11223344u >> (8 * (i % 4)));
      ASSERT_EQ(std::vector<UINT8>(std::begin(buffer), std::end(buffer)), wanted) << "start " << start << ", length " << length;
    }
  }
}

TEST(CompareMem, OrderIsByFirstDifferingUnsignedByte) {
  const UINT8 a[] = {1, 2, 0x80, 4};
  const UINT8 b[] = {1, 2, 0x10, 9};
  EXPECT_EQ(CompareMem(a, b, 2), 0);
  EXPECT_GT(CompareMem(a, b, 4), 0);
  EXPECT_LT(CompareMem(b, a, 4), 0);
  EXPECT_EQ(CompareMem(a, b, 0), 0);
}

TEST(ScanMem8, FindsTheFirstMatchWithinLength) {
  const UINT8 bytes[] = {5, 7, 9, 7};
  EXPECT_EQ(ScanMem8(bytes, 4, 7), &bytes[1]);
  EXPECT_EQ(ScanMem8(bytes, 1, 7), nullptr);
  EXPECT_EQ(ScanMem8(bytes, 4, 8), nullptr);
}

TEST(Guid, CopyCompareAndZeroTestAtUnalignedAddresses) {
  const EFI_GUID guid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
  alignas(8) UINT8 storage[40] = {};
  auto* copy = reinterpret_cast<GUID*>(storage + 1);
  auto* zero = reinterpret_cast<GUID*>(storage + 21);
  EXPECT_EQ(CopyGuid(copy, &guid), copy);
  EXPECT_TRUE(CompareGuid(copy, &guid));
  EXPECT_TRUE(IsZeroGuid(zero));
  EXPECT_FALSE(IsZeroGuid(copy));
  storage[16] ^= 1;  // last byte of the copy
  EXPECT_FALSE(CompareGuid(copy, &guid));
}

}  // namespace
