// Loading a PE32 (IA32) image into guest RAM: the headers and sections are
// copied to their virtual addresses at the chosen base and the base
// relocations are applied. Every field of the file is bounds-checked; a file
// that does not fit its own headers is refused with a message.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vboard::emu {

struct Pe32Layout {
  std::uint32_t imageSize = 0;    // SizeOfImage
  std::uint32_t entryRva = 0;     // AddressOfEntryPoint
  std::uint32_t linkedBase = 0;   // ImageBase as linked
  std::uint16_t subsystem = 0;
};

// Reads the layout of a PE32 image for IA32; an empty string on success,
// else what is wrong with the file.
std::string ReadPe32Layout(std::span<const std::uint8_t> file, Pe32Layout& layout);

// Copies the image into target (layout.imageSize bytes, zeroed first) and
// relocates it from its linked base to loadBase.
std::string LoadPe32(std::span<const std::uint8_t> file, const Pe32Layout& layout, std::uint32_t loadBase,
                     std::span<std::uint8_t> target);

}  // namespace vboard::emu
