// The touch updater's readers of its firmware-volume files under libFuzzer,
// the same code the image runs: the first byte of an input chooses the
// reader, the rest is the file.
//   even: the firmware text, decoded to the image and walked frame by frame
//         as the flashing loop walks it;
//   odd:  the raw configuration file, walked line by line as the writer does,
//         on a copy with the terminator the writer adds.
// Every token and data byte the walker hands on is read, so a pointer past
// the copy is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "TouchParse.h"

namespace {

volatile unsigned gSink;

VOID Visit(VOID* context, UINTN type, UINTN instance, CONST UINT8* data, UINTN count) {
  unsigned sum = static_cast<unsigned>(type + instance);
  for (UINTN i = 0; i < count; ++i) sum += data[i];
  *static_cast<unsigned*>(context) += sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if ((mode & 1) == 0) {
    // Exactly the file's bytes: no terminator, as the volume hands them over.
    std::vector<char> text(data, data + size);
    std::vector<UINT8> image(size / 2);
    TouchDecodeHexPairs(text.data(), text.size(), image.data());
    std::size_t offset = 0;
    UINTN frame = 0;
    unsigned sum = 0;
    while (offset < image.size() && TouchNextFrame(image.data() + offset, image.size() - offset, &frame) == EFI_SUCCESS) {
      sum += image[offset + frame - 1];
      offset += frame;
    }
    gSink = sum;
    return 0;
  }
  std::vector<CHAR8> copy(data, data + size);
  copy.push_back('\0');
  unsigned sum = 0;
  gSink = static_cast<unsigned>(TouchWalkRawConfig(copy.data(), size, Visit, &sum)) + sum;
  return 0;
}
