// The hash service in the driver model: the entry point, where BDS starts
// it, Supported against the engine's status page and a service that already
// exists, Stop with and without children, the service binding's children,
// and the component names.
#include <gtest/gtest.h>

#include "Core/ImageLoader.h"
#include "Core/Protocols.h"
#include "HashRig.h"

namespace vboard::test {
namespace {

const EFI_GUID kComponentNameGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
const EFI_GUID kComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
int gOther = 1;
const EFI_GUID kOtherGuid = {0x3D1B7C52, 0x9E4A, 0x4F60, {0x8B, 0x21, 0x55, 0x0C, 0xDE, 0x7A, 0x13, 0x94}};

TEST(HashDriverModel, BdsStartsTheServiceOnceOnTheSecurityEngine) {
  HashRig rig;
  auto holders = rig.HandlesWith(kServiceBindingGuid);
  ASSERT_EQ(holders.size(), 1u);
  ASSERT_NE(rig.EngineHandle(), nullptr);
  EXPECT_EQ(holders[0], rig.EngineHandle());

  // Another controller is turned away: the one service exists already.
  EFI_HANDLE other = nullptr;
  ASSERT_EQ(rig.bs()->InstallProtocolInterface(&other, const_cast<EFI_GUID*>(&kOtherGuid), EFI_NATIVE_INTERFACE, &gOther),
            EFI_SUCCESS);
  auto* binding = rig.DriverBinding();
  EXPECT_EQ(binding->Supported(binding, other, nullptr), EFI_ALREADY_STARTED);
  EXPECT_NE(rig.bs()->ConnectController(other, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(rig.HandlesWith(kServiceBindingGuid).size(), 1u);
  EXPECT_EQ(binding->Version, 0x0Au);
}

TEST(HashDriverModel, AnEngineReportingAFaultIsNeverStarted) {
  HashRig rig([](BoardConfig& c) { c.securityEngine.firmwareShadowStatus = 0x13; });
  EXPECT_TRUE(rig.HandlesWith(kServiceBindingGuid).empty());
  auto* binding = rig.DriverBinding();
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->Supported(binding, rig.EngineHandle(), nullptr), EFI_UNSUPPORTED);
}

TEST(HashDriverModel, EntryRefusesASystemTableOlderThanUefi2) {
  HashRig rig([](BoardConfig& c) { c.platform.systemTableRevision = (1 << 16) | 10; });
  const auto& images = rig.platform().Images().Images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->entryStatus, EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(rig.DriverBinding(), nullptr);
}

TEST(HashDriverModel, StopKeepsTheServiceWhileChildrenExist) {
  HashRig rig;
  auto controller = rig.HandlesWith(kServiceBindingGuid)[0];
  auto* binding = rig.DriverBinding();
  EFI_HANDLE child = nullptr;
  auto* hash = rig.Child(&child);
  ASSERT_NE(hash, nullptr);

  EXPECT_EQ(binding->Stop(binding, controller, 1, &child), EFI_SUCCESS);
  EXPECT_EQ(rig.HandlesWith(kServiceBindingGuid).size(), 1u);
  EXPECT_EQ(rig.Hash(hash, kSha1, FALSE, FromText("abc"), {}, 20).status, EFI_SUCCESS);

  EXPECT_EQ(binding->Stop(binding, controller, 0, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(rig.HandlesWith(kServiceBindingGuid).empty());
  // Nothing left to stop on that controller.
  EXPECT_EQ(binding->Stop(binding, controller, 0, nullptr), EFI_DEVICE_ERROR);
  // And the service may start again.
  EXPECT_EQ(binding->Supported(binding, controller, nullptr), EFI_SUCCESS);
  EXPECT_EQ(binding->Start(binding, controller, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig.HandlesWith(kServiceBindingGuid).size(), 1u);
}

TEST(HashDriverModel, ChildrenShareOneHashProtocolAndGoAwayWhenDestroyed) {
  HashRig rig;
  auto* sb = rig.ServiceBinding();
  EFI_HANDLE a = nullptr, b = nullptr;
  auto* first = rig.Child(&a);
  auto* second = rig.Child(&b);
  EXPECT_NE(a, b);
  EXPECT_EQ(first, second);
  EXPECT_EQ(rig.HandlesWith(kHashGuid).size(), 2u);

  // A child may be an existing handle.
  EFI_HANDLE mine = nullptr;
  ASSERT_EQ(rig.bs()->InstallProtocolInterface(&mine, const_cast<EFI_GUID*>(&kOtherGuid), EFI_NATIVE_INTERFACE, &gOther),
            EFI_SUCCESS);
  EFI_HANDLE given = mine;
  EXPECT_EQ(sb->CreateChild(sb, &given), EFI_SUCCESS);
  EXPECT_EQ(given, mine);

  EXPECT_EQ(sb->DestroyChild(sb, a), EFI_SUCCESS);
  EXPECT_FALSE(rig.platform().Protocols().IsHandle(a));
  EXPECT_NE(sb->DestroyChild(sb, a), EFI_SUCCESS);
  EXPECT_EQ(sb->DestroyChild(sb, mine), EFI_SUCCESS);
  EXPECT_TRUE(rig.platform().Protocols().IsHandle(mine));  // its own protocol stays
  EXPECT_EQ(rig.HandlesWith(kHashGuid).size(), 1u);

  EXPECT_EQ(sb->CreateChild(nullptr, &given), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sb->CreateChild(sb, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sb->DestroyChild(nullptr, b), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sb->DestroyChild(sb, nullptr), EFI_INVALID_PARAMETER);
}

TEST(HashDriverModel, ComponentNamesAnswerInTheirOwnLanguage) {
  HashRig rig(nullptr, false);
  auto* name1 = rig.Protocol<EFI_COMPONENT_NAME_PROTOCOL>(kComponentNameGuid);
  auto* name2 = rig.Protocol<EFI_COMPONENT_NAME2_PROTOCOL>(kComponentName2Guid);
  ASSERT_NE(name1, nullptr);
  ASSERT_NE(name2, nullptr);
  EXPECT_STREQ(name1->SupportedLanguages, "eng");
  EXPECT_STREQ(name2->SupportedLanguages, "en");
  struct Case {
    EFI_COMPONENT_NAME_PROTOCOL* protocol;
    const char* language;
    EFI_STATUS expected;
  } cases[] = {
      {name1, "eng", EFI_SUCCESS},  {name2, "en", EFI_SUCCESS},         {name1, "en", EFI_UNSUPPORTED},
      {name2, "eng", EFI_UNSUPPORTED}, {name2, "fr", EFI_UNSUPPORTED}, {name1, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    CHAR16* text = nullptr;
    EXPECT_EQ(c.protocol->GetDriverName(c.protocol, const_cast<CHAR8*>(c.language), &text), c.expected)
        << (c.language ? c.language : "null");
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(text), u"UEFI EFI Hash Driver");
    }
  }
  EXPECT_EQ(name1->GetDriverName(name1, const_cast<CHAR8*>("eng"), nullptr), EFI_INVALID_PARAMETER);
  CHAR16* text = nullptr;
  EXPECT_EQ(name2->GetControllerName(name2, rig.EngineHandle(), nullptr, const_cast<CHAR8*>("en"), &text),
            EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace vboard::test
