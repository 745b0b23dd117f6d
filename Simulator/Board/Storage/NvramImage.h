// The NVRAM store format of this board: the bytes that the memory copy at
// NVRAM_MEMORY_BASE and the SPI flash from SPI_NVRAM_OFFSET hold. The format is the
// platform's own; docs/nvram-store.md describes it.
//
//   0x00  store header (0x60 bytes): "KPVS", version, store size, header size
//   0x60  entries, packed, each beginning with "NVAR":
//         +0x00 "NVAR"   +0x04 UINT16 length of the entry
//         +0x06 UINT8 state (0xFF free, 0xFE being written, 0xFC valid, 0xF8 deleted)
//         +0x07 UINT8 flags (bit 0 clear: the defaults section)
//         +0x08 UINT32 attributes   +0x0C GUID   +0x1C UINT16 name size
//         +0x1E UINT16 0xFFFF       +0x20 name, then data
//   free space: 0xFF to the end
//
// The first entry is the defaults section: its name is the ASCII
// "StdDefaults", its data the ASCII "Setup", one zero byte and the default
// Setup bytes. States only ever clear bits, so an entry can be validated or
// deleted by programming one byte of NOR flash.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Platform/PlatformMemoryMap.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/Variables.h"

namespace vboard::nvram {

inline constexpr std::uint32_t kStoreSize = NVRAM_STORE_SIZE;
inline constexpr std::uint32_t kHeaderSize = 0x60;
inline constexpr std::uint32_t kEntryHeaderSize = 0x20;
inline constexpr std::uint8_t kStateFree = 0xFF;
inline constexpr std::uint8_t kStateWriting = 0xFE;
inline constexpr std::uint8_t kStateValid = 0xFC;
inline constexpr std::uint8_t kStateDeleted = 0xF8;
inline constexpr std::uint8_t kFlagVariable = 0x01;  // clear: the defaults section
inline constexpr std::uint32_t kSetupSize = 112;

struct Entry {
  std::uint32_t offset = 0;  // in the store
  std::uint16_t length = 0;
  std::uint8_t state = 0;
  std::uint8_t flags = 0;
  Variable variable;         // for the defaults section: name empty, data = the default Setup bytes
  bool defaults() const { return (flags & kFlagVariable) == 0; }
};

struct ParseResult {
  std::vector<Entry> entries;  // every entry found, in store order
  std::uint32_t freeOffset = kHeaderSize;  // where the next entry goes
  bool headerValid = false;
  std::vector<std::string> problems;  // what was wrong (a torn entry, garbage)
  // Valid variables (latest copy of each name and GUID), in store order.
  std::vector<Variable> Variables() const;
  std::optional<std::vector<std::uint8_t>> SetupDefaults() const;
};

// Read a store image (any size; entries are never read past its end).
ParseResult Parse(std::span<const std::uint8_t> store);

// Bytes of one entry.
std::vector<std::uint8_t> EncodeEntry(const Variable& variable, std::uint8_t state = kStateValid);
std::vector<std::uint8_t> EncodeDefaults(std::span<const std::uint8_t> setupDefaults, std::uint8_t state = kStateValid);
std::vector<std::uint8_t> EncodeHeader(std::uint32_t storeSize = kStoreSize);

// A whole store: header, the defaults section, the variables, 0xFF after.
// Throws std::length_error when they do not fit.
std::vector<std::uint8_t> Build(std::span<const std::uint8_t> setupDefaults, const std::vector<Variable>& variables,
                                std::uint32_t storeSize = kStoreSize);

// A store from a JSON description:
//   {"setup_defaults": "<hex>" | {"size": 112, "bytes": {"0x6F": 1, ...}},
//    "variables": [{"name": "Setup", "guid": "...", "attributes": 7,
//                   "data": "<hex>" | {"size": n, "bytes": {...}} | "setup_defaults"}]}
// Throws std::invalid_argument naming the key on bad input.
std::vector<std::uint8_t> BuildFromJson(const nlohmann::json& description, std::uint32_t storeSize = kStoreSize);

std::vector<std::uint8_t> ParseHex(const std::string& hex, const std::string& what);

}  // namespace vboard::nvram
