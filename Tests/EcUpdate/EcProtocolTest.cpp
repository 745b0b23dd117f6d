// The updater's EC protocol as bytes: the PEC of block writes and answers
// (checked against a CRC written independently here), the meaning of every
// answer, program records, version texts and the image-size check.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "EcProtocol.h"
#include "SmbusCrc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t Crc8(const Bytes& bytes) { return vboard::test::SmbusCrc8(bytes); }

TEST(EcPec, MatchesTheSmbusCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc8(Bytes(check.begin(), check.end())), 0xF4);  // CRC-8/SMBUS check value
  EXPECT_EQ(EcSmbusPec(0, reinterpret_cast<const UINT8*>(check.data()), check.size()), 0xF4);
}

TEST(EcBlockWrite, CarriesThePecOverTheAddressAndTheWireBytes) {
  UINT8 record[5];
  EcBuildAddressRecord(EC_CMD_ERASE, 0x00011000, record);
  UINT8 frame[EC_FRAME_MAX_SIZE];
  UINTN length = 0;
  ASSERT_EQ(EcBuildBlockWrite(record, sizeof(record), TRUE, frame, sizeof(frame), &length), EFI_SUCCESS);
  const Bytes wire = {0x41, 0x05, 0x80, 0x00, 0x10, 0x01, 0x00};
  Bytes expected = wire;
  Bytes covered = {0x2E};
  covered.insert(covered.end(), wire.begin(), wire.end());
  expected.push_back(Crc8(covered));
  EXPECT_EQ(Bytes(frame, frame + length), expected);

  // Without PEC the frame ends with the record.
  ASSERT_EQ(EcBuildBlockWrite(record, sizeof(record), FALSE, frame, sizeof(frame), &length), EFI_SUCCESS);
  EXPECT_EQ(Bytes(frame, frame + length), wire);

  // No record, or one longer than the EC takes, is not framed.
  UINT8 longRecord[EC_RECORD_MAX_SIZE + 1] = {};
  EXPECT_EQ(EcBuildBlockWrite(longRecord, sizeof(longRecord), TRUE, frame, sizeof(frame), &length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EcBuildBlockWrite(longRecord, 0, TRUE, frame, sizeof(frame), &length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EcBuildBlockWrite(record, sizeof(record), TRUE, frame, 7, &length), EFI_INVALID_PARAMETER);
}

// A block read as the EC sends it: count, marker, status, data, PEC.
Bytes AnswerBytes(std::uint8_t marker, std::uint8_t status, const Bytes& data, bool pec, std::uint8_t pecXor = 0) {
  // Built in place (gcc 12 at -O3 misreads growing a 3-byte vector as a read
  // past it).
  Bytes answer;
  answer.reserve(4 + data.size());
  answer.push_back(static_cast<std::uint8_t>(2 + data.size()));
  answer.push_back(marker);
  answer.push_back(status);
  answer.insert(answer.end(), data.begin(), data.end());
  if (pec) {
    Bytes covered;
    covered.reserve(3 + answer.size());
    covered.push_back(0x2E);
    covered.push_back(0x6A);
    covered.push_back(0x2F);
    covered.insert(covered.end(), answer.begin(), answer.end());
    answer.push_back(Crc8(covered) ^ pecXor);
  }
  return answer;
}

struct AnswerCase {
  const char* name;
  Bytes answer;
  std::size_t dataLength;
  bool pec;
  EFI_STATUS status;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class EcAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(EcAnswer, MeansWhatTheStatusSays) {
  const auto& c = GetParam();
  UINT8 data[32];
  std::fill(std::begin(data), std::end(data), 0xEE);
  EXPECT_EQ(EcParseAnswer(c.answer.data(), c.answer.size(), c.dataLength, c.pec, data), c.status);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(Bytes(data, data + c.dataLength), Bytes(c.answer.begin() + 3, c.answer.begin() + 3 + c.dataLength));
  } else {
    EXPECT_EQ(data[0], 0xEE);  // nothing copied
  }
}

const Bytes kSum = {0x34, 0x12};
INSTANTIATE_TEST_SUITE_P(
    Answers, EcAnswer,
    ::testing::Values(
        AnswerCase{"SuccessWithPec", AnswerBytes(0x11, 0xFA, kSum, true), 2, true, EFI_SUCCESS},
        AnswerCase{"SuccessWithoutPec", AnswerBytes(0x11, 0xFA, {}, false), 0, false, EFI_SUCCESS},
        AnswerCase{"BusyIsATimeout", AnswerBytes(0x11, 0xFC, kSum, true), 2, true, EFI_TIMEOUT},
        AnswerCase{"RefusedIsAborted", AnswerBytes(0x11, 0xFE, {}, true), 0, true, EFI_ABORTED},
        AnswerCase{"OtherStatusIsADeviceError", AnswerBytes(0x11, 0x00, {}, true), 0, true, EFI_DEVICE_ERROR},
        AnswerCase{"NoMarkerYet", AnswerBytes(0x00, 0xFA, {}, true), 0, true, EFI_NOT_READY},
        AnswerCase{"PecMismatch", AnswerBytes(0x11, 0xFA, kSum, true, 0x01), 2, true, EFI_CRC_ERROR},
        AnswerCase{"PecCheckedBeforeTheMarker", AnswerBytes(0x00, 0x00, {}, true, 0x80), 0, true, EFI_CRC_ERROR},
        AnswerCase{"ShortRead", Bytes{0x02, 0x11}, 0, false, EFI_INVALID_PARAMETER},
        AnswerCase{"ReadWithoutItsPec", AnswerBytes(0x11, 0xFA, {}, false), 0, true, EFI_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EcAnswer, CopiesAtMostTwentyNineDataBytes) {
  Bytes data(40);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  auto answer = AnswerBytes(0x11, 0xFA, data, true);
  Bytes out(40, 0);
  ASSERT_EQ(EcParseAnswer(answer.data(), answer.size(), data.size(), TRUE, out.data()), EFI_SUCCESS);
  EXPECT_EQ(out[28], 29);
  EXPECT_EQ(out[29], 0);
  // Without a destination nothing is copied and the status still counts.
  EXPECT_EQ(EcParseAnswer(answer.data(), answer.size(), data.size(), TRUE, nullptr), EFI_SUCCESS);
}

TEST(EcProgramRecord, SizesOutsideOneToEightAreRefusedUnbuilt) {
  const UINT8 bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (UINTN count : {UINTN{0}, UINTN{9}, UINTN{16}}) {
    UINT8 record[20] = {0xAA};
    UINTN length = 77;
    EXPECT_EQ(EcBuildProgramRecord(bytes, count, record, &length), EFI_DEVICE_ERROR) << count;
    EXPECT_EQ(record[0], 0xAA);
    EXPECT_EQ(length, 77u);
  }
  for (UINTN count : {UINTN{1}, UINTN{2}, UINTN{4}, UINTN{8}}) {
    UINT8 record[20] = {};
    UINTN length = 0;
    ASSERT_EQ(EcBuildProgramRecord(bytes, count, record, &length), EFI_SUCCESS);
    EXPECT_EQ(length, count + 1);
    EXPECT_EQ(record[0], EC_CMD_PROGRAM | count);
    EXPECT_EQ(Bytes(record + 1, record + 1 + count), Bytes(bytes, bytes + count));
  }
}

TEST(EcVersions, TextIsCutAtThirtyOneCharacters) {
  Bytes read(EC_VERSION_READ_SIZE, 0);
  const std::string text = "TBL-EC52K-0030";
  std::copy(text.begin(), text.end(), read.begin() + 1);
  CHAR8 out[EC_VERSION_MAX_CHARS + 1];
  EcVersionTextFromRead(read.data(), read.size(), out);
  EXPECT_EQ(std::string(out), text);

  std::fill(read.begin(), read.end(), 'A');  // no terminator anywhere
  EcVersionTextFromRead(read.data(), read.size(), out);
  EXPECT_EQ(std::string(out), std::string(31, 'A'));
  EcVersionTextFromRead(read.data(), 5, out);  // a short read stops at its end
  EXPECT_EQ(std::string(out), "AAAA");

  const Bytes winkey = {4, 0x33, 0x03, 0x01, 0};
  EXPECT_EQ(EcWinKeyVersionFromRead(winkey.data(), winkey.size()), 0x0103);
}

TEST(EcImage, MustCoverEveryBlockItsRangeWrites) {
  struct Case {
    UINTN size;
    UINT32 start, end;
    bool covers;
  };
  const Case cases[] = {
      {0x20000, EC1_FLASH_START, EC1_FLASH_END, true},
      {0x1FFFF, EC1_FLASH_START, EC1_FLASH_END, false},
      {0x10080, EC1_FLASH_START, EC1_FLASH_END, false},
      {0x1000, EC_WINKEY_FLASH_START, EC_WINKEY_FLASH_END, true},
      {0xFFF, EC_WINKEY_FLASH_START, EC_WINKEY_FLASH_END, false},
      {0x0E, EC_WINKEY_FLASH_START, EC_WINKEY_FLASH_END, false},
      {0, 0, EC_FLASH_PROTECTED_END, true},             // only protected blocks: nothing written
      {0x1000, 0x3F800, EC_WINKEY_FLASH_END, false},    // a start inside a block
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EcImageCoversRange(c.size, c.start, c.end), c.covers) << std::hex << c.size << " " << c.start;
  }
  const UINT8 bytes[] = {0xFF, 0xFF, 0x03};
  EXPECT_EQ(EcSum16(bytes, sizeof(bytes)), 0x0201);
}

}  // namespace
