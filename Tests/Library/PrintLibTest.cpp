// The print library: every directive with its flags, width and precision,
// 64-bit arguments, status names, NULL arguments, the four combinations of
// output and format character type, and truncation at the buffer size.
#include <gtest/gtest.h>
#include <Guid/StandardGuids.h>

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const EFI_GUID kGuid = DXE_SERVICES_TABLE_GUID;

struct PrintCase {
  const char* expected;
  const char* format;
  std::function<UINTN(CHAR8*, UINTN)> print;
};

#define ROW(expected, format, ...) \
  PrintCase { expected, format, [](CHAR8* b, UINTN n) { return AsciiSPrint(b, n, format, ##__VA_ARGS__); } }

const std::vector<PrintCase>& Cases() {
  static const std::vector<PrintCase> cases = {
      ROW("plain text", "plain text"),
      ROW("100%", "100%%"),
      ROW("[abc]", "[%a]", "abc"),
      ROW("[wide]", "[%s]", u"wide"),
      ROW("[Z]", "[%c]", 'Z'),
      ROW("-42 17", "%d %i", -42, 17),
      ROW("4000000000", "%u", 4000000000u),
      ROW("BEEF BEEF", "%x %X", 0xBEEFu, 0xBEEFu),
      ROW("0 0 0", "%x %d %u", 0u, 0, 0u),
      ROW("-2147483648 2147483647", "%d %d", INT32_MIN, INT32_MAX),
      ROW("FFFFFFFF", "%x", 0xFFFFFFFFu),
      // width, zero padding, left justification
      ROW("[    BEEF]", "[%8x]", 0xBEEFu),
      ROW("[BEEF    ]", "[%-8x]", 0xBEEFu),
      ROW("[0000BEEF]", "[%08X]", 0xBEEFu),
      // %X fills its width with zeros without the 0 flag; left justified it pads with spaces
      ROW("[0000BEEF] [0A] [ABCD] [00000000]", "[%8X] [%2X] [%2X] [%8X]", 0xBEEFu, 10u, 0xABCDu, 0u),
      ROW("[BEEF    ]", "[%-8X]", 0xBEEFu),
      ROW("[000000000000CAFE]", "[%16lX]", 0xCAFEull),
      ROW("05 0A 0123", "%02x %02x %04x", 5u, 10u, 0x123u),
      ROW("123", "%2x", 0x123u),
      ROW(" 7", "%2x", 7u),
      ROW("[-0042]", "[%05d]", -42),
      ROW("[-42  ]", "[%-05d]", -42),
      ROW("[   42]", "[%*d]", 5, 42),
      ROW("[42   ]", "[%-*d]", 5, 42),
      ROW("[42   ]", "[%*d]", -5, 42),
      ROW("+5 -5  5", "%+d %+d % d", 5, -5, 5),
      ROW("1234", "%,d", 1234),
      // precision: digits of a number, characters of a string
      ROW("[0007]", "[%.4d]", 7),
      ROW("[abc]", "[%.3a]", "abcdef"),
      ROW("[   ab]", "[%5a]", "ab"),
      ROW("[ab   ]", "[%-5a]", "ab"),
      ROW("[wi]", "[%.*s]", 2, u"wide"),
      // 64-bit arguments
      ROW("123456789ABCDEF0", "%lx", 0x123456789ABCDEF0ull),
      ROW("123456789ABCDEF0", "%LX", 0x123456789ABCDEF0ull),
      ROW("-5000000000", "%ld", -5000000000ll),
      ROW("18446744073709551615", "%lu", MAX_UINT64),
      ROW("-9223372036854775808", "%ld", INT64_MIN),
      ROW("00000000FFFFFFFF", "%016lx", 0xFFFFFFFFull),
      ROW("1 FFFFFFFFFFFFFFFF 2", "%d %lx %d", 1, MAX_UINT64, 2),
      // pointers, GUIDs, NULL arguments
      ROW(sizeof(void*) == 8 ? "000000000000ABCD" : "0000ABCD", "%p", reinterpret_cast<void*>(0xABCD)),
      ROW("05AD34BA-6F02-4214-952E-4DA0398E2BB9", "%g", &kGuid),
      ROW("<null string> <null string>", "%a %s", static_cast<const char*>(nullptr), static_cast<const CHAR16*>(nullptr)),
      ROW("<null guid>", "%g", static_cast<const EFI_GUID*>(nullptr)),
      // status codes
      ROW("Success", "%r", EFI_SUCCESS),
      ROW("[Not Found]", "[%r]", EFI_NOT_FOUND),
      ROW("80000063", "%r", 0x80000063u),
      ROW("8000001D", "%r", 0x8000001Du),  // 29 is no status of the table
      // not directives of this library: kept as written, arguments untouched
      ROW("%q 5", "%q %d", 5),
      ROW("abc", "abc%"),
  };
  return cases;
}

TEST(AsciiSPrint, EveryDirective) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.format);
    CHAR8 buffer[128];
    UINTN count = c.print(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(count, std::string(c.expected).size());
  }
}

TEST(AsciiSPrint, StatusNames) {
  const std::pair<EFI_STATUS, const char*> names[] = {
      {EFI_SUCCESS, "Success"},
      {EFI_LOAD_ERROR, "Load Error"},
      {EFI_INVALID_PARAMETER, "Invalid Parameter"},
      {EFI_UNSUPPORTED, "Unsupported"},
      {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
      {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
      {EFI_NOT_READY, "Not Ready"},
      {EFI_DEVICE_ERROR, "Device Error"},
      {EFI_WRITE_PROTECTED, "Write Protected"},
      {EFI_OUT_OF_RESOURCES, "Out of Resources"},
      {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
      {EFI_VOLUME_FULL, "Volume Full"},
      {EFI_NO_MEDIA, "No Media"},
      {EFI_MEDIA_CHANGED, "Media changed"},
      {EFI_NOT_FOUND, "Not Found"},
      {EFI_ACCESS_DENIED, "Access Denied"},
      {EFI_NO_RESPONSE, "No Response"},
      {EFI_NO_MAPPING, "No mapping"},
      {EFI_TIMEOUT, "Time out"},
      {EFI_NOT_STARTED, "Not started"},
      {EFI_ALREADY_STARTED, "Already started"},
      {EFI_ABORTED, "Aborted"},
      {EFI_ICMP_ERROR, "ICMP Error"},
      {EFI_TFTP_ERROR, "TFTP Error"},
      {EFI_PROTOCOL_ERROR, "Protocol Error"},
      {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
      {EFI_SECURITY_VIOLATION, "Security Violation"},
      {EFI_CRC_ERROR, "CRC Error"},
      {EFI_END_OF_MEDIA, "End of Media"},
      {EFI_END_OF_FILE, "End of File"},
      {EFI_INVALID_LANGUAGE, "Invalid Language"},
      {EFI_COMPROMISED_DATA, "Compromised Data"},
      {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
      {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
      {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
      {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
      {EFI_WARN_STALE_DATA, "Warning Stale Data"},
  };
  for (const auto& [status, name] : names) {
    CHAR8 buffer[64];
    AsciiSPrint(buffer, sizeof buffer, "%r", status);
    EXPECT_EQ(std::string(buffer), name) << std::hex << status;
  }
}

TEST(AsciiSPrint, ThirtyTwoBitArgumentsPrintTheSameInEveryArgumentPosition) {
  // Beyond the register arguments a 32-bit value travels in a 64-bit stack
  // slot whose upper half is not defined; without 'l' exactly 32 bits are
  // read, in every position.
  CHAR8 buffer[256];
  AsciiSPrint(buffer, sizeof buffer, "%x %x %x %x %x %x %x %x %X", 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFFFu, 0x80000000u);
  EXPECT_EQ(std::string(buffer), "1 2 3 4 5 6 7 FFFFFFFF 80000000");
  AsciiSPrint(buffer, sizeof buffer, "%d %d %d %d %d %d %d %d %u", -1, -2, -3, -4, -5, -6, -7, -8, 0xFFFFFFFEu);
  EXPECT_EQ(std::string(buffer), "-1 -2 -3 -4 -5 -6 -7 -8 4294967294");
  // 'l' reads 64 bits, also after 32-bit arguments.
  AsciiSPrint(buffer, sizeof buffer, "%x %lx %d %ld", 7u, 0x7F1234567890ull, -5, -0x100000000ll);
  EXPECT_EQ(std::string(buffer), "7 7F1234567890 -5 -4294967296");
}

TEST(Print, OutputAndFormatCharacterTypes) {
  CHAR16 wide[64];
  CHAR8 narrow[64];

  EXPECT_EQ(UnicodeSPrint(wide, sizeof wide, u"%s-%a-%d-%c", u"w\u20AC", "a\xE9", 12, u'\u00C5'), 10u);
  EXPECT_EQ(std::u16string(wide), u"w\u20AC-a\u00E9-12-\u00C5");
  EXPECT_EQ(UnicodeSPrintAsciiFormat(wide, sizeof wide, "%a=%04X", "id", 0x2Au), 7u);
  EXPECT_EQ(std::u16string(wide), u"id=002A");
  // UCS-2 text in ASCII output: characters beyond one byte become '?'.
  EXPECT_EQ(AsciiSPrintUnicodeFormat(narrow, sizeof narrow, u"%s|%r", u"A\u20AC", EFI_TIMEOUT), 11u);
  EXPECT_EQ(std::string(narrow), "A?|Time out");
  EXPECT_EQ(AsciiSPrintUnicodeFormat(narrow, sizeof narrow, u"\u20AC%d", 1), 2u);
  EXPECT_EQ(std::string(narrow), "?1");
}

TEST(Print, TruncatesAtEveryBufferSizeWithATerminator) {
  const std::string full = "value=0x0000BEEF name=abcdef";
  for (UINTN size = 0; size <= full.size() + 2; ++size) {
    SCOPED_TRACE(size);
    // Exactly `size` bytes on the heap: a write past them shows under the
    // sanitizers; the guard byte shows it without them.
    std::vector<CHAR8> buffer(size + 1, '#');
    UINTN count = AsciiSPrint(buffer.data(), size, "value=0x%08X name=%a", 0xBEEFu, "abcdef");
    std::size_t expected = size == 0 ? 0 : std::min<std::size_t>(size - 1, full.size());
    EXPECT_EQ(count, expected);
    if (size > 0) {
      EXPECT_EQ(std::string(buffer.data()), full.substr(0, expected));
    }
    EXPECT_EQ(buffer[size], '#');
  }
}

TEST(Print, UnicodeBufferSizeIsInBytes) {
  std::vector<CHAR16> buffer(5, u'#');
  // 7 bytes hold three characters: two of text and the terminator.
  EXPECT_EQ(UnicodeSPrint(buffer.data(), 7, u"%d", 12345), 2u);
  EXPECT_EQ(std::u16string(buffer.data()), u"12");
  EXPECT_EQ(buffer[3], u'#');
  EXPECT_EQ(UnicodeSPrint(buffer.data(), 1, u"x"), 0u);
  EXPECT_EQ(buffer[0], u'1');  // no room even for a terminator: untouched
  EXPECT_EQ(UnicodeSPrint(nullptr, 100, u"x"), 0u);
}

TEST(Print, HugeWidthsStopAtTheBuffer) {
  CHAR8 buffer[16];
  EXPECT_EQ(AsciiSPrint(buffer, sizeof buffer, "%999999999d", 7), 15u);
  EXPECT_EQ(std::string(buffer), std::string(15, ' '));
  EXPECT_EQ(AsciiSPrint(buffer, sizeof buffer, "%-*a|", 1 << 30, "x"), 15u);
  EXPECT_EQ(AsciiSPrint(buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace
