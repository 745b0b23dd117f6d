#include "TestPlatform.h"

namespace vboard::test {

TestPlatform::TestPlatform(PlatformConfig config) : platform_(std::make_unique<Platform>(std::move(config))) {
  platform_->SetPhase(Phase::Dxe);
}

}  // namespace vboard::test
