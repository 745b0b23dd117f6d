// The host back end of each image's Io library: a table of entry points whose
// context is the loaded image, so every access is attributed to its image.
#pragma once

#include <Library/IoHostPort.h>

namespace vboard {
struct LoadedImage;
void InitImagePort(IO_HOST_PORT& port, LoadedImage* image);
}  // namespace vboard
