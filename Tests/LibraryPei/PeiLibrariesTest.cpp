// The PEI forms of the HOB and PCD libraries: the HOB list and the PCD PPIs
// come from the PEI services of the table pointer on every call, and a
// missing one is a fatal status assertion.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Guid/StandardGuids.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/BootEnd.h"
#include "Library/HobListBuilder.h"
#include "Library/PcdFake.h"
#include "Library/PlatformDebugPort.h"

namespace {

using testing::MatchesRegex;

// A PEI services table with the HOB list and the PPI lookup; installed as
// the table pointer for the test's lifetime.
class FakePeiServices {
 public:
  FakePeiServices() {
    current_ = this;
    table_.GetHobList = [](const EFI_PEI_SERVICES** services, void** list) -> EFI_STATUS {
      EXPECT_EQ(services, current_->Pointer());
      *list = current_->hobList_;
      return current_->hobList_ ? EFI_SUCCESS : EFI_NOT_FOUND;
    };
    table_.LocatePpi = [](const EFI_PEI_SERVICES** services, const EFI_GUID* guid, UINTN instance,
                          EFI_PEI_PPI_DESCRIPTOR**, void** ppi) -> EFI_STATUS {
      EXPECT_EQ(services, current_->Pointer());
      EXPECT_EQ(instance, 0u);
      ++current_->lookups_;
      auto it = current_->ppis_.find(std::string(reinterpret_cast<const char*>(guid), sizeof *guid));
      if (it == current_->ppis_.end()) return EFI_NOT_FOUND;
      *ppi = it->second;
      return EFI_SUCCESS;
    };
    SetPeiServicesTablePointer(Pointer());
  }
  ~FakePeiServices() {
    SetPeiServicesTablePointer(nullptr);
    current_ = nullptr;
  }

  const EFI_PEI_SERVICES** Pointer() { return &pointer_; }
  void SetHobList(void* list) { hobList_ = list; }
  void AddPpi(const EFI_GUID& guid, void* ppi) {
    ppis_[std::string(reinterpret_cast<const char*>(&guid), sizeof guid)] = ppi;
  }
  int Lookups() const { return lookups_; }

 private:
  static inline FakePeiServices* current_ = nullptr;
  EFI_PEI_SERVICES table_{};
  const EFI_PEI_SERVICES* pointer_ = &table_;
  void* hobList_ = nullptr;
  std::map<std::string, void*> ppis_;
  int lookups_ = 0;
};

const EFI_GUID kGuid = {0x0D0D0D0D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

TEST(PeiHobLib, AsksThePeiServicesForTheListOnEveryCall) {
  FakePeiServices pei;
  kp::test::HobListBuilder first, second;
  first.Add(EFI_HOB_TYPE_HANDOFF, std::vector<UINT8>(48)).End();
  second.Add(EFI_HOB_TYPE_HANDOFF, std::vector<UINT8>(48)).Guid(kGuid, {7}).End();

  pei.SetHobList(first.Data());
  EXPECT_EQ(GetHobList(), first.Data());
  EXPECT_EQ(GetFirstGuidHob(&kGuid), nullptr);
  pei.SetHobList(second.Data());
  EXPECT_EQ(GetFirstGuidHob(&kGuid), second.At(1));
}

TEST(PeiPcdLib, GettersAndSettersReachThePpis) {
  FakePeiServices pei;
  kp::test::PcdFake pcd;
  pei.AddPpi(gPcdPpiGuid, pcd.TokenInterface());
  pei.AddPpi(gEfiPeiPcdPpiGuid, pcd.TokenSpaceInterface());
  kp::test::CheckPcdAccessors(pcd);
  EXPECT_GT(pei.Lookups(), 0);
}

TEST(PeiLibraries, MissingHobListOrPpiIsAFatalStatusAssertion) {
  struct Case {
    const char* file;
    const EFI_GUID* present;  // the one PPI that is there
    std::function<void()> call;
  };
  const Case cases[] = {
      {"PeiHobLib", &gPcdPpiGuid, [] { GetHobList(); }},
      {"PeiPcdLib", &gEfiPeiPcdPpiGuid, [] { LibPcdGet32(1); }},
      {"PeiPcdLib", &gPcdPpiGuid, [] { LibPcdGetEx32(&kGuid, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    kp::test::PlatformDebugPort port("Peim");
    FakePeiServices pei;
    kp::test::PcdFake pcd;
    pei.AddPpi(*c.present, pcd.TokenInterface());
    try {
      c.call();
      ADD_FAILURE() << "the call returned";
    } catch (const vboard::BootEnded& end) {
      EXPECT_EQ(end.kind, vboard::EndKind::Halt);
      EXPECT_THAT(end.text, MatchesRegex(std::string("ASSERT ") + c.file + "\\.cpp\\([1-9][0-9]*\\): !EFI_ERROR \\(Status\\)"));
      EXPECT_EQ(port.Text(), "\nASSERT_EFI_ERROR (Status = Not Found)\n" + end.text + "\n");
    }
  }
}

}  // namespace
