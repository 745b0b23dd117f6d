// The base library: bounded string copies and their status codes, string
// comparison and conversion, number parsing, unaligned access and the
// 64-bit arithmetic that replaces the compiler's helpers on the target.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

enum class Op { Cpy, Ncpy, Cat };

struct CopyCase {
  const char* name;
  Op op;
  UINTN destMax;
  std::string initial;  // destination before the call
  std::string source;
  UINTN length;         // StrnCpyS only
  RETURN_STATUS status;
  std::string result;   // destination after the call (initial on errors)
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

// One table for both character types: the UCS-2 and ASCII functions must
// agree on every case.
const CopyCase kCopyCases[] = {
    {"CopyFits", Op::Cpy, 6, "", "hello", 0, RETURN_SUCCESS, "hello"},
    {"CopyNoRoomForTerminator", Op::Cpy, 5, "old", "hello", 0, RETURN_BUFFER_TOO_SMALL, "old"},
    {"CopyEmpty", Op::Cpy, 1, "", "", 0, RETURN_SUCCESS, ""},
    {"CopyZeroDestMax", Op::Cpy, 0, "old", "a", 0, RETURN_INVALID_PARAMETER, "old"},
    {"CopyHugeDestMax", Op::Cpy, BASE_LIB_MAX_STRING_CHARS + 1, "old", "a", 0, RETURN_INVALID_PARAMETER, "old"},
    {"NcopyPrefix", Op::Ncpy, 4, "", "hello", 3, RETURN_SUCCESS, "hel"},
    {"NcopyShortSource", Op::Ncpy, 8, "", "hi", 5, RETURN_SUCCESS, "hi"},
    {"NcopyZeroLength", Op::Ncpy, 4, "old", "hello", 0, RETURN_SUCCESS, ""},
    {"NcopyLengthFillsDest", Op::Ncpy, 5, "old", "hello", 5, RETURN_BUFFER_TOO_SMALL, "old"},
    {"NcopyLongSource", Op::Ncpy, 5, "old", "hello world", 20, RETURN_BUFFER_TOO_SMALL, "old"},
    {"CatFits", Op::Cat, 5, "ab", "cd", 0, RETURN_SUCCESS, "abcd"},
    {"CatNoRoom", Op::Cat, 4, "ab", "cd", 0, RETURN_BUFFER_TOO_SMALL, "ab"},
    {"CatUnterminatedDest", Op::Cat, 2, "abc", "d", 0, RETURN_BAD_BUFFER_SIZE, "abc"},
};

template <typename CharT>
std::vector<CharT> Widen(const std::string& s, std::size_t size) {
  std::vector<CharT> out(size, static_cast<CharT>('#'));
  for (std::size_t i = 0; i < s.size() && i < size; ++i) out[i] = static_cast<CharT>(static_cast<unsigned char>(s[i]));
  if (s.size() < size) out[s.size()] = 0;
  return out;
}

template <typename CharT>
std::string Narrow(const CharT* s) {
  std::string out;
  while (*s) out.push_back(static_cast<char>(*s++));
  return out;
}

RETURN_STATUS Run(Op op, CHAR16* d, UINTN max, const CHAR16* s, UINTN length) {
  switch (op) {
    case Op::Cpy: return StrCpyS(d, max, s);
    case Op::Ncpy: return StrnCpyS(d, max, s, length);
    case Op::Cat: return StrCatS(d, max, s);
  }
  return RETURN_ABORTED;
}

RETURN_STATUS Run(Op op, CHAR8* d, UINTN max, const CHAR8* s, UINTN length) {
  switch (op) {
    case Op::Cpy: return AsciiStrCpyS(d, max, s);
    case Op::Ncpy: return AsciiStrnCpyS(d, max, s, length);
    case Op::Cat: return AsciiStrCatS(d, max, s);
  }
  return RETURN_ABORTED;
}

template <typename CharT>
void CheckCopyCase(const CopyCase& c) {
  // The destination is exactly DestMax characters (plus room for the
  // unchanged initial text), so a write past DestMax shows under the
  // sanitizers and in the guard characters.
  std::size_t size = std::max<std::size_t>({c.destMax, c.initial.size() + 1, 1});
  if (c.destMax > BASE_LIB_MAX_STRING_CHARS) size = c.initial.size() + 1;
  auto dest = Widen<CharT>(c.initial, size);
  auto source = Widen<CharT>(c.source, c.source.size() + 1);
  EXPECT_EQ(Run(c.op, dest.data(), c.destMax, source.data(), c.length), c.status);
  EXPECT_EQ(Narrow(dest.data()), c.result);
}

class SafeCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(SafeCopy, Ucs2) { CheckCopyCase<CHAR16>(GetParam()); }
TEST_P(SafeCopy, Ascii) { CheckCopyCase<CHAR8>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, SafeCopy, testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SafeCopy, NullArgumentsAndOverlapAreRefused) {
  CHAR16 wide[8] = u"abc";
  CHAR8 narrow[8] = "abc";
  EXPECT_EQ(StrCpyS(nullptr, 8, u"x"), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrCpyS(wide, 8, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrCatS(narrow, 8, nullptr), RETURN_INVALID_PARAMETER);
  // Source inside the destination, either way round.
  EXPECT_EQ(StrCpyS(wide + 1, 7, wide), RETURN_ACCESS_DENIED);
  EXPECT_EQ(AsciiStrCpyS(narrow, 8, narrow + 1), RETURN_ACCESS_DENIED);
  EXPECT_EQ(AsciiStrCatS(narrow, 8, narrow), RETURN_ACCESS_DENIED);
  EXPECT_EQ(Narrow(wide), "abc");
  EXPECT_EQ(Narrow(narrow), "abc");
}

TEST(Strings, LengthSizeAndCompare) {
  EXPECT_EQ(StrLen(u"abc"), 3u);
  EXPECT_EQ(StrSize(u"abc"), 8u);
  EXPECT_EQ(StrSize(nullptr), 0u);
  EXPECT_EQ(AsciiStrSize("abc"), 4u);
  EXPECT_EQ(StrnLenS(u"abcdef", 4), 4u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 4), 0u);

  EXPECT_EQ(StrCmp(u"abc", u"abc"), 0);
  EXPECT_LT(StrCmp(u"abc", u"abd"), 0);
  EXPECT_GT(StrCmp(u"abcd", u"abc"), 0);
  EXPECT_EQ(StrnCmp(u"abcX", u"abcY", 3), 0);
  EXPECT_NE(StrnCmp(u"abcX", u"abcY", 4), 0);
  EXPECT_EQ(AsciiStrnCmp("ab", "ab", 10), 0);
  // Bytes compare as unsigned: 0xE9 sorts after 'a' whatever char's sign.
  EXPECT_GT(AsciiStrCmp("\xE9", "a"), 0);
  EXPECT_GT(StrCmp(u"\u20AC", u"a"), 0);
}

TEST(Strings, ConversionBetweenAsciiAndUcs2) {
  CHAR16 wide[4];
  EXPECT_EQ(AsciiStrToUnicodeStrS("A\xE9z", wide, 4), RETURN_SUCCESS);
  EXPECT_EQ(wide[0], u'A');
  EXPECT_EQ(wide[1], 0x00E9);  // Latin-1, not a sign-extended byte
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(AsciiStrToUnicodeStrS("abcd", wide, 4), RETURN_BUFFER_TOO_SMALL);

  CHAR8 narrow[4] = "old";
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"A\u00E9\u20AC", narrow, 4), RETURN_SUCCESS);
  EXPECT_EQ(std::string(narrow), "A\xE9?");
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"abcd", narrow, 4), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"ab", narrow, 0), RETURN_INVALID_PARAMETER);
}

struct NumberCase {
  const char* text;
  bool hex;
  UINT64 value;
};

const NumberCase kNumberCases[] = {
    {" \t0x1F", true, 0x1F},
    {"0XaBc", true, 0xABC},
    {"ff", true, 0xFF},
    {"12g4", true, 0x12},
    {"0x", true, 0},
    {"", true, 0},
    {"xyz", true, 0},
    {"FFFFFFFFFFFFFFFF", true, MAX_UINT64},
    {"10000000000000000", true, MAX_UINT64},  // one digit too many: saturates
    {"  42abc", false, 42},
    {"007", false, 7},
    {"0x10", false, 0},
    {"18446744073709551615", false, MAX_UINT64},
    {"18446744073709551616", false, MAX_UINT64},
    {"99999999999999999999999", false, MAX_UINT64},
};

TEST(Strings, NumberParsing) {
  for (const auto& c : kNumberCases) {
    SCOPED_TRACE(c.text);
    auto wide = Widen<CHAR16>(c.text, std::string(c.text).size() + 1);
    if (c.hex) {
      EXPECT_EQ(AsciiStrHexToUint64(c.text), c.value);
      EXPECT_EQ(StrHexToUint64(wide.data()), c.value);
      EXPECT_EQ(AsciiStrHexToUintn(c.text), static_cast<UINTN>(c.value));
    } else {
      EXPECT_EQ(AsciiStrDecimalToUint64(c.text), c.value);
      EXPECT_EQ(StrDecimalToUint64(wide.data()), c.value);
      EXPECT_EQ(StrDecimalToUintn(wide.data()), static_cast<UINTN>(c.value));
    }
  }
}

TEST(Unaligned, LittleEndianAtAnyAddress) {
  UINT8 bytes[16] = {};
  WriteUnaligned16(reinterpret_cast<UINT16*>(bytes + 1), 0x1234);
  WriteUnaligned32(reinterpret_cast<UINT32*>(bytes + 3), 0x89ABCDEF);
  WriteUnaligned64(reinterpret_cast<UINT64*>(bytes + 7), 0x0102030405060708ull);
  const UINT8 expected[16] = {0, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0};
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 16), std::vector<UINT8>(expected, expected + 16));
  EXPECT_EQ(ReadUnaligned16(reinterpret_cast<UINT16*>(bytes + 1)), 0x1234);
  EXPECT_EQ(ReadUnaligned32(reinterpret_cast<UINT32*>(bytes + 3)), 0x89ABCDEFu);
  EXPECT_EQ(ReadUnaligned64(reinterpret_cast<UINT64*>(bytes + 7)), 0x0102030405060708ull);
}

TEST(Math64, ShiftsSwapsAndDivisionByZero) {
  EXPECT_EQ(LShiftU64(1, 63), 0x8000000000000000ull);
  EXPECT_EQ(LShiftU64(1, 64), 0u);
  EXPECT_EQ(RShiftU64(0x8000000000000000ull, 63), 1u);
  EXPECT_EQ(RShiftU64(MAX_UINT64, 200), 0u);
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(SwapBytes32(0x12345678), 0x78563412u);
  EXPECT_EQ(SwapBytes64(0x0102030405060708ull), 0x0807060504030201ull);
  UINT32 remainder = 0;
  EXPECT_EQ(DivU64x32Remainder(1234, 0, &remainder), MAX_UINT64);
  EXPECT_EQ(remainder, 1234u);
}

TEST(Math64, DivisionAgreesWithTheHostOverManyOperands) {
  // The long division replaces the compiler's 64-bit divide on the target;
  // the host's own operators are the reference.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t dividend = next() >> (next() % 64);
    std::uint64_t divisor64 = (next() >> (next() % 64)) | 1;
    auto divisor32 = static_cast<std::uint32_t>(divisor64 >> (next() % 32)) | 1u;
    UINT64 rest64 = 0;
    UINT32 rest32 = 0;
    ASSERT_EQ(DivU64x64Remainder(dividend, divisor64, &rest64), dividend / divisor64) << dividend << "/" << divisor64;
    ASSERT_EQ(rest64, dividend % divisor64);
    ASSERT_EQ(DivU64x32Remainder(dividend, divisor32, &rest32), dividend / divisor32) << dividend << "/" << divisor32;
    ASSERT_EQ(rest32, dividend % divisor32);
    ASSERT_EQ(DivU64x32(dividend, divisor32), dividend / divisor32);
    ASSERT_EQ(ModU64x32(dividend, divisor32), dividend % divisor32);
    ASSERT_EQ(MultU64x32(dividend, divisor32), dividend * divisor32);
  }
}

}  // namespace
