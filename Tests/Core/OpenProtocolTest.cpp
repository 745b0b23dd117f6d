// OpenProtocol's attribute rules, CloseProtocol, OpenProtocolInformation, and
// what the open list means for UninstallProtocolInterface. Agents here are
// plain handles without a driver binding, so no holder can be stopped; the
// disconnect that exclusive opens and uninstalls make is tested with drivers
// in DriverModelTest.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/Protocols.h"
#include "ProtocolFixtures.h"
#include "Support/TestPlatform.h"

namespace vboard::test {
namespace {

constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
constexpr UINT32 kDriverExclusive = kDriver | kExclusive;

int gP = 1, gAgent = 2;

// A handle with protocol P, two agents, and a child handle for
// BY_CHILD_CONTROLLER opens.
struct Board {
  TestPlatform tp;
  EFI_BOOT_SERVICES* bs = tp.bs();
  EFI_HANDLE h = NewHandle(bs, kGuidP, &gP);
  EFI_HANDLE agent1 = NewHandle(bs, kGuidQ, &gAgent);
  EFI_HANDLE agent2 = NewHandle(bs, kGuidQ, &gAgent);
  EFI_HANDLE child = NewHandle(bs, kGuidR, &gAgent);

  // Driver-model opens name the handle itself as controller, child opens the
  // child.
  EFI_STATUS Open(UINT32 attributes, EFI_HANDLE agent, void** iface) {
    return bs->OpenProtocol(h, &kGuidP, iface, agent, attributes == kChild ? child : h, attributes);
  }
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Info() {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN count = 0;
    if (bs->OpenProtocolInformation(h, &kGuidP, &entries, &count) != EFI_SUCCESS) return {};
    return {entries, entries + count};
  }
};

std::string Name(UINT32 a) {
  switch (a) {
    case kByHandle: return "BY_HANDLE_PROTOCOL";
    case kGet: return "GET_PROTOCOL";
    case kTest: return "TEST_PROTOCOL";
    case kChild: return "BY_CHILD_CONTROLLER";
    case kDriver: return "BY_DRIVER";
    case kDriverExclusive: return "BY_DRIVER|EXCLUSIVE";
    case kExclusive: return "EXCLUSIVE";
  }
  return std::to_string(a);
}

TEST(OpenProtocol, SecondOpenAgainstTheFirst) {
  struct Case {
    UINT32 first;
    bool sameAgent;
    UINT32 second;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {kDriver, true, kDriver, EFI_ALREADY_STARTED},
      {kDriver, false, kDriver, EFI_ACCESS_DENIED},
      {kDriverExclusive, true, kDriverExclusive, EFI_ALREADY_STARTED},
      {kDriverExclusive, false, kDriverExclusive, EFI_ACCESS_DENIED},
      {kDriverExclusive, false, kDriver, EFI_ACCESS_DENIED},
      {kDriverExclusive, false, kExclusive, EFI_ACCESS_DENIED},
      {kExclusive, false, kDriver, EFI_ACCESS_DENIED},
      {kExclusive, false, kDriverExclusive, EFI_ACCESS_DENIED},
      {kExclusive, false, kExclusive, EFI_ACCESS_DENIED},
      // The first holder cannot be stopped (it has no driver binding).
      {kDriver, false, kDriverExclusive, EFI_ACCESS_DENIED},
      {kDriver, false, kExclusive, EFI_ACCESS_DENIED},
      // A driver may make its own hold exclusive.
      {kDriver, true, kDriverExclusive, EFI_SUCCESS},
      // Look-ups and child opens neither block nor are blocked.
      {kGet, false, kDriver, EFI_SUCCESS},
      {kByHandle, false, kExclusive, EFI_SUCCESS},
      {kChild, false, kDriverExclusive, EFI_SUCCESS},
      {kDriver, false, kGet, EFI_SUCCESS},
      {kExclusive, false, kTest, EFI_SUCCESS},
      {kDriverExclusive, false, kChild, EFI_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.first) + (c.sameAgent ? " by the same agent, then " : ", then ") + Name(c.second));
    Board b;
    void* iface = nullptr;
    ASSERT_EQ(b.Open(c.first, b.agent1, &iface), EFI_SUCCESS);
    iface = nullptr;
    EXPECT_EQ(b.Open(c.second, c.sameAgent ? b.agent1 : b.agent2, &iface), c.expected);
    bool handsOut = (c.expected == EFI_SUCCESS || c.expected == EFI_ALREADY_STARTED) && c.second != kTest;
    EXPECT_EQ(iface, handsOut ? &gP : nullptr);
    // A refused or repeated open leaves no entry of its own.
    EXPECT_EQ(b.Info().size(), c.expected == EFI_SUCCESS ? 2u : 1u);
  }
}

TEST(OpenProtocol, ParameterChecks) {
  Board b;
  EFI_HANDLE stale = NewHandle(b.bs, kGuidQ, &gAgent);
  ASSERT_EQ(b.bs->UninstallProtocolInterface(stale, &kGuidQ, &gAgent), EFI_SUCCESS);
  void* iface = nullptr;
  struct Case {
    const char* what;
    EFI_HANDLE handle;
    EFI_GUID* protocol;
    void** iface;
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"no attributes", b.h, &kGuidP, &iface, b.agent1, b.h, 0, EFI_INVALID_PARAMETER},
      {"two attributes", b.h, &kGuidP, &iface, b.agent1, b.h, kDriver | kGet, EFI_INVALID_PARAMETER},
      {"unknown attribute", b.h, &kGuidP, &iface, b.agent1, b.h, 0x40, EFI_INVALID_PARAMETER},
      {"no protocol", b.h, nullptr, &iface, b.agent1, b.h, kGet, EFI_INVALID_PARAMETER},
      {"no interface pointer", b.h, &kGuidP, nullptr, b.agent1, b.h, kGet, EFI_INVALID_PARAMETER},
      {"no handle", nullptr, &kGuidP, &iface, b.agent1, b.h, kGet, EFI_INVALID_PARAMETER},
      {"stale handle", stale, &kGuidP, &iface, b.agent1, b.h, kGet, EFI_INVALID_PARAMETER},
      {"protocol not on handle", b.h, &kGuidR, &iface, b.agent1, b.h, kGet, EFI_UNSUPPORTED},
      {"driver without agent", b.h, &kGuidP, &iface, nullptr, b.h, kDriver, EFI_INVALID_PARAMETER},
      {"driver with stale agent", b.h, &kGuidP, &iface, stale, b.h, kDriver, EFI_INVALID_PARAMETER},
      {"driver without controller", b.h, &kGuidP, &iface, b.agent1, nullptr, kDriver, EFI_INVALID_PARAMETER},
      {"exclusive driver without controller", b.h, &kGuidP, &iface, b.agent1, nullptr, kDriverExclusive,
       EFI_INVALID_PARAMETER},
      {"child without agent", b.h, &kGuidP, &iface, nullptr, b.child, kChild, EFI_INVALID_PARAMETER},
      {"child is the handle itself", b.h, &kGuidP, &iface, b.agent1, b.h, kChild, EFI_INVALID_PARAMETER},
      {"child with stale controller", b.h, &kGuidP, &iface, b.agent1, stale, kChild, EFI_INVALID_PARAMETER},
      {"exclusive without agent", b.h, &kGuidP, &iface, nullptr, nullptr, kExclusive, EFI_INVALID_PARAMETER},
      {"exclusive without controller", b.h, &kGuidP, &iface, b.agent1, nullptr, kExclusive, EFI_SUCCESS},
      {"look-up without agent or controller", b.h, &kGuidP, &iface, nullptr, nullptr, kGet, EFI_SUCCESS},
      {"test without interface pointer", b.h, &kGuidP, nullptr, b.agent1, b.h, kTest, EFI_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(b.bs->OpenProtocol(c.handle, c.protocol, c.iface, c.agent, c.controller, c.attributes), c.expected);
  }
}

TEST(OpenProtocol, CloseProtocolMatchesAgentAndController) {
  Board b;
  void* iface = nullptr;
  ASSERT_EQ(b.Open(kDriver, b.agent1, &iface), EFI_SUCCESS);
  ASSERT_EQ(b.Open(kGet, b.agent1, &iface), EFI_SUCCESS);  // same agent and controller, other attribute

  EXPECT_EQ(b.bs->CloseProtocol(b.h, &kGuidP, b.agent2, b.h), EFI_NOT_FOUND);
  EXPECT_EQ(b.bs->CloseProtocol(b.h, &kGuidP, b.agent1, b.child), EFI_NOT_FOUND);
  EXPECT_EQ(b.bs->CloseProtocol(b.h, &kGuidP, b.agent1, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(b.bs->CloseProtocol(b.h, &kGuidR, b.agent1, b.h), EFI_NOT_FOUND);
  EXPECT_EQ(b.bs->CloseProtocol(b.h, &kGuidP, nullptr, b.h), EFI_INVALID_PARAMETER);
  EXPECT_EQ(b.bs->CloseProtocol(b.h, nullptr, b.agent1, b.h), EFI_INVALID_PARAMETER);
  EXPECT_EQ(b.bs->CloseProtocol(nullptr, &kGuidP, b.agent1, b.h), EFI_INVALID_PARAMETER);
  EXPECT_EQ(b.Open(kDriver, b.agent2, &iface), EFI_ACCESS_DENIED);

  // One close releases every open of that agent for that controller.
  ASSERT_EQ(b.bs->CloseProtocol(b.h, &kGuidP, b.agent1, b.h), EFI_SUCCESS);
  EXPECT_TRUE(b.Info().empty());
  EXPECT_EQ(b.bs->CloseProtocol(b.h, &kGuidP, b.agent1, b.h), EFI_NOT_FOUND);
  EXPECT_EQ(b.Open(kDriver, b.agent2, &iface), EFI_SUCCESS);
}

TEST(OpenProtocol, InformationCountsEachAgentControllerAndMode) {
  Board b;
  void* iface = nullptr;
  ASSERT_EQ(b.bs->OpenProtocol(b.h, &kGuidP, &iface, b.agent1, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(b.bs->OpenProtocol(b.h, &kGuidP, &iface, b.agent1, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(b.bs->OpenProtocol(b.h, &kGuidP, &iface, b.agent2, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(b.Open(kChild, b.agent1, &iface), EFI_SUCCESS);
  ASSERT_EQ(b.Open(kDriver, b.agent1, &iface), EFI_SUCCESS);
  ASSERT_EQ(b.Open(kDriver, b.agent1, &iface), EFI_ALREADY_STARTED);  // counts nothing

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(b.bs->OpenProtocolInformation(b.h, &kGuidP, &entries, &count), EFI_SUCCESS);
  EXPECT_TRUE(b.tp->Memory().PhysicalOfPointer(entries).has_value());
  struct Expected {
    EFI_HANDLE agent, controller;
    UINT32 attributes, count;
  };
  const Expected expected[] = {{b.agent1, nullptr, kGet, 2},
                               {b.agent2, nullptr, kGet, 1},
                               {b.agent1, b.child, kChild, 1},
                               {b.agent1, b.h, kDriver, 1}};
  ASSERT_EQ(count, std::size(expected));
  for (UINTN i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].AgentHandle, expected[i].agent);
    EXPECT_EQ(entries[i].ControllerHandle, expected[i].controller);
    EXPECT_EQ(entries[i].Attributes, expected[i].attributes);
    EXPECT_EQ(entries[i].OpenCount, expected[i].count);
  }

  // HandleProtocol is an open by the firmware itself.
  ASSERT_EQ(b.bs->HandleProtocol(b.h, &kGuidP, &iface), EFI_SUCCESS);
  auto info = b.Info();
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info.back().Attributes, kByHandle);

  EXPECT_EQ(b.bs->OpenProtocolInformation(b.h, &kGuidR, &entries, &count), EFI_NOT_FOUND);
  ASSERT_EQ(b.bs->UninstallProtocolInterface(b.child, &kGuidR, &gAgent), EFI_SUCCESS);
  EXPECT_EQ(b.bs->OpenProtocolInformation(b.child, &kGuidR, &entries, &count), EFI_NOT_FOUND);
  EXPECT_EQ(b.bs->OpenProtocolInformation(b.h, &kGuidP, nullptr, &count), EFI_INVALID_PARAMETER);
}

TEST(OpenProtocol, UninstallClosesLookUpsButNotHolders) {
  // Look-up opens go with the interface; an exclusive or child open keeps it.
  for (UINT32 holder : {kExclusive, kChild, kDriverExclusive, kDriver}) {
    SCOPED_TRACE(Name(holder));
    Board b;
    void* iface = nullptr;
    ASSERT_EQ(b.bs->OpenProtocol(b.h, &kGuidP, &iface, b.agent2, nullptr, kGet), EFI_SUCCESS);
    ASSERT_EQ(b.bs->OpenProtocol(b.h, &kGuidP, nullptr, b.agent2, nullptr, kTest), EFI_SUCCESS);
    ASSERT_EQ(b.Open(holder, b.agent1, &iface), EFI_SUCCESS);
    EXPECT_EQ(b.bs->UninstallProtocolInterface(b.h, &kGuidP, &gP), EFI_ACCESS_DENIED);
    EXPECT_EQ(b.bs->HandleProtocol(b.h, &kGuidP, &iface), EFI_SUCCESS);
    auto info = b.Info();
    ASSERT_EQ(info.size(), 2u);  // the holder, and the HandleProtocol just now
    EXPECT_EQ(info[0].Attributes, holder);

    ASSERT_EQ(b.bs->CloseProtocol(b.h, &kGuidP, b.agent1, holder == kChild ? b.child : b.h), EFI_SUCCESS);
    EXPECT_EQ(b.bs->UninstallProtocolInterface(b.h, &kGuidP, &gP), EFI_SUCCESS);
    EXPECT_FALSE(b.tp->Protocols().IsHandle(b.h));
  }
}

}  // namespace
}  // namespace vboard::test
