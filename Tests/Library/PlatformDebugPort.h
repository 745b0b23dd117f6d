// Routes the Io port of the libraries linked into this test program to a
// fresh simulated platform, as the loader does for an image: debug text
// reaches the platform's debug console attributed to `name`, and
// CpuDeadLoop ends the boot with a halt.
#pragma once

#include <Library/IoHostPort.h>

#include <string>

#include "Core/DebugConsole.h"
#include "Core/ImageLoader.h"
#include "Core/ImagePort.h"
#include "Support/TestPlatform.h"

extern "C" IO_HOST_PORT* gIoHostPort;

namespace kp::test {

class PlatformDebugPort {
 public:
  explicit PlatformDebugPort(std::string name) {
    image_.name = std::move(name);
    image_.platform = &*platform_;
    vboard::InitImagePort(image_.port, &image_);
    saved_ = gIoHostPort;
    gIoHostPort = &image_.port;
  }
  ~PlatformDebugPort() { gIoHostPort = saved_; }
  PlatformDebugPort(const PlatformDebugPort&) = delete;
  PlatformDebugPort& operator=(const PlatformDebugPort&) = delete;

  vboard::Platform& Platform() { return *platform_; }
  // Everything printed so far, one '\n' after each line.
  std::string Text() {
    platform_->Debug().Flush();
    return platform_->Debug().TextOf(image_.name);
  }

 private:
  vboard::test::TestPlatform platform_;
  vboard::LoadedImage image_;
  IO_HOST_PORT* saved_ = nullptr;
};

}  // namespace kp::test
