// The PE/COFF information library: kind, machine, subsystem and link-time
// address of PE32, PE32+ and TE images, with or without a DOS header; and
// every truncated or lying header refused. Each image lives in a buffer of
// exactly its size, so a read past it shows under the sanitizers.
#include <gtest/gtest.h>

#include <Library/PeCoffLib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Support/PeImages.h"

namespace {

using Bytes = std::vector<UINT8>;
using vboard::test::PeImage;
using vboard::test::TeImage;

// A heap copy of exactly the image's size.
struct Exact {
  explicit Exact(const Bytes& image) : size(image.size()), data(new UINT8[image.size() ? image.size() : 1]) {
    if (!image.empty()) std::memcpy(data.get(), image.data(), image.size());
  }
  RETURN_STATUS Info(PE_COFF_IMAGE_INFO* info) const { return PeCoffGetImageInfo(data.get(), size, info); }
  std::size_t size;
  std::unique_ptr<UINT8[]> data;
};

TEST(PeCoffLib, ReadsEachKindOfImage) {
  struct Case {
    Bytes image;
    PE_COFF_IMAGE_KIND kind;
    UINT16 machine, subsystem;
    UINT64 linkTime;
  } cases[] = {
      {PeImage({.subsystem = 10, .imageBase = 0x10000000}), PeCoffImagePe32, 0x014C, 10, 0x10000000},
      {PeImage({.plus = true, .subsystem = 12, .imageBase = 0x123456789000ull}), PeCoffImagePe32Plus, 0x8664, 12,
       0x123456789000ull},
      {PeImage({.dosHeader = false, .subsystem = 11, .imageBase = 0x400000}), PeCoffImagePe32, 0x014C, 11, 0x400000},
      {TeImage(11, 0x80000, 0x1E0), PeCoffImageTe, 0x014C, 11, 0x80000 + 0x1E0 - 40},
  };
  for (const auto& c : cases) {
    PE_COFF_IMAGE_INFO info{};
    ASSERT_EQ(Exact(c.image).Info(&info), RETURN_SUCCESS);
    EXPECT_EQ(info.Kind, c.kind);
    EXPECT_EQ(info.Machine, c.machine);
    EXPECT_EQ(info.Subsystem, c.subsystem);
    EXPECT_EQ(info.LinkTimeAddress, c.linkTime);
  }
}

TEST(PeCoffLib, EveryTruncationOfTheHeadersIsRefused) {
  // The headers end with the subsystem field of the optional header (PE) or
  // with the 40-byte TE header; any shorter buffer is no image.
  for (const Bytes& image : {PeImage({}), PeImage({.plus = true}), PeImage({.dosHeader = false}), TeImage(10, 0, 40)}) {
    PE_COFF_IMAGE_INFO info{};
    ASSERT_EQ(Exact(image).Info(&info), RETURN_SUCCESS);
    std::size_t headers = image[0] == 'V' ? 40 : vboard::test::PeHeadersEnd(image);
    for (std::size_t cut = 0; cut < headers; ++cut) {
      EXPECT_EQ(Exact(Bytes(image.begin(), image.begin() + cut)).Info(&info), RETURN_UNSUPPORTED) << "cut at " << cut;
    }
  }
}

TEST(PeCoffLib, LyingHeadersAreRefused) {
  auto put32 = [](Bytes& b, std::size_t at, UINT32 v) { std::memcpy(b.data() + at, &v, 4); };
  auto put16 = [](Bytes& b, std::size_t at, UINT16 v) { std::memcpy(b.data() + at, &v, 2); };
  struct Case {
    const char* what;
    Bytes image;
  };
  std::vector<Case> cases;
  Bytes pe = PeImage({});
  const std::size_t lfanew = 0x80, optional = lfanew + 24;
  {
    Bytes b = pe;
    put32(b, 0x3C, 0xFFFFFFF0);  // e_lfanew far outside (and near wrapping)
    cases.push_back({"e_lfanew outside", b});
  }
  {
    Bytes b = pe;
    put32(b, 0x3C, static_cast<UINT32>(b.size() - 2));
    cases.push_back({"e_lfanew at the end", b});
  }
  {
    Bytes b = pe;
    b[lfanew + 2] = 'X';
    cases.push_back({"no PE signature", b});
  }
  {
    Bytes b = pe;
    put16(b, lfanew + 4 + 16, 0x10);  // optional header too small for the subsystem
    cases.push_back({"optional header too small", b});
  }
  {
    Bytes b = pe;
    put16(b, lfanew + 4 + 16, 0xFFFF);  // optional header longer than the buffer
    cases.push_back({"optional header too long", b});
  }
  {
    Bytes b = pe;
    put16(b, optional, 0x107);
    cases.push_back({"unknown optional magic", b});
  }
  cases.push_back({"TE with fewer stripped bytes than its header", TeImage(10, 0, 39)});
  cases.push_back({"empty", Bytes{}});
  cases.push_back({"not an image", Bytes(64, 0x90)});
  for (const auto& c : cases) {
    PE_COFF_IMAGE_INFO info{};
    EXPECT_EQ(Exact(c.image).Info(&info), RETURN_UNSUPPORTED) << c.what;
  }
  PE_COFF_IMAGE_INFO info{};
  EXPECT_EQ(PeCoffGetImageInfo(nullptr, 100, &info), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(PeCoffGetImageInfo(pe.data(), pe.size(), nullptr), RETURN_INVALID_PARAMETER);
}

}  // namespace
