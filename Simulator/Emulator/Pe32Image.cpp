#include "Emulator/Pe32Image.h"

#include <Uefi/UefiBaseType.h>
#include <Library/PeCoffLib.h>

#include <cstring>
#include <optional>

namespace vboard::emu {
namespace {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint32_t kDosLfanew = 0x3C;
constexpr std::uint32_t kCoffHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;
// PE32 optional-header fields.
constexpr std::uint32_t kOptEntry = 16, kOptImageBase = 28, kOptSizeOfImage = 56, kOptSizeOfHeaders = 60,
                        kOptNumberOfRvaAndSizes = 92, kOptDataDirectories = 96;
constexpr std::uint32_t kDirBaseRelocation = 5;
constexpr std::uint16_t kRelAbsolute = 0, kRelHighLow = 3;

struct View {
  std::span<const std::uint8_t> bytes;
  bool Inside(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes.size() && length <= bytes.size() - offset;
  }
  template <typename T> std::optional<T> Read(std::uint64_t offset) const {
    if (!Inside(offset, sizeof(T))) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
};

std::uint32_t PeOffset(const View& view) { return view.Read<std::uint32_t>(kDosLfanew).value_or(0); }

}  // namespace

std::string ReadPe32Layout(std::span<const std::uint8_t> file, Pe32Layout& layout) {
  // The kind and machine come from the firmware's own header reader.
  PE_COFF_IMAGE_INFO info{};
  if (PeCoffGetImageInfo(file.data(), file.size(), &info) != RETURN_SUCCESS) return "not a PE/COFF image";
  if (info.Kind != PeCoffImagePe32) return "not a PE32 image";
  if (info.Machine != kMachineI386) return "not an IA32 image";
  View view{file};
  std::uint64_t opt = std::uint64_t(PeOffset(view)) + 4 + kCoffHeaderSize;
  auto entry = view.Read<std::uint32_t>(opt + kOptEntry);
  auto base = view.Read<std::uint32_t>(opt + kOptImageBase);
  auto size = view.Read<std::uint32_t>(opt + kOptSizeOfImage);
  auto headers = view.Read<std::uint32_t>(opt + kOptSizeOfHeaders);
  if (!entry || !base || !size || !headers) return "optional header truncated";
  if (*size == 0 || *headers > *size || *entry >= *size) return "image size, header size and entry point disagree";
  layout.entryRva = *entry;
  layout.linkedBase = *base;
  layout.imageSize = *size;
  layout.subsystem = info.Subsystem;
  return {};
}

std::string LoadPe32(std::span<const std::uint8_t> file, const Pe32Layout& layout, std::uint32_t loadBase,
                     std::span<std::uint8_t> target) {
  if (target.size() < layout.imageSize) return "target smaller than the image";
  View view{file};
  std::uint64_t coff = std::uint64_t(PeOffset(view)) + 4;
  auto sections = view.Read<std::uint16_t>(coff + 2);
  auto optSize = view.Read<std::uint16_t>(coff + 16);
  if (!sections || !optSize) return "COFF header truncated";
  std::uint64_t opt = coff + kCoffHeaderSize;
  std::uint32_t headers = view.Read<std::uint32_t>(opt + kOptSizeOfHeaders).value_or(0);
  std::memset(target.data(), 0, layout.imageSize);
  if (!view.Inside(0, headers)) return "headers past the end of the file";
  std::memcpy(target.data(), file.data(), headers);

  std::uint64_t table = opt + *optSize;
  for (std::uint16_t i = 0; i < *sections; ++i) {
    std::uint64_t at = table + std::uint64_t(i) * kSectionHeaderSize;
    auto virtualSize = view.Read<std::uint32_t>(at + 8);
    auto rva = view.Read<std::uint32_t>(at + 12);
    auto rawSize = view.Read<std::uint32_t>(at + 16);
    auto rawOffset = view.Read<std::uint32_t>(at + 20);
    if (!virtualSize || !rva || !rawSize || !rawOffset) return "section table truncated";
    std::uint64_t copy = std::min(*virtualSize ? *virtualSize : *rawSize, *rawSize);
    std::uint64_t span = std::max<std::uint64_t>(*virtualSize, copy);
    if (std::uint64_t(*rva) + span > layout.imageSize) return "section " + std::to_string(i) + " outside the image";
    if (!view.Inside(*rawOffset, copy)) return "section " + std::to_string(i) + " past the end of the file";
    std::memcpy(target.data() + *rva, file.data() + *rawOffset, copy);
  }

  // Base relocations, read from the loaded image.
  auto dirs = view.Read<std::uint32_t>(opt + kOptNumberOfRvaAndSizes).value_or(0);
  std::uint32_t delta = loadBase - layout.linkedBase;
  if (dirs <= kDirBaseRelocation) return delta == 0 ? std::string{} : "image without relocations moved";
  auto relRva = view.Read<std::uint32_t>(opt + kOptDataDirectories + 8 * kDirBaseRelocation);
  auto relSize = view.Read<std::uint32_t>(opt + kOptDataDirectories + 8 * kDirBaseRelocation + 4);
  if (!relRva || !relSize) return "data directories truncated";
  View image{std::span<const std::uint8_t>(target.data(), layout.imageSize)};
  if (!image.Inside(*relRva, *relSize)) return "relocations outside the image";
  std::uint64_t at = *relRva, end = std::uint64_t(*relRva) + *relSize;
  while (at + 8 <= end) {
    std::uint32_t page = *image.Read<std::uint32_t>(at);
    std::uint32_t blockSize = *image.Read<std::uint32_t>(at + 4);
    if (blockSize < 8 || at + blockSize > end) return "relocation block size out of range";
    for (std::uint64_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
      std::uint16_t word = *image.Read<std::uint16_t>(e);
      std::uint16_t type = word >> 12;
      std::uint64_t where = std::uint64_t(page) + (word & 0xFFF);
      if (type == kRelAbsolute) continue;
      if (type != kRelHighLow) return "relocation type " + std::to_string(type) + " is not an IA32 one";
      if (!image.Inside(where, 4)) return "relocation outside the image";
      std::uint32_t value;
      std::memcpy(&value, target.data() + where, 4);
      value += delta;
      std::memcpy(target.data() + where, &value, 4);
    }
    at += blockSize;
  }
  return {};
}

}  // namespace vboard::emu
