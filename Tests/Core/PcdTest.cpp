// The PCD database through its firmware interfaces: getters of every width
// on tokens of every type, type-checked setters, pointer tokens and their
// maximum size, unknown tokens and token spaces, installation, enumeration
// and set callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/Events.h"
#include "Core/Pcd.h"
#include "Core/Platform.h"
#include "Support/TestPlatform.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

EFI_GUID kSpace = PLATFORM_PCD_TOKEN_SPACE_GUID;
EFI_GUID kForeign = {0x0A7D5B0E, 0x3C11, 0x4E6F, {0x9B, 0x20, 0x6D, 0x4E, 0x88, 0x12, 0xF0, 0x3A}};

class PcdTest : public ::testing::Test {
 protected:
  PcdTest() {
    auto& db = tp->Pcd();
    db.Define(1, {PcdType::U8, 0xAB, {}});
    db.Define(2, {PcdType::U16, 0xBEEF, {}});
    db.Define(3, {PcdType::U32, 0xDEADBEEF, {}});
    db.Define(4, {PcdType::U64, 0x0123456789ABCDEFull, {}});
    db.Define(5, {PcdType::Bool, 1, {}});
    db.Define(6, {PcdType::Pointer, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
    db.Define(7, {PcdType::U32, 0x100, {}});
    pcd = db.Protocol();
    pi = db.PiProtocol();
  }

  test::TestPlatform tp;
  PCD_PROTOCOL* pcd = nullptr;
  EFI_PCD_PROTOCOL* pi = nullptr;
};

TEST_F(PcdTest, GettersOfEveryWidthReadTheStoredValue) {
  struct Row {
    UINTN token;
    UINT8 v8;
    UINT16 v16;
    UINT32 v32;
    UINT64 v64;
    BOOLEAN b;
  };
  const Row rows[] = {
      {1, 0xAB, 0xAB, 0xAB, 0xAB, TRUE},
      {2, 0xEF, 0xBEEF, 0xBEEF, 0xBEEF, TRUE},
      {3, 0xEF, 0xBEEF, 0xDEADBEEF, 0xDEADBEEF, TRUE},
      {4, 0xEF, 0xCDEF, 0x89ABCDEF, 0x0123456789ABCDEFull, TRUE},
      {5, 1, 1, 1, 1, TRUE},
      {6, 0x01, 0x0201, 0x04030201, 0x0807060504030201ull, TRUE},  // the buffer's first bytes
      {7, 0x00, 0x0100, 0x100, 0x100, FALSE},                      // GetBool reads the low byte
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("token " + std::to_string(r.token));
    EXPECT_EQ(pcd->Get8(r.token), r.v8);
    EXPECT_EQ(pcd->Get16(r.token), r.v16);
    EXPECT_EQ(pcd->Get32(r.token), r.v32);
    EXPECT_EQ(pcd->Get64(r.token), r.v64);
    EXPECT_EQ(pcd->GetBool(r.token), r.b);
    // The PI form answers for the platform space and for a NULL GUID.
    EXPECT_EQ(pi->Get64(&kSpace, r.token), r.v64);
    EXPECT_EQ(pi->Get16(nullptr, r.token), r.v16);
    EXPECT_EQ(pcd->Get32Ex(&kSpace, r.token), r.v32);
  }
  EXPECT_EQ(pcd->GetSize(1), 1u);
  EXPECT_EQ(pcd->GetSize(4), 8u);
  EXPECT_EQ(pi->GetSize(&kSpace, 6), 8u);
  EXPECT_TRUE(tp->FaultReports().empty());
}

TEST_F(PcdTest, SettersMustMatchTheTokenType) {
  using Setter = std::function<EFI_STATUS()>;
  struct Case {
    const char* what;
    UINTN token;
    Setter set;
    EFI_STATUS status;
    UINT64 after;  // Get64 afterwards
  };
  const Case cases[] = {
      {"Set8 of an 8-bit token", 1, [&] { return pcd->Set8(1, 0x12); }, EFI_SUCCESS, 0x12},
      {"Set32 of an 8-bit token", 1, [&] { return pcd->Set32(1, 0x34); }, EFI_INVALID_PARAMETER, 0xAB},
      {"Set16 of a 16-bit token", 2, [&] { return pcd->Set16(2, 0x1234); }, EFI_SUCCESS, 0x1234},
      {"Set32 of a 32-bit token", 3, [&] { return pcd->Set32(3, 0xCAFEF00D); }, EFI_SUCCESS, 0xCAFEF00D},
      {"Set16 of a 32-bit token", 3, [&] { return pcd->Set16(3, 1); }, EFI_INVALID_PARAMETER, 0xDEADBEEF},
      {"Set64 of a 32-bit token", 3, [&] { return pcd->Set64(3, 1); }, EFI_INVALID_PARAMETER, 0xDEADBEEF},
      {"Set64 of a 64-bit token", 4, [&] { return pcd->Set64(4, ~0ull); }, EFI_SUCCESS, ~0ull},
      {"SetBool of a boolean", 5, [&] { return pcd->SetBool(5, FALSE); }, EFI_SUCCESS, 0},
      {"Set8 of a boolean", 5, [&] { return pcd->Set8(5, 0); }, EFI_INVALID_PARAMETER, 1},
      {"SetBool of an 8-bit token", 1, [&] { return pcd->SetBool(1, TRUE); }, EFI_INVALID_PARAMETER, 0xAB},
      {"Set32 of a pointer token", 6, [&] { return pcd->Set32(6, 0); }, EFI_INVALID_PARAMETER,
       0x0807060504030201ull},
      {"PI Set32 in the platform space", 3, [&] { return pi->Set32(&kSpace, 3, 7); }, EFI_SUCCESS, 7},
      {"PI Set32 in a foreign space", 3, [&] { return pi->Set32(&kForeign, 3, 7); }, EFI_NOT_FOUND, 0xDEADBEEF},
      {"Set8Ex with a NULL GUID", 1, [&] { return pcd->Set8Ex(nullptr, 1, 9); }, EFI_SUCCESS, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestPlatform fresh;
    pcd = nullptr;
    // Each case on fresh tokens, so that earlier cases do not leak in.
    fresh->Pcd().Define(1, {PcdType::U8, 0xAB, {}});
    fresh->Pcd().Define(2, {PcdType::U16, 0xBEEF, {}});
    fresh->Pcd().Define(3, {PcdType::U32, 0xDEADBEEF, {}});
    fresh->Pcd().Define(4, {PcdType::U64, 0, {}});
    fresh->Pcd().Define(5, {PcdType::Bool, 1, {}});
    fresh->Pcd().Define(6, {PcdType::Pointer, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
    pcd = fresh->Pcd().Protocol();
    pi = fresh->Pcd().PiProtocol();
    EXPECT_EQ(c.set(), c.status);
    EXPECT_EQ(pcd->Get64(c.token), c.after);
    if (fresh->Pcd().Get(c.token)->type != PcdType::Pointer) {
      EXPECT_EQ(fresh->Pcd().Get(c.token)->value, c.after) << "the board sees what the firmware set";
    }
    auto sets = fresh->Tracer().Find("pcd", "set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->U("token"), c.token);
    EXPECT_EQ(sets[0]->U("status"), c.status);
  }
  pcd = tp->Pcd().Protocol();
  EXPECT_EQ(pcd->Set32(99, 1), EFI_NOT_FOUND);
}

TEST_F(PcdTest, PointerTokensKeepTheirBufferAndMaximumSize) {
  auto* p = static_cast<UINT8*>(pcd->GetPtr(6));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(tp->Memory().PhysicalOfPointer(p).has_value()) << "the buffer lies in simulated RAM";
  EXPECT_EQ(std::vector<UINT8>(p, p + 8), (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 7, 8}));

  UINT8 three[] = {9, 9, 9};
  UINTN size = sizeof three;
  EXPECT_EQ(pcd->SetPtr(6, &size, three), EFI_SUCCESS);
  EXPECT_EQ(pcd->GetSize(6), 3u);
  EXPECT_EQ(pcd->GetPtr(6), p) << "the pointer stays put for the boot";
  EXPECT_EQ(std::vector<UINT8>(p, p + 4), (std::vector<UINT8>{9, 9, 9, 4}));

  UINT8 nine[9] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  size = sizeof nine;
  EXPECT_EQ(pcd->SetPtr(6, &size, nine), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 8u) << "the maximum size comes back";
  EXPECT_EQ(p[0], 9);
  EXPECT_EQ(pcd->GetSize(6), 3u);

  EXPECT_EQ(pcd->SetPtr(6, nullptr, nine), EFI_INVALID_PARAMETER);
  size = 4;
  EXPECT_EQ(pcd->SetPtr(3, &size, nine), EFI_INVALID_PARAMETER) << "not a pointer token";
  size = 8;
  EXPECT_EQ(pi->SetPtr(&kSpace, 6, &size, nine), EFI_SUCCESS);
  EXPECT_EQ(pi->GetSize(&kSpace, 6), 8u);
  EXPECT_EQ(pi->SetPtr(&kForeign, 6, &size, three), EFI_NOT_FOUND);

  // What the firmware writes through the pointer is the token's value.
  p[0] = 0x55;
  EXPECT_EQ(tp->Pcd().Get(6)->buffer, (std::vector<std::uint8_t>{0x55, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(tp->Pcd().Size(6), 8u);
}

TEST_F(PcdTest, UnknownTokensReadAsZeroAndAreReported) {
  EXPECT_EQ(pcd->Get32(99), 0u);
  EXPECT_EQ(pcd->GetPtr(99), nullptr);
  EXPECT_EQ(pcd->GetSize(99), 0u);
  EXPECT_EQ(pi->Get8(&kForeign, 1), 0u) << "a known number in a foreign space is unknown";
  const auto& faults = tp->FaultReports();
  ASSERT_EQ(faults.size(), 4u);
  EXPECT_NE(faults[0].what.find("token 99"), std::string::npos);
  EXPECT_NE(faults[3].what.find(GuidToString(kForeign)), std::string::npos);
}

TEST_F(PcdTest, InstallsBothProtocolsInSimulatedRam) {
  tp->Pcd().InstallProtocols();
  EFI_GUID pcdGuid = PCD_PROTOCOL_GUID, piGuid = EFI_PCD_PROTOCOL_GUID;
  void* found = nullptr;
  ASSERT_EQ(tp.bs()->LocateProtocol(&pcdGuid, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, pcd);
  EXPECT_EQ(static_cast<PCD_PROTOCOL*>(found)->Get32(3), 0xDEADBEEFu);
  ASSERT_EQ(tp.bs()->LocateProtocol(&piGuid, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, pi);
  EXPECT_TRUE(tp->Memory().PhysicalOfPointer(pcd).has_value());
  EXPECT_TRUE(tp->Memory().PhysicalOfPointer(pi).has_value());
}

struct Seen {
  UINTN token;
  UINT32 value;
  UINTN size;
};
std::vector<Seen> gSeen;

VOID EFIAPI RecordSet(const EFI_GUID*, UINTN token, VOID* data, UINTN size) {
  UINT32 value = 0;
  std::memcpy(&value, data, std::min<UINTN>(size, sizeof value));
  gSeen.push_back({token, value, size});
}

TEST_F(PcdTest, TokensCanBeWalkedAndWatched) {
  std::vector<UINTN> walked;
  UINTN token = 0;
  do {
    ASSERT_EQ(pcd->GetNextToken(nullptr, &token), EFI_SUCCESS);
    if (token) walked.push_back(token);
  } while (token != 0 && walked.size() < 20);
  EXPECT_EQ(walked, (std::vector<UINTN>{1, 2, 3, 4, 5, 6, 7}));
  token = 42;
  EXPECT_EQ(pi->GetNextToken(&kSpace, &token), EFI_NOT_FOUND);

  const EFI_GUID* space = nullptr;
  ASSERT_EQ(pi->GetNextTokenSpace(&space), EFI_SUCCESS);
  ASSERT_NE(space, nullptr);
  EXPECT_TRUE(*space == kSpace);
  ASSERT_EQ(pi->GetNextTokenSpace(&space), EFI_SUCCESS);
  EXPECT_EQ(space, nullptr);

  gSeen.clear();
  ASSERT_EQ(pcd->CallbackOnSet(nullptr, 3, RecordSet), EFI_SUCCESS);
  EXPECT_EQ(pcd->CallbackOnSet(nullptr, 99, RecordSet), EFI_NOT_FOUND);
  ASSERT_EQ(pcd->Set32(3, 77), EFI_SUCCESS);
  ASSERT_EQ(pcd->Set16(3, 1), EFI_INVALID_PARAMETER);  // no change, no call
  ASSERT_EQ(pcd->CancelCallback(nullptr, 3, RecordSet), EFI_SUCCESS);
  EXPECT_EQ(pcd->CancelCallback(nullptr, 3, RecordSet), EFI_INVALID_PARAMETER);
  ASSERT_EQ(pcd->Set32(3, 78), EFI_SUCCESS);
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].token, 3u);
  EXPECT_EQ(gSeen[0].value, 77u);
  EXPECT_EQ(gSeen[0].size, 4u);
}

}  // namespace
}  // namespace vboard
