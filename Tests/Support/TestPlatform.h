// A fresh simulated platform for one test, with the DXE tables ready, so a
// test can call boot and runtime services as an image would.
#pragma once

#include <memory>

#include "Core/Platform.h"

namespace vboard::test {

class TestPlatform {
 public:
  explicit TestPlatform(PlatformConfig config = {});
  Platform& operator*() { return *platform_; }
  Platform* operator->() { return platform_.get(); }
  EFI_BOOT_SERVICES* bs() { return platform_->BootServices(); }
  EFI_RUNTIME_SERVICES* rt() { return platform_->RuntimeServicesTable(); }
  EFI_SYSTEM_TABLE* st() { return platform_->SystemTable(); }

 private:
  std::unique_ptr<Platform> platform_;
};

}  // namespace vboard::test
