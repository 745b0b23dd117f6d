// libFuzzer harness of the EC updater's answer parser: whatever the EC sends
// back for a block read, a version read or a key-firmware version read, the
// updater's own code reads only the bytes it read from the bus and gives a
// status of the answer's meaning. The input's first byte picks the data
// length the updater asked for and whether PEC is on; the rest is the answer
// read, in a buffer of exactly the read's length, so a read past it shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EcProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const UINTN dataLength = data[0] & 0x3F;  // every length a caller may ask for, and more
  const BOOLEAN pec = (data[0] & 0x80) != 0;
  std::vector<std::uint8_t> answer(data + 1, data + size);

  // Block read: the updater always reads the length it asked for; other
  // lengths must be refused without reading.
  std::vector<UINT8> destination(dataLength == 0 ? 1 : dataLength);
  auto status = EcParseAnswer(answer.data(), answer.size(), dataLength, pec, destination.data());
  const bool known = status == EFI_SUCCESS || status == EFI_CRC_ERROR || status == EFI_NOT_READY ||
                     status == EFI_TIMEOUT || status == EFI_ABORTED || status == EFI_DEVICE_ERROR ||
                     status == EFI_INVALID_PARAMETER;
  if (!known) std::abort();
  if (answer.size() != EcAnswerReadLength(dataLength, pec) && status != EFI_INVALID_PARAMETER) std::abort();

  // Version text: always terminated within its 32 characters.
  CHAR8 text[EC_VERSION_MAX_CHARS + 1];
  std::memset(text, 0x55, sizeof(text));
  EcVersionTextFromRead(answer.data(), answer.size(), text);
  if (std::memchr(text, 0, sizeof(text)) == nullptr) std::abort();

  (void)EcWinKeyVersionFromRead(answer.data(), answer.size());
  return 0;
}
