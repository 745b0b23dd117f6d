// How the image services leave an image: Exit unwinds the running image's
// frames back to the StartImage that entered it (as a firmware Exit would
// restore the caller's stack), and a load that cannot go on says with which
// status the loader refuses the image.
#pragma once

#include <Uefi/Uefi.h>

#include <stdexcept>
#include <string>

namespace vboard {

struct LoadedImage;

// Thrown by Exit, caught by the Start of the image it names.
struct ImageExited {
  LoadedImage* image = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
};

// A load refused; `status` is what LoadImage returns for it.
class ImageRefused : public std::runtime_error {
 public:
  ImageRefused(const std::string& what, EFI_STATUS status) : std::runtime_error(what), status_(status) {}
  EFI_STATUS Status() const { return status_; }

 private:
  EFI_STATUS status_;
};

}  // namespace vboard
