// libFuzzer harness of the SPI variable store's reading of the HOB list that
// the early NVRAM selection hands to DXE (NvramHob.cpp of the driver, with the
// HOB walks of the DXE HOB library, as the image links them).
//
// The input is a list of HOBs, each as a record: one byte of kind (bits 1-0:
// 0 the NVRAM HOB, 1 the flash-unread HOB, 2 a GUID HOB of another GUID, 3 a
// resource descriptor whose owner GUID is the NVRAM HOB's), two bytes of
// length (rounded down to the 8-byte multiple that HOB lengths are; one
// shorter than a HOB header ends the list as a damaged one), then the bytes
// of the HOB after its header and GUID. The list is closed by an end HOB at
// the very end of its allocation. A model walk of the same records says what
// the driver must find: the first NVRAM HOB long enough to be a GUID HOB,
// its first 56 bytes (zero past a shorter HOB), the size and mode in them.
#include <Library/HobLib.h>
#include <Platform/SpiNvStore.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SpiNvStore.h"

namespace {
constexpr EFI_GUID kNvramHob = NVRAM_HOB_GUID;
constexpr EFI_GUID kUnreadHob = NVRAM_FLASH_UNREAD_HOB_GUID;
constexpr EFI_GUID kOtherHob = {0x0D3C7B11, 0x5E2A, 0x4F90, {0xA1, 0x6B, 0x22, 0x9C, 0x4D, 0x70, 0xE8, 0x35}};

void Check(bool ok) {
  if (!ok) std::abort();
}

void Put16(std::vector<std::uint8_t>& list, std::size_t at, std::uint16_t v) {
  list[at] = static_cast<std::uint8_t>(v);
  list[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SPI_NV_HOB_FACTS facts;
  if (size == 0) {
    SpiNvReadHobList(nullptr, &facts);
    Check(facts.NvSize == NVRAM_DEFAULT_SIZE && facts.Mode == 0 && !facts.FlashUnread);
    return 0;
  }

  std::vector<std::uint8_t> list;
  std::size_t nvramAt = SIZE_MAX, nvramLength = 0;
  bool unread = false, ended = false;
  for (std::size_t at = 0; at + 3 <= size && list.size() < 0x10000;) {
    unsigned kind = data[at] & 3;
    std::size_t length = (data[at + 1] | std::size_t{data[at + 2]} << 8) & 0x3F8;
    at += 3;
    std::size_t start = list.size();
    std::size_t room = std::max<std::size_t>(length, sizeof(EFI_HOB_GENERIC_HEADER));
    list.resize(start + room, 0);
    Put16(list, start, kind == 3 ? EFI_HOB_TYPE_RESOURCE_DESCRIPTOR : EFI_HOB_TYPE_GUID_EXTENSION);
    Put16(list, start + 2, static_cast<std::uint16_t>(length));
    const EFI_GUID& guid = kind == 1 ? kUnreadHob : kind == 2 ? kOtherHob : kNvramHob;
    std::size_t body = sizeof(EFI_HOB_GENERIC_HEADER);
    std::memcpy(list.data() + start + body, &guid, std::min(sizeof guid, room - body));
    body += sizeof guid;
    if (room > body) {
      std::size_t take = std::min(room - body, size - at);
      std::memcpy(list.data() + start + body, data + at, take);
      at += take;
    }
    if (ended) continue;
    if (length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      ended = true;  // a damaged list: nothing after this HOB is walked
      continue;
    }
    if (length < sizeof(EFI_HOB_GUID_TYPE) || kind >= 2) continue;
    if (kind == 0 && nvramAt == SIZE_MAX) {
      nvramAt = start;
      nvramLength = length;
    }
    if (kind == 1) unread = true;
  }
  std::size_t end = list.size();
  list.resize(end + sizeof(EFI_HOB_GENERIC_HEADER), 0);
  Put16(list, end, EFI_HOB_TYPE_END_OF_HOB_LIST);
  Put16(list, end + 2, sizeof(EFI_HOB_GENERIC_HEADER));

  // The list alone in an allocation of its size: a walk past its end HOB is
  // a read AddressSanitizer reports.
  auto* hobs = static_cast<std::uint8_t*>(std::malloc(list.size()));
  std::memcpy(hobs, list.data(), list.size());
  SpiNvReadHobList(hobs, &facts);

  std::uint8_t expected[NVRAM_HOB_COPY_SIZE] = {};
  std::uint32_t nvSize = NVRAM_DEFAULT_SIZE, mode = 0;
  if (nvramAt != SIZE_MAX) {
    std::memcpy(expected, list.data() + nvramAt, std::min<std::size_t>(nvramLength, sizeof expected));
    std::memcpy(&nvSize, expected + NVRAM_HOB_NV_SIZE_OFFSET, sizeof nvSize);
    std::memcpy(&mode, expected + NVRAM_HOB_MODE_OFFSET, sizeof mode);
  }
  Check(std::memcmp(facts.Copy, expected, sizeof expected) == 0);
  Check(facts.NvSize == nvSize && facts.Mode == mode);
  Check((facts.FlashUnread != FALSE) == unread);
  std::free(hobs);
  return 0;
}
