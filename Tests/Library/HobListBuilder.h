// Builds a HOB list in a heap buffer for the HOB library tests.
#pragma once

#include <Pi/PiHob.h>

#include <cstring>
#include <vector>

namespace kp::test {

// Builds a HOB list; HOB lengths are multiples of 8 as in a real list.
class HobListBuilder {
 public:
  HobListBuilder& Add(UINT16 type, std::vector<UINT8> body, int length = -1) {
    std::size_t size = sizeof(EFI_HOB_GENERIC_HEADER) + body.size();
    size = (size + 7) & ~std::size_t{7};
    EFI_HOB_GENERIC_HEADER header{type, static_cast<UINT16>(length >= 0 ? length : static_cast<int>(size)), 0};
    std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    std::memcpy(bytes_.data() + at, &header, sizeof header);
    if (!body.empty()) std::memcpy(bytes_.data() + at + sizeof header, body.data(), body.size());
    offsets_.push_back(at);
    return *this;
  }
  HobListBuilder& Guid(const EFI_GUID& guid, std::vector<UINT8> data) {
    std::vector<UINT8> body(sizeof guid);
    std::memcpy(body.data(), &guid, sizeof guid);
    body.insert(body.end(), data.begin(), data.end());
    return Add(EFI_HOB_TYPE_GUID_EXTENSION, body);
  }
  // Finishes the list; its buffer is then exactly as long as the list, so a
  // read past the end HOB shows under the sanitizers.
  HobListBuilder& End() {
    Add(EFI_HOB_TYPE_END_OF_HOB_LIST, {});
    bytes_.shrink_to_fit();
    return *this;
  }

  void* Data() { return bytes_.data(); }
  void* At(std::size_t index) { return bytes_.data() + offsets_.at(index); }

 private:
  std::vector<UINT8> bytes_;
  std::vector<std::size_t> offsets_;
};

}  // namespace kp::test
