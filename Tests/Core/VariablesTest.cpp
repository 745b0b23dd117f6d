// Variable services through the runtime-services table: sizes, attributes,
// deletion and appends, enumeration, the view after ExitBootServices, the
// non-volatile store (full, failing, kept across boots), fault rules, and the
// UTF-16/UTF-8 conversion the trace uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Events.h"
#include "Core/FaultPlan.h"
#include "Core/Platform.h"
#include "Core/Variables.h"
#include "Support/TestPlatform.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 APPEND = EFI_VARIABLE_APPEND_WRITE;

EFI_GUID kVendor = {0x3C1A7E52, 0x0B94, 0x4F3D, {0x8E, 0x61, 0x27, 0xD4, 0x90, 0x5B, 0xA1, 0x0C}};
EFI_GUID kOther = {0x9F04D2B8, 0x66E1, 0x4A7C, {0xB3, 0x5D, 0x12, 0x8A, 0xC7, 0x44, 0x0E, 0x91}};

CHAR16* W(const char16_t* text) { return const_cast<CHAR16*>(text); }

using Bytes = std::vector<std::uint8_t>;

// A store whose medium can be made to fail.
class FlakyStore : public MemoryNvStore {
 public:
  using MemoryNvStore::MemoryNvStore;
  EFI_STATUS failWith = EFI_SUCCESS;
  EFI_STATUS Store(const Variable& v) override { return failWith ? failWith : MemoryNvStore::Store(v); }
  EFI_STATUS Delete(const std::u16string& n, const EFI_GUID& g) override {
    return failWith ? failWith : MemoryNvStore::Delete(n, g);
  }
};

class VariablesTest : public ::testing::Test {
 protected:
  EFI_STATUS Set(const char16_t* name, UINT32 attributes, const Bytes& data, EFI_GUID* guid = &kVendor) {
    return tp.rt()->SetVariable(W(name), guid, attributes, data.size(),
                                data.empty() ? nullptr : const_cast<std::uint8_t*>(data.data()));
  }
  // The value, or empty when GetVariable fails.
  Bytes Value(const char16_t* name, EFI_GUID* guid = &kVendor) {
    Bytes buffer(0x2000);
    UINTN size = buffer.size();
    if (tp.rt()->GetVariable(W(name), guid, nullptr, &size, buffer.data()) != EFI_SUCCESS) return {};
    buffer.resize(size);
    return buffer;
  }
  EFI_STATUS GetStatus(const char16_t* name) {
    std::uint8_t buffer[64];
    UINTN size = sizeof buffer;
    return tp.rt()->GetVariable(W(name), &kVendor, nullptr, &size, buffer);
  }
  // Every variable the enumeration yields, as UTF-8 names.
  std::vector<std::string> Enumerate() {
    std::vector<std::string> names;
    CHAR16 name[256] = {0};
    EFI_GUID guid{};
    for (;;) {
      UINTN size = sizeof name;
      EFI_STATUS status = tp.rt()->GetNextVariableName(&size, name, &guid);
      if (status == EFI_NOT_FOUND) break;
      EXPECT_EQ(status, EFI_SUCCESS);
      if (status != EFI_SUCCESS) break;
      names.push_back(ToUtf8(name) + (guid == kOther ? "@other" : ""));
    }
    return names;
  }

  test::TestPlatform tp;
};

TEST_F(VariablesTest, GetReportsTheSizeItNeedsAndCopiesNoMore) {
  ASSERT_EQ(Set(u"Blob", NV | BS | RT, {1, 2, 3, 4, 5}), EFI_SUCCESS);
  struct Case {
    UINTN size;
    bool withData;
    EFI_STATUS status;
  };
  for (Case c : {Case{0, false, EFI_BUFFER_TOO_SMALL}, Case{4, true, EFI_BUFFER_TOO_SMALL},
                 Case{5, false, EFI_INVALID_PARAMETER}, Case{5, true, EFI_SUCCESS}, Case{64, true, EFI_SUCCESS}}) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    Bytes buffer(80, 0xEE);
    UINTN size = c.size;
    UINT32 attributes = 0;
    EFI_STATUS status =
        tp.rt()->GetVariable(W(u"Blob"), &kVendor, &attributes, &size, c.withData ? buffer.data() : nullptr);
    EXPECT_EQ(status, c.status);
    if (status == EFI_BUFFER_TOO_SMALL || status == EFI_SUCCESS) {
      EXPECT_EQ(size, 5u);
      EXPECT_EQ(attributes, NV | BS | RT);
    }
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 6), (Bytes{1, 2, 3, 4, 5, 0xEE}));
    } else {
      EXPECT_EQ(buffer[0], 0xEE) << "a failed read wrote into the buffer";
    }
  }
  // Attributes are optional.
  std::uint8_t buffer[8];
  UINTN size = sizeof buffer;
  EXPECT_EQ(tp.rt()->GetVariable(W(u"Blob"), &kVendor, nullptr, &size, buffer), EFI_SUCCESS);
}

TEST_F(VariablesTest, GetRejectsMissingArgumentsAndUnknownNames) {
  ASSERT_EQ(Set(u"Known", BS, {7}), EFI_SUCCESS);
  std::uint8_t buffer[8];
  UINTN size = sizeof buffer;
  EXPECT_EQ(tp.rt()->GetVariable(nullptr, &kVendor, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.rt()->GetVariable(W(u"Known"), nullptr, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.rt()->GetVariable(W(u"Known"), &kVendor, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.rt()->GetVariable(W(u"Unknown"), &kVendor, nullptr, &size, buffer), EFI_NOT_FOUND);
  EXPECT_EQ(tp.rt()->GetVariable(W(u"Known"), &kOther, nullptr, &size, buffer), EFI_NOT_FOUND);
  EXPECT_EQ(tp.rt()->GetVariable(W(u"known"), &kVendor, nullptr, &size, buffer), EFI_NOT_FOUND);
}

TEST_F(VariablesTest, SetRejectsBadArgumentsAndLeavesNothingBehind) {
  // Name of 7 characters: 16 bytes with its NUL, so 0x2000 - 16 bytes of data fit.
  const Bytes largest(0x2000 - 16, 0x5A), tooLarge(0x2000 - 15, 0x5A);
  struct Case {
    const char* what;
    UINT32 attributes;
    const Bytes* data;
    EFI_STATUS status;
  };
  const Bytes one{1};
  const Case cases[] = {
      {"runtime without boot-service access", RT, &one, EFI_INVALID_PARAMETER},
      {"non-volatile runtime without boot-service access", NV | RT, &one, EFI_INVALID_PARAMETER},
      {"hardware error record", NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, &one, EFI_UNSUPPORTED},
      {"authenticated write", NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, &one, EFI_UNSUPPORTED},
      {"time-based authenticated write", NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, &one,
       EFI_UNSUPPORTED},
      {"undefined attribute", BS | 0x100, &one, EFI_INVALID_PARAMETER},
      {"name and data above the limit", NV | BS, &tooLarge, EFI_INVALID_PARAMETER},
      {"name and data at the limit", NV | BS, &largest, EFI_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Set(u"Subject", c.attributes, *c.data), c.status);
    EXPECT_EQ(tp->Variables().Find(u"Subject", kVendor) != nullptr, c.status == EFI_SUCCESS);
  }
  EXPECT_EQ(Set(u"", BS, one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.rt()->SetVariable(nullptr, &kVendor, BS, 1, const_cast<std::uint8_t*>(one.data())),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.rt()->SetVariable(W(u"Other"), nullptr, BS, 1, const_cast<std::uint8_t*>(one.data())),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.rt()->SetVariable(W(u"Other"), &kVendor, BS, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp->Variables().Find(u"Other", kVendor), nullptr);
}

TEST_F(VariablesTest, DeletionBySizeZeroOrNoAccessAttributes) {
  struct Case {
    const char* what;
    UINT32 attributes;  // of the deleting call
    bool present;       // variable there before
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"size zero, same attributes", NV | BS | RT, true, EFI_SUCCESS},
      {"attributes zero", 0, true, EFI_SUCCESS},
      {"non-volatile only (no access)", NV, true, EFI_SUCCESS},
      {"size zero, other attributes", BS | RT, true, EFI_INVALID_PARAMETER},
      {"absent variable", NV | BS | RT, false, EFI_NOT_FOUND},
      {"absent variable, attributes zero", 0, false, EFI_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestPlatform fresh;
    if (c.present) {
      ASSERT_EQ(fresh.rt()->SetVariable(W(u"Victim"), &kVendor, NV | BS | RT, 2, const_cast<char*>("ab")),
                EFI_SUCCESS);
    }
    EXPECT_EQ(fresh.rt()->SetVariable(W(u"Victim"), &kVendor, c.attributes, 0, nullptr), c.status);
    bool gone = c.present && c.status == EFI_SUCCESS;
    EXPECT_EQ(fresh->Variables().Find(u"Victim", kVendor) != nullptr, c.present && !gone);
    EXPECT_EQ(fresh->Tracer().Count("variable", "delete"), 1u);
  }
  // A delete with data but no access attributes still deletes.
  ASSERT_EQ(Set(u"Victim", BS, {1}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Victim", 0, {1, 2}), EFI_SUCCESS);
  EXPECT_EQ(tp->Variables().Find(u"Victim", kVendor), nullptr);
}

TEST_F(VariablesTest, AttributesOfAnExistingVariableCannotChange) {
  ASSERT_EQ(Set(u"Fixed", NV | BS, {1, 2}), EFI_SUCCESS);
  for (UINT32 attributes : {BS, NV | BS | RT, BS | RT}) {
    SCOPED_TRACE(attributes);
    EXPECT_EQ(Set(u"Fixed", attributes, {9}), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Value(u"Fixed"), (Bytes{1, 2}));
    EXPECT_EQ(tp->Variables().Find(u"Fixed", kVendor)->attributes, NV | BS);
  }
  EXPECT_EQ(Set(u"Fixed", NV | BS, {3}), EFI_SUCCESS);
  EXPECT_EQ(Value(u"Fixed"), (Bytes{3}));
  // The same name under another vendor is another variable.
  EXPECT_EQ(Set(u"Fixed", BS, {4}, &kOther), EFI_SUCCESS);
  EXPECT_EQ(Value(u"Fixed", &kOther), (Bytes{4}));
  EXPECT_EQ(Value(u"Fixed"), (Bytes{3}));
}

TEST_F(VariablesTest, AppendExtendsOrCreates) {
  MemoryNvStore store;
  tp->Variables().SetStore(&store);
  EXPECT_EQ(Set(u"Log", NV | BS | APPEND, {1, 2}), EFI_SUCCESS);  // created
  EXPECT_EQ(Set(u"Log", NV | BS | APPEND, {3}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Log", NV | BS | APPEND, {}), EFI_SUCCESS);  // zero bytes: no change, no delete
  EXPECT_EQ(Value(u"Log"), (Bytes{1, 2, 3}));
  ASSERT_EQ(store.Contents().size(), 1u);
  EXPECT_EQ(store.Contents()[0].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(store.Contents()[0].attributes, NV | BS) << "the append flag is not an attribute of the variable";
  EXPECT_EQ(Set(u"Log", BS | APPEND, {4}), EFI_INVALID_PARAMETER) << "attributes still have to match";

  // An append that would pass the size limit is refused whole.
  Bytes big(0x2000 - 8 - 3, 0x77);  // "Log" takes 8 bytes with its NUL: exactly at the limit
  EXPECT_EQ(Set(u"Log", NV | BS | APPEND, big), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Log", NV | BS | APPEND, {0}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value(u"Log").size(), 0x2000u - 8);
}

TEST_F(VariablesTest, EnumerationWalksEveryVariableOnce) {
  CHAR16 name[64] = {0};
  EFI_GUID guid{};
  UINTN size = sizeof name;
  EXPECT_EQ(tp.rt()->GetNextVariableName(&size, name, &guid), EFI_NOT_FOUND);

  ASSERT_EQ(Set(u"Alpha", NV | BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Beta", BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Alpha", BS | RT, {1}, &kOther), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Gamma", BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Gamma", 0, {}), EFI_SUCCESS);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"Alpha", "Beta", "Alpha@other"}));

  // Too small a buffer: the size needed, and the input left alone.
  name[0] = 0;
  size = 4;
  EXPECT_EQ(tp.rt()->GetNextVariableName(&size, name, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"Alpha"));
  EXPECT_EQ(name[0], 0);

  // After the last one.
  std::memcpy(name, u"Alpha", sizeof(u"Alpha"));
  guid = kOther;
  size = sizeof name;
  EXPECT_EQ(tp.rt()->GetNextVariableName(&size, name, &guid), EFI_NOT_FOUND);

  // A name that is not a variable, or whose NUL lies beyond the given size.
  std::memcpy(name, u"Gamma", sizeof(u"Gamma"));
  guid = kVendor;
  size = sizeof name;
  EXPECT_EQ(tp.rt()->GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);
  std::memcpy(name, u"Alpha", sizeof(u"Alpha"));
  guid = kOther;
  size = 4;  // two characters: no NUL among them
  EXPECT_EQ(tp.rt()->GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);
  std::memcpy(name, u"Beta", sizeof(u"Beta"));
  guid = kOther;
  size = sizeof name;
  EXPECT_EQ(tp.rt()->GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.rt()->GetNextVariableName(nullptr, name, &guid), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, AfterExitBootServicesOnlyRuntimeVariablesRemainAndVolatileOnesAreFrozen) {
  ASSERT_EQ(Set(u"BootOnly", BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"BootOnlyNv", NV | BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"RtVolatile", BS | RT, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"RtNv", NV | BS | RT, {1}), EFI_SUCCESS);
  tp->ExitBootServicesNow();

  EXPECT_EQ(GetStatus(u"BootOnly"), EFI_NOT_FOUND);
  EXPECT_EQ(GetStatus(u"BootOnlyNv"), EFI_NOT_FOUND);
  EXPECT_EQ(GetStatus(u"RtVolatile"), EFI_SUCCESS);
  EXPECT_EQ(GetStatus(u"RtNv"), EFI_SUCCESS);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"RtVolatile", "RtNv"}));

  struct Case {
    const char16_t* name;
    UINT32 attributes;
    Bytes data;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {u"RtNv", NV | BS | RT, {2}, EFI_SUCCESS},
      {u"NewRtNv", NV | BS | RT, {2}, EFI_SUCCESS},
      {u"RtVolatile", BS | RT, {2}, EFI_WRITE_PROTECTED},
      {u"RtVolatile", 0, {}, EFI_WRITE_PROTECTED},
      {u"NewRtVolatile", BS | RT, {2}, EFI_WRITE_PROTECTED},
      {u"NewBootOnly", NV | BS, {2}, EFI_INVALID_PARAMETER},
      {u"BootOnlyNv", NV | BS | RT, {2}, EFI_INVALID_PARAMETER},
      {u"BootOnlyNv", 0, {}, EFI_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name) + " attributes " + std::to_string(c.attributes));
    EXPECT_EQ(Set(c.name, c.attributes, c.data), c.status);
  }
  EXPECT_EQ(Value(u"RtNv"), (Bytes{2}));
  EXPECT_EQ(Value(u"RtVolatile"), (Bytes{1}));
  EXPECT_EQ(tp->Variables().Find(u"BootOnlyNv", kVendor)->data, (Bytes{1})) << "still there for the next boot";
  EXPECT_EQ(Set(u"RtNv", 0, {}), EFI_SUCCESS);

  UINT64 maxStorage = 0, remaining = 0, maxVariable = 0;
  EXPECT_EQ(tp.rt()->QueryVariableInfo(NV | BS, &maxStorage, &remaining, &maxVariable), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.rt()->QueryVariableInfo(NV | BS | RT, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
}

TEST_F(VariablesTest, FullStoreRefusesAndKeepsTheOldValue) {
  // Room for the header, "V1"/"V2" (6 bytes each) and 40 bytes of data in all.
  MemoryNvStore store(2 * (MemoryNvStore::kHeaderSize + 6) + 40);
  tp->Variables().SetStore(&store);
  ASSERT_EQ(Set(u"V1", NV | BS, Bytes(20, 1)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"V2", NV | BS, Bytes(20, 2)), EFI_SUCCESS);
  EXPECT_EQ(store.Used(), store.Capacity());

  UINT64 maxStorage = 0, remaining = 1, maxVariable = 0;
  ASSERT_EQ(tp.rt()->QueryVariableInfo(NV | BS, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  EXPECT_EQ(maxStorage, store.Capacity());
  EXPECT_EQ(remaining, 0u);
  // No variable larger than the whole store can be stored.
  EXPECT_EQ(maxVariable, store.Capacity() - MemoryNvStore::kHeaderSize);

  EXPECT_EQ(Set(u"V3", NV | BS, {3}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(u"V1", NV | BS, Bytes(21, 9)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(u"V1", NV | BS | APPEND, {9}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value(u"V1"), Bytes(20, 1));
  EXPECT_EQ(tp->Variables().Find(u"V3", kVendor), nullptr);
  // A same-size rewrite fits; volatile variables do not use the store.
  EXPECT_EQ(Set(u"V1", NV | BS, Bytes(20, 7)), EFI_SUCCESS);
  EXPECT_EQ(Set(u"V3", BS, {3}), EFI_SUCCESS);
  // Deleting makes room.
  EXPECT_EQ(Set(u"V2", 0, {}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"V4", NV | BS, Bytes(20, 4)), EFI_SUCCESS);
}

TEST_F(VariablesTest, StoreFailureReachesTheCallerAndChangesNothing) {
  FlakyStore store;
  tp->Variables().SetStore(&store);
  ASSERT_EQ(Set(u"Kept", NV | BS, {1}), EFI_SUCCESS);
  store.failWith = EFI_DEVICE_ERROR;
  EXPECT_EQ(Set(u"Kept", NV | BS, {2}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"Kept", 0, {}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"New", NV | BS, {2}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Value(u"Kept"), (Bytes{1}));
  EXPECT_EQ(tp->Variables().Find(u"New", kVendor), nullptr);
  EXPECT_EQ(Set(u"Volatile", BS, {3}), EFI_SUCCESS) << "volatile variables never reach the store";
  store.failWith = EFI_SUCCESS;
  ASSERT_EQ(store.Contents().size(), 1u);
  EXPECT_EQ(store.Contents()[0].data, (Bytes{1}));
}

TEST_F(VariablesTest, FaultRulesFailTheNthCall) {
  tp->Faults().Add({"SetVariable", 2, 1, EFI_DEVICE_ERROR});
  tp->Faults().Add({"GetVariable", 1, 1, EFI_NO_RESPONSE});
  EXPECT_EQ(Set(u"First", BS, {1}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Second", BS, {1}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"Third", BS, {1}), EFI_SUCCESS);
  EXPECT_EQ(tp->Variables().Find(u"Second", kVendor), nullptr);
  EXPECT_EQ(GetStatus(u"First"), EFI_NO_RESPONSE);
  EXPECT_EQ(GetStatus(u"First"), EFI_SUCCESS);
}

TEST(VariablesAcrossBoots, NonVolatileVariablesSurviveAndVolatileOnesDoNot) {
  MemoryNvStore store;
  {
    Platform boot1;
    boot1.SetPhase(Phase::Dxe);
    boot1.Variables().SetStore(&store);
    boot1.Variables().LoadFromStore();
    auto* rt = boot1.RuntimeServicesTable();
    ASSERT_EQ(rt->SetVariable(W(u"Zeta"), &kVendor, NV | BS | RT, 3, const_cast<char*>("abc")), EFI_SUCCESS);
    ASSERT_EQ(rt->SetVariable(W(u"Scratch"), &kVendor, BS, 1, const_cast<char*>("x")), EFI_SUCCESS);
    ASSERT_EQ(rt->SetVariable(W(u"Alpha"), &kOther, NV | BS, 1, const_cast<char*>("y")), EFI_SUCCESS);
    ASSERT_EQ(rt->SetVariable(W(u"Zeta"), &kVendor, NV | BS | RT, 2, const_cast<char*>("de")), EFI_SUCCESS);
  }
  Platform boot2;
  boot2.SetPhase(Phase::Dxe);
  boot2.Variables().SetStore(&store);
  boot2.Variables().LoadFromStore();
  auto* rt = boot2.RuntimeServicesTable();
  char buffer[8] = {};
  UINTN size = sizeof buffer;
  UINT32 attributes = 0;
  ASSERT_EQ(rt->GetVariable(W(u"Zeta"), &kVendor, &attributes, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(buffer, size), "de");
  EXPECT_EQ(attributes, NV | BS | RT);
  size = sizeof buffer;
  EXPECT_EQ(rt->GetVariable(W(u"Scratch"), &kVendor, nullptr, &size, buffer), EFI_NOT_FOUND);
  // Storage order is kept: the rewrite of Zeta did not move it.
  auto all = boot2.Variables().All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, u"Zeta");
  EXPECT_EQ(all[1].name, u"Alpha");
  EXPECT_TRUE(boot2.FaultReports().empty());
}

TEST(VariablesAcrossBoots, InvalidStoredVariablesAreReportedAndSkipped) {
  MemoryNvStore store;
  store.Contents() = {
      {u"Good", kVendor, NV | BS, {1}},
      {u"", kVendor, NV | BS, {1}},
      {u"NotNv", kVendor, BS, {1}},
      {u"Empty", kVendor, NV | BS, {}},
      {std::u16string(u"Na\0me", 5), kVendor, NV | BS, {1}},
  };
  Platform boot;
  boot.Variables().SetStore(&store);
  boot.Variables().LoadFromStore();
  ASSERT_EQ(boot.Variables().All().size(), 1u);
  EXPECT_EQ(boot.Variables().All()[0].name, u"Good");
  EXPECT_EQ(boot.FaultReports().size(), 4u);
}

TEST(VariablesAcrossBoots, ALoadedVariableHidesItsVolatileTwinUntilDeleted) {
  MemoryNvStore store;
  store.Contents() = {
      {u"Twin", kVendor, NV | BS, {1}},
      {u"Other", kVendor, NV | BS, {2}},
      {u"Twin", kVendor, NV | BS, {3}},
  };
  Platform boot;
  boot.SetPhase(Phase::Dxe);
  auto* rt = boot.RuntimeServicesTable();
  ASSERT_EQ(rt->SetVariable(W(u"Twin"), &kVendor, BS, 1, const_cast<char*>("v")), EFI_SUCCESS);
  boot.Variables().SetStore(&store);
  boot.Variables().LoadFromStore();
  boot.Variables().LoadFromStore();  // loading again replaces, never adds
  EXPECT_EQ(boot.FaultReports().size(), 2u) << "the stored duplicate, once per load";
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& v : boot.Variables().All()) out.push_back(ToUtf8(v.name) + "=" + std::to_string(v.data[0]));
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Twin=3", "Other=2", "Twin=118"}));
  char buffer[4] = {};
  UINTN size = sizeof buffer;
  ASSERT_EQ(rt->GetVariable(W(u"Twin"), &kVendor, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 3) << "the stored one comes first";
  ASSERT_EQ(rt->SetVariable(W(u"Twin"), &kVendor, 0, 0, nullptr), EFI_SUCCESS);
  size = sizeof buffer;
  ASSERT_EQ(rt->GetVariable(W(u"Twin"), &kVendor, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 'v') << "the volatile twin is seen again";
  ASSERT_EQ(rt->SetVariable(W(u"Twin"), &kVendor, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt->SetVariable(W(u"Twin"), &kVendor, 0, 0, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(names(), (std::vector<std::string>{"Other=2"}));
}

TEST_F(VariablesTest, ServicesWorkAtTplNotify) {
  // Ready-to-boot handlers at TPL_NOTIFY read and write variables.
  EFI_EVENT event = nullptr;
  auto notify = [](EFI_EVENT, VOID* context) {
    auto* rt = static_cast<EFI_RUNTIME_SERVICES*>(context);
    UINT8 value = 0x42;
    rt->SetVariable(W(u"FromNotify"), &kVendor, NV | BS, 1, &value);
    UINTN size = 1;
    rt->GetVariable(W(u"FromNotify"), &kVendor, nullptr, &size, &value);
    rt->SetVariable(W(u"Copy"), &kVendor, BS, 1, &value);
  };
  ASSERT_EQ(tp.bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, notify, tp.rt(), &event), EFI_SUCCESS);
  ASSERT_EQ(tp.bs()->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(Value(u"Copy"), (Bytes{0x42}));
}

TEST_F(VariablesTest, CallsAreTracedWithUtf8NamesAndRegistryGuids) {
  ASSERT_EQ(Set(u"Größe€", NV | BS, {1, 2}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Größe€", 0, {}), EFI_SUCCESS);
  EXPECT_EQ(GetStatus(u"Größe€"), EFI_NOT_FOUND);
  auto sets = tp->Tracer().Find("variable", "set");
  auto deletes = tp->Tracer().Find("variable", "delete");
  auto gets = tp->Tracer().Find("variable", "get");
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(deletes.size(), 1u);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(sets[0]->S("name"), "Größe€");
  EXPECT_EQ(sets[0]->S("guid"), "3C1A7E52-0B94-4F3D-8E61-27D4905BA10C");
  EXPECT_EQ(sets[0]->U("attributes"), NV | BS);
  EXPECT_EQ(sets[0]->U("size"), 2u);
  EXPECT_EQ(sets[0]->U("status"), EFI_SUCCESS);
  EXPECT_EQ(sets[0]->S("who"), "platform");
  EXPECT_EQ(gets[0]->U("status"), EFI_NOT_FOUND);
}

TEST(Utf8, ConvertsBothWaysAndReplacesWhatIsMalformed) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case wellFormed[] = {
      {u"", ""},
      {u"Setup", "Setup"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"a\U00010000\U0010FFFFz", "a\xF0\x90\x80\x80\xF4\x8F\xBF\xBFz"},
  };
  for (const auto& c : wellFormed) {
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
  }
  // Unpaired surrogates become U+FFFD.
  EXPECT_EQ(ToUtf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToUtf8(std::u16string{0xDC00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Malformed UTF-8: one U+FFFD per bad sequence, decoding goes on.
  const std::pair<std::string, std::u16string> malformed[] = {
      {"\x80" "a", u"\uFFFDa"},               // stray continuation byte
      {"\xC3", u"\uFFFD"},                    // truncated at the end
      {"\xE2\x82" "a", u"\uFFFDa"},           // truncated before an ASCII byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong (C0 is never valid)
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF" "b", u"\uFFFDb"},
  };
  for (const auto& [bytes, expected] : malformed) EXPECT_EQ(FromUtf8(bytes), expected);
}

}  // namespace
}  // namespace vboard
