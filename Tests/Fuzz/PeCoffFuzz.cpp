// libFuzzer harness of the PE/COFF and TE header reader (KpPeCoffLib, as the
// images link it). The image lies at the end of an allocation of exactly its
// size, so a header read past the buffer is one AddressSanitizer reports.
//
// What must hold: the answer depends only on the bytes inside the size
// given. So the reader sees the same image twice, once whole and once cut to
// a size taken from its first byte; when the cut image has readable
// headers, the whole one has the same headers.
#include <Library/PeCoffLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

RETURN_STATUS Info(const std::uint8_t* data, std::size_t size, PE_COFF_IMAGE_INFO* info) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(exact.get(), data, size);
  std::memset(info, 0xA5, sizeof *info);
  return PeCoffGetImageInfo(exact.get() + (size ? 0 : 1), size, info);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  // The first byte places the cut; the image is the rest.
  std::size_t cut = (size - 1) * data[0] / 255;
  const std::uint8_t* image = data + 1;
  std::size_t imageSize = size - 1;

  PE_COFF_IMAGE_INFO whole, part;
  RETURN_STATUS wholeStatus = Info(image, imageSize, &whole);
  RETURN_STATUS partStatus = Info(image, cut, &part);
  Check(wholeStatus == RETURN_SUCCESS || wholeStatus == RETURN_UNSUPPORTED);
  Check(partStatus == RETURN_SUCCESS || partStatus == RETURN_UNSUPPORTED);
  if (wholeStatus == RETURN_SUCCESS) {
    Check(whole.Kind == PeCoffImagePe32 || whole.Kind == PeCoffImagePe32Plus || whole.Kind == PeCoffImageTe);
  }
  if (partStatus == RETURN_SUCCESS) {
    Check(wholeStatus == RETURN_SUCCESS);
    Check(part.Kind == whole.Kind && part.Machine == whole.Machine && part.Subsystem == whole.Subsystem &&
          part.LinkTimeAddress == whole.LinkTimeAddress);
  }
  Check(PeCoffGetImageInfo(nullptr, imageSize, &whole) == RETURN_INVALID_PARAMETER);
  Check(PeCoffGetImageInfo(image, imageSize, nullptr) == RETURN_INVALID_PARAMETER);
  return 0;
}
