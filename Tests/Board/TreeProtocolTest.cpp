// The TPM behind the TrEE protocol: measurements recorded with their PCR,
// type, data and flags, digests and PCR extension, the TCG 1.2 log in RAM,
// events it refuses, and when the board installs the protocol.
#include <gtest/gtest.h>

#include <Uefi/Protocol/Tree.h>

#include <cstring>

#include "Board/Services/TreeProtocol.h"
#include "Core/Platform.h"
#include "Support/BoardRig.h"
#include "Support/TestPlatform.h"

namespace vboard {
namespace {

using test::TestPlatform;

EFI_GUID gTree = EFI_TREE_PROTOCOL_GUID;

// SHA-256 and SHA-1 of "abc" (FIPS 180-2 examples).
const char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::uint8_t kSha1Abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                   0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

struct Tpm {
  TestPlatform platform;
  TreeModel model{*platform};
  EFI_TREE_PROTOCOL* tree = nullptr;
  Tpm() {
    model.Install();
    EXPECT_EQ(platform.bs()->LocateProtocol(&gTree, nullptr, reinterpret_cast<void**>(&tree)), EFI_SUCCESS);
  }
  void* Pool(std::size_t size) {
    void* p = nullptr;
    EXPECT_EQ(platform.bs()->AllocatePool(EfiBootServicesData, size, &p), EFI_SUCCESS);
    return p;
  }
  // A TrEE event in pool: header as the protocol defines it, then the data.
  TREE_EVENT* Event(std::uint32_t pcr, std::uint32_t type, const std::string& data) {
    auto size = static_cast<UINT32>(TREE_EVENT_FIXED_SIZE + data.size());
    auto* event = static_cast<TREE_EVENT*>(Pool(size));
    event->Size = size;
    event->Header.HeaderSize = sizeof(TREE_EVENT_HEADER);
    event->Header.HeaderVersion = TREE_EVENT_HEADER_VERSION;
    event->Header.PCRIndex = pcr;
    event->Header.EventType = type;
    std::memcpy(event->Event, data.data(), data.size());
    return event;
  }
  EFI_PHYSICAL_ADDRESS Data(const std::string& text) {
    void* p = Pool(text.size());
    std::memcpy(p, text.data(), text.size());
    return reinterpret_cast<EFI_PHYSICAL_ADDRESS>(p);  // as the firmware passes a buffer
  }
};

TEST(TreeProtocol, AMeasurementIsRecordedExtendedAndLogged) {
  Tpm tpm;
  auto* event = tpm.Event(2, EV_EFI_BOOT_SERVICES_DRIVER, "image-load");
  ASSERT_EQ(tpm.tree->HashLogExtendEvent(tpm.tree, PE_COFF_IMAGE, tpm.Data("abc"), 3, event), EFI_SUCCESS);

  ASSERT_EQ(tpm.model.Measurements().size(), 1u);
  const auto& m = tpm.model.Measurements()[0];
  EXPECT_EQ(m.pcr, 2u);
  EXPECT_EQ(m.eventType, EV_EFI_BOOT_SERVICES_DRIVER);
  EXPECT_EQ(m.flags, PE_COFF_IMAGE);
  EXPECT_EQ(m.dataLength, 3u);
  EXPECT_EQ(std::string(m.eventData.begin(), m.eventData.end()), "image-load");
  EXPECT_EQ(HexBytes(m.sha256), kSha256Abc);
  EXPECT_TRUE(m.logged);
  // PCR 2 = SHA-256(32 zero bytes || digest); the others stay zero.
  std::vector<std::uint8_t> chain(32, 0);
  chain.insert(chain.end(), m.sha256.begin(), m.sha256.end());
  EXPECT_EQ(tpm.model.Pcr(2), Sha256(chain));
  EXPECT_EQ(tpm.model.Pcr(4), Sha256Digest{});

  // The log holds a TCG 1.2 entry: PCR, type, SHA-1 digest, size, event data.
  EFI_PHYSICAL_ADDRESS location = 0, last = 0;
  BOOLEAN truncated = TRUE;
  ASSERT_EQ(tpm.tree->GetEventLog(tpm.tree, TREE_EVENT_LOG_FORMAT_TCG_1_2, &location, &last, &truncated), EFI_SUCCESS);
  EXPECT_EQ(location, last);
  EXPECT_FALSE(truncated);
  auto entry = tpm.platform->Memory().ReadBytes(location, 32 + 10);
  EXPECT_EQ(entry[0], 2);
  std::uint32_t type;
  std::memcpy(&type, entry.data() + 4, 4);
  EXPECT_EQ(type, EV_EFI_BOOT_SERVICES_DRIVER);
  EXPECT_TRUE(std::equal(std::begin(kSha1Abc), std::end(kSha1Abc), entry.begin() + 8));
  EXPECT_EQ(entry[28], 10);
  EXPECT_EQ(std::string(entry.begin() + 32, entry.end()), "image-load");
  EXPECT_EQ(tpm.tree->GetEventLog(tpm.tree, 2, &location, &last, &truncated), EFI_INVALID_PARAMETER);

  // Extend-only: the PCR moves, the log does not.
  auto before = tpm.model.Pcr(4);
  ASSERT_EQ(tpm.tree->HashLogExtendEvent(tpm.tree, TREE_EXTEND_ONLY, tpm.Data("x"), 1, tpm.Event(4, 1, "")), EFI_SUCCESS);
  EXPECT_NE(tpm.model.Pcr(4), before);
  EXPECT_FALSE(tpm.model.Measurements().back().logged);
  EFI_PHYSICAL_ADDRESS stillLast = 0;
  tpm.tree->GetEventLog(tpm.tree, TREE_EVENT_LOG_FORMAT_TCG_1_2, &location, &stillLast, &truncated);
  EXPECT_EQ(stillLast, last);
  EXPECT_EQ(tpm.platform->Tracer().Count("tpm", "extend"), 2u);
}

TEST(TreeProtocol, AnEventWithABadHeaderOrUnreachableDataIsRefused) {
  struct Case {
    const char* name;
    void (*spoil)(TREE_EVENT&);
    bool badData;
  };
  for (const auto& c : std::vector<Case>{
           {"size below the header", [](TREE_EVENT& e) { e.Size = TREE_EVENT_FIXED_SIZE - 1; }, false},
           {"header size of another record", [](TREE_EVENT& e) { e.Header.HeaderSize = 12; }, false},
           {"header version 2", [](TREE_EVENT& e) { e.Header.HeaderVersion = 2; }, false},
           {"PCR 24", [](TREE_EVENT& e) { e.Header.PCRIndex = 24; }, false},
           {"data outside RAM", [](TREE_EVENT&) {}, true},
       }) {
    SCOPED_TRACE(c.name);
    Tpm tpm;
    auto* event = tpm.Event(0, 1, "data");
    c.spoil(*event);
    EFI_PHYSICAL_ADDRESS data = c.badData ? 0xFED00000 : tpm.Data("abc");
    EXPECT_EQ(tpm.tree->HashLogExtendEvent(tpm.tree, 0, data, 3, event), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(tpm.model.Measurements().empty());
    EXPECT_EQ(tpm.model.Pcr(0), Sha256Digest{});
  }
  Tpm tpm;
  EXPECT_EQ(tpm.tree->HashLogExtendEvent(tpm.tree, 0, tpm.Data("abc"), 3, nullptr), EFI_INVALID_PARAMETER);
}

TEST(TreeProtocol, CapabilityAndCommands) {
  Tpm tpm;
  TREE_BOOT_SERVICE_CAPABILITY capability{};
  capability.Size = 4;
  EXPECT_EQ(tpm.tree->GetCapability(tpm.tree, &capability), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(capability.Size, sizeof capability);
  ASSERT_EQ(tpm.tree->GetCapability(tpm.tree, &capability), EFI_SUCCESS);
  EXPECT_TRUE(capability.TrEEPresentFlag);
  EXPECT_EQ(capability.HashAlgorithmBitmap, TREE_BOOT_HASH_ALG_SHA1 | TREE_BOOT_HASH_ALG_SHA256);
  EXPECT_EQ(capability.SupportedEventLogs, TREE_EVENT_LOG_FORMAT_TCG_1_2);

  // TPM2_GetRandom: a well-formed command, answered TPM_RC_COMMAND_CODE.
  UINT8 command[12] = {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x7B, 0, 8};
  UINT8 response[16] = {};
  ASSERT_EQ(tpm.tree->SubmitCommand(tpm.tree, sizeof command, command, sizeof response, response), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(response, response + 10), (std::vector<UINT8>{0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x43}));
  EXPECT_EQ(tpm.model.Commands(), std::vector<std::uint32_t>{0x17B});
  command[5] = 11;  // the size field disagrees with the block
  EXPECT_EQ(tpm.tree->SubmitCommand(tpm.tree, sizeof command, command, sizeof response, response), EFI_INVALID_PARAMETER);
  command[5] = 12;
  EXPECT_EQ(tpm.tree->SubmitCommand(tpm.tree, sizeof command, command, 9, response), EFI_BUFFER_TOO_SMALL);
}

TEST(TreeProtocol, TheBoardInstallsItOnlyWhenItHasATpm) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    BoardConfig config = test::StockWith({});
    config.tpm.present = present;
    test::BoardRig rig(config);
    EXPECT_EQ(rig.Protocol<EFI_TREE_PROTOCOL>(gTree) != nullptr, present);
    EXPECT_EQ(rig.board().Tpm() != nullptr, present);
  }
}

}  // namespace
}  // namespace vboard
