// The NVRAM store format of this board: the bytes that the memory copy at
// NVRAM_MEMORY_BASE and the SPI flash from SPI_NVRAM_OFFSET hold. The format is the
// platform's own; docs/nvram-store.md describes it.
//
//   0x00  store header (0x60 bytes): "KPVS", version, store size, header size,
//         +0x10 UINT8 flags (bit 0 clear: the store is banked, so a valid bank
//         header must be found; 0xFF in stores written before banks)
//   0x60  entries, packed, each beginning with "NVAR":
//         +0x00 "NVAR"   +0x04 UINT16 length of the entry
//         +0x06 UINT8 state (0xFF free, 0xFE being written, 0xFC valid,
//               0x7C valid in deleted transition, 0xF8/0x78 deleted)
//         +0x07 UINT8 flags (bit 0 clear: the defaults section)
//         +0x08 UINT32 attributes   +0x0C GUID   +0x1C UINT16 name size
//         +0x1E UINT16 CRC-16 of the entry without its state and CRC
//               (0xFFFF in stores written before the CRC: not checked)
//         +0x20 name, then data
//   free space: 0xFF to the end
//
// The first entry is the defaults section: its name is the ASCII
// "StdDefaults", its data the ASCII "Setup", one zero byte and the default
// Setup bytes. States only ever clear bits, so an entry can be validated or
// deleted by programming one byte of NOR flash.
//
// Reclaims never erase the first block (the early selection in PEI compares
// it with the eMMC default). They pack the variables that lie after the
// block-0 prefix into a bank: the lower half [block after the prefix,
// 0x10000) or the upper half [0x10000, end). A bank begins with a 32-byte
// header, programmed last, so a bank counts only once it is whole:
//   +0x00 "KPBK" +0x04 UINT32 generation +0x08 UINT32 bank start
//   +0x0C UINT32 bank end +0x10 UINT32 prefix end +0x14 UINT32 CRC-32 of 0x00-0x13
// The valid bank of the higher generation is the store's continuation; the
// other half is spare (stale until the next reclaim erases it).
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
inline constexpr std::uint8_t kStateKeepMask = 0x7F;     // AND: valid copy in deleted transition
inline constexpr std::uint32_t kBlockSize = 0x1000;
inline constexpr std::uint32_t kUpperBank = 0x10000;     // start of the upper bank
inline constexpr std::uint32_t kBankHeaderSize = 0x20;
inline constexpr std::uint32_t kHeaderFlagsOffset = 0x10;  // of the store header
inline constexpr std::uint8_t kHeaderFlagUnbanked = 0x01;  // clear: a bank header must be found

// State bits: bit 0 clear header written, bit 1 clear added, bit 2 clear
// deleted, bit 7 clear in deleted transition (the copy being replaced).
constexpr bool IsDeleted(std::uint8_t s) { return (s & 0x04) == 0; }
constexpr bool IsAdded(std::uint8_t s) { return (s & 0x03) == 0 && !IsDeleted(s); }
constexpr bool InTransition(std::uint8_t s) { return IsAdded(s) && (s & 0x80) == 0; }
inline constexpr std::uint8_t kFlagVariable = 0x01;  // clear: the defaults section
inline constexpr std::uint32_t kSetupSize = 112;

struct Entry {
  std::uint32_t offset = 0;  // in the store
  std::uint16_t length = 0;
  std::uint8_t state = 0;
  std::uint8_t flags = 0;
  bool checked = true;       // CRC agrees or is absent
  bool wellFormed = true;    // the name (or the defaults section's names) parse
  Variable variable;         // for the defaults section: name empty, data = the default Setup bytes
  bool defaults() const { return (flags & kFlagVariable) == 0; }
};

struct ParseResult {
  std::vector<Entry> entries;  // every entry found, in store order
  std::uint32_t freeOffset = kHeaderSize;  // where the next entry goes
  std::uint32_t appendLimit = kHeaderSize;  // appends end at or before this offset
  std::uint32_t prefixEnd = kHeaderSize;   // end of the entries that begin in block 0
  std::uint32_t bankStart = 0;             // 0: no bank, the entries run on from block 0
  std::uint32_t bankEnd = 0;
  std::uint32_t generation = 0;
  bool headerValid = false;
  bool markedBanked = false;  // the store header says a bank header must be found
  // A page reads erased in the middle of the entries, a valid entry fails
  // its CRC, or a store marked banked has no bank header that reads.
  bool unreadable = false;
  std::vector<std::string> problems;  // what was wrong (a torn entry, garbage)
  // Valid variables (one copy of each name and GUID, in store order): a copy
  // not in deleted transition wins over one that is, a later over an earlier.
  std::vector<Variable> Variables() const;
  // Indexes into `entries` of the winning copies, in store order, and of the
  // added copies they supersede (left by a power cut: to be retired).
  std::vector<std::size_t> Winners(std::vector<std::size_t>* superseded = nullptr) const;
  std::optional<std::vector<std::uint8_t>> SetupDefaults() const;
};

// Read a store image (any size; entries are never read past its end).
ParseResult Parse(std::span<const std::uint8_t> store);

// Bytes of one entry.
std::vector<std::uint8_t> EncodeEntry(const Variable& variable, std::uint8_t state = kStateValid);
std::vector<std::uint8_t> EncodeDefaults(std::span<const std::uint8_t> setupDefaults, std::uint8_t state = kStateValid);
std::vector<std::uint8_t> EncodeHeader(std::uint32_t storeSize = kStoreSize, bool banked = false);
std::vector<std::uint8_t> EncodeBankHeader(std::uint32_t generation, std::uint32_t start, std::uint32_t end,
                                           std::uint32_t prefixEnd);
// The entry bytes (whatever their state) decoded, when `at` holds a whole well-formed entry.
std::optional<Entry> DecodeEntry(std::span<const std::uint8_t> store, std::uint32_t at);
std::uint16_t EntryCrc(std::span<const std::uint8_t> entry);

// How a built store lays out its variables. Banked: the entries that begin
// in block 0 as they would in a flat store (so block 0 holds the same bytes),
// the rest in the lower bank behind its header, generation 1; a store too
// small for banks comes out flat, and variables that do not fit one bank
// (so that a reclaim would have no spare half) are refused with
// std::length_error. Flat: the entries run on from block 0 (the layout of
// stores made before banks; the first change moves it to a bank).
enum class Layout { Banked, Flat };

// A whole store: header, the defaults section, the variables, 0xFF after.
// Throws std::length_error (its text names the problem) when they do not fit.
std::vector<std::uint8_t> Build(std::span<const std::uint8_t> setupDefaults, const std::vector<Variable>& variables,
                                std::uint32_t storeSize = kStoreSize, Layout layout = Layout::Flat);

// A store from a JSON description:
//   {"setup_defaults": "<hex>" | {"size": 112, "bytes": {"0x6F": 1, ...}},
//    "variables": [{"name": "Setup", "guid": "...", "attributes": 7,
//                   "data": "<hex>" | {"size": n, "bytes": {...}} | "setup_defaults"}]}
// The board builds its stores this way, banked, so that a new board's first
// change is a plain append. Throws std::invalid_argument naming the key on bad input.
std::vector<std::uint8_t> BuildFromJson(const nlohmann::json& description, std::uint32_t storeSize = kStoreSize,
                                        Layout layout = Layout::Banked);

std::vector<std::uint8_t> ParseHex(const std::string& hex, const std::string& what);

}  // namespace vboard::nvram
