// The firmware image check: which candidate identity records it accepts,
// and the protocol it installs on its image handle.
#include <gtest/gtest.h>

#include <Platform/RomImageCheck.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "Core/Events.h"
#include "Core/ImageLoader.h"
#include "Support/BoardRig.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

const EFI_GUID kCheckGuid = ROM_IMAGE_CHECK_PROTOCOL_GUID;

// The record a firmware image built for this tablet carries.
FIRMWARE_ID_RECORD ThisTablet() {
  FIRMWARE_ID_RECORD record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.Signature, "$BOOTEFI$", 9);
  record.Format = 5;
  record.Version[0] = 0x06;
  record.Version[1] = 0x01;
  std::memcpy(record.ProjectName, "KP630X", 6);
  return record;
}

struct RecordCase {
  const char* what;
  std::function<void(std::uint8_t*)> change;  // on the record's 44 bytes
  EFI_STATUS expected;
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.what; }

class CheckRomImage : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CheckRomImage, AnswersForTheCandidate) {
  test::BoardRig rig(test::StockWith({"RomImageCheckDxe"}));
  auto* check = rig.Protocol<ROM_IMAGE_CHECK_PROTOCOL>(kCheckGuid);
  ASSERT_NE(check, nullptr);
  FIRMWARE_ID_RECORD record = ThisTablet();
  if (GetParam().change) GetParam().change(reinterpret_cast<std::uint8_t*>(&record));
  EXPECT_EQ(check->CheckRomImage(record), GetParam().expected);
}

auto Set(std::size_t offset, std::uint8_t value) {
  return [=](std::uint8_t* bytes) { bytes[offset] = value; };
}

INSTANTIATE_TEST_SUITE_P(
    Records, CheckRomImage,
    ::testing::Values(
        RecordCase{"this_tablet", nullptr, EFI_SUCCESS},
        // Signature.
        RecordCase{"signature_first_byte", Set(0, '#'), EFI_UNSUPPORTED},
        RecordCase{"signature_last_byte", Set(8, 0), EFI_UNSUPPORTED},
        RecordCase{"signature_lower_case", Set(1, 'b'), EFI_UNSUPPORTED},
        // Project name, including its zero tail.
        RecordCase{"name_other_project", Set(19, 'Y'), EFI_UNSUPPORTED},
        RecordCase{"name_shorter", Set(19, 0), EFI_UNSUPPORTED},
        RecordCase{"name_tail_first_byte", Set(20, ' '), EFI_UNSUPPORTED},
        RecordCase{"name_tail_middle_byte", Set(31, 0x01), EFI_UNSUPPORTED},
        RecordCase{"name_tail_last_byte", Set(43, 0x80), EFI_UNSUPPORTED},
        // Format.
        RecordCase{"format_4", Set(9, 4), EFI_UNSUPPORTED},
        RecordCase{"format_6", Set(9, 6), EFI_UNSUPPORTED},
        RecordCase{"format_0x85", Set(9, 0x85), EFI_UNSUPPORTED},
        // Bytes that are not examined.
        RecordCase{"byte_10", Set(10, 0xFF), EFI_SUCCESS},
        RecordCase{"byte_12", Set(12, 0x07), EFI_SUCCESS},
        RecordCase{"byte_13", Set(13, 0x00), EFI_SUCCESS},
        RecordCase{"bytes_10_12_13",
                   [](std::uint8_t* b) {
                     b[10] = 0x5A;
                     b[12] = 0xFF;
                     b[13] = 0xFF;
                   },
                   EFI_SUCCESS},
        // The minimum field passes at any value against this platform's 0.
        RecordCase{"byte_11_1", Set(11, 0x01), EFI_SUCCESS},
        RecordCase{"byte_11_0x7F", Set(11, 0x7F), EFI_SUCCESS},
        RecordCase{"byte_11_0x80", Set(11, 0x80), EFI_SUCCESS},
        RecordCase{"byte_11_0xFF", Set(11, 0xFF), EFI_SUCCESS},
        // The first failing rule decides; every mismatch is the same answer.
        RecordCase{"everything_wrong", [](std::uint8_t* b) { std::memset(b, 0xFF, 44); }, EFI_UNSUPPORTED}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RomImageCheckDxe, InstallsItsProtocolOnItsImageHandle) {
  test::BoardRig rig(test::StockWith({"RomImageCheckDxe"}));
  auto& p = rig.platform();
  auto* image = p.Images().Find("RomImageCheckDxe");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->entryStatus, EFI_SUCCESS);
  auto guids = p.Protocols().ProtocolsOn(image->handle);
  EXPECT_TRUE(std::any_of(guids.begin(), guids.end(), [](const EFI_GUID& g) { return g == kCheckGuid; }));
  // The interface lives in the image's data.
  auto* check = rig.Protocol<ROM_IMAGE_CHECK_PROTOCOL>(kCheckGuid);
  auto address = reinterpret_cast<std::uintptr_t>(check);
  EXPECT_TRUE(address >= image->codeLow && address < image->codeHigh);
}

}  // namespace
}  // namespace vboard
