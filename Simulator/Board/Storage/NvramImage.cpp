#include "Board/Storage/NvramImage.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <stdexcept>

#include "Core/Events.h"
#include "Core/GuidText.h"

namespace vboard::nvram {

namespace {
constexpr char kEntrySignature[4] = {'N', 'V', 'A', 'R'};
constexpr char kStoreSignature[4] = {'K', 'P', 'V', 'S'};
constexpr char kBankSignature[4] = {'K', 'P', 'B', 'K'};
constexpr char kDefaultsName[] = "StdDefaults";  // with its zero: 12 bytes
constexpr char kSetupName[] = "Setup";           // with its zero: 6 bytes

// Little-endian: bytes 34 12 read as 0x1234. Neither reader checks bounds, so callers first make
// sure that the field lies inside the span.
std::uint16_t Get16(std::span<const std::uint8_t> s, std::size_t o) { return static_cast<std::uint16_t>(s[o] | s[o + 1] << 8); }
std::uint32_t Get32(std::span<const std::uint8_t> s, std::size_t o) {
  // The bytes are widened before the shift, since a promoted int shifted by 24 could run into its
  // sign bit.
  return static_cast<std::uint32_t>(s[o]) | static_cast<std::uint32_t>(s[o + 1]) << 8 |
         static_cast<std::uint32_t>(s[o + 2]) << 16 | static_cast<std::uint32_t>(s[o + 3]) << 24;
}
// Both writers overwrite bytes in place, so the vector must already have its full size.
void Put16(std::vector<std::uint8_t>& v, std::size_t o, std::uint16_t x) {
  v[o] = x & 0xFF;
  v[o + 1] = x >> 8;
}
void Put32(std::vector<std::uint8_t>& v, std::size_t o, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[o + i] = (x >> (8 * i)) & 0xFF;
}

// `name` arrives encoded, with its terminator. A variable "Setup" of 112 bytes takes 32 + 12 + 112
// = 156 bytes, so its length field holds 0x9C.
std::vector<std::uint8_t> EntryBytes(std::uint8_t state, std::uint8_t flags, std::uint32_t attributes, const EFI_GUID& guid,
                                     std::span<const std::uint8_t> name, std::span<const std::uint8_t> data) {
  std::size_t length = kEntryHeaderSize + name.size() + data.size();
  // The length field has 16 bits; a longer entry would be cut to a wrong length and derail a walk
  // over the store.
  if (length > 0xFFFF) throw std::length_error("an NVRAM entry cannot exceed 65535 bytes");
  std::vector<std::uint8_t> e(length, 0xFF);
  std::memcpy(e.data(), kEntrySignature, 4);
  Put16(e, 0x04, static_cast<std::uint16_t>(length));
  e[0x06] = state;
  e[0x07] = flags;
  Put32(e, 0x08, attributes);
  std::memcpy(e.data() + 0x0C, &guid, sizeof guid);
  Put16(e, 0x1C, static_cast<std::uint16_t>(name.size()));
  std::memcpy(e.data() + kEntryHeaderSize, name.data(), name.size());
  // An empty span may carry a null pointer, which memcpy must not get even for zero bytes. The
  // name needs no such test: both callers add a terminator.
  if (!data.empty()) std::memcpy(e.data() + kEntryHeaderSize + name.size(), data.data(), data.size());
  // Comes last because the CRC covers the length, name and data filled in above.
  Put16(e, 0x1E, EntryCrc(e));
  return e;
}

// The common reflected CRC-32, inverted at start and end. It guards bank headers; entries use the
// 16-bit CRC.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (auto b : bytes) {
    crc ^= b;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

namespace {
// CRC-16/CCITT (polynomial 0x1021, MSB first), a byte at a time.
struct Crc16Table {
  std::uint16_t t[256];
  // Runs at compile time. For b = 1 the value starts at 0x0100, reaches 0x8000 after seven shifts,
  // and the eighth drops the top bit and mixes in 0x1021, so t[1] is 0x1021.
  constexpr Crc16Table() : t{} {
    for (unsigned b = 0; b < 256; ++b) {
      auto crc = static_cast<std::uint16_t>(b << 8);
      for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      t[b] = crc;
    }
  }
};
constexpr Crc16Table kCrc16;
}  // namespace

std::uint16_t EntryCrc(std::span<const std::uint8_t> entry) {
  // Over the entry; the state byte (0x06) and the CRC field (0x1E-0x1F)
  // count as 0xFF.
  std::uint16_t crc = 0xFFFF;
  auto add = [&](std::uint8_t b) { crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16.t[(crc >> 8) ^ b]); };
  auto run = [&](std::size_t from, std::size_t to) {
    to = std::min(to, entry.size());
    for (std::size_t i = from; i < to; ++i) add(entry[i]);
  };
  run(0, 0x06);
  if (entry.size() > 0x06) add(0xFF);
  run(0x07, 0x1E);
  if (entry.size() > 0x1E) add(0xFF);
  if (entry.size() > 0x1F) add(0xFF);
  run(0x20, entry.size());
  return crc;
}

std::vector<std::uint8_t> EncodeBankHeader(std::uint32_t generation, std::uint32_t start, std::uint32_t end,
                                           std::uint32_t prefixEnd) {
  std::vector<std::uint8_t> h(kBankHeaderSize, 0xFF);
  std::memcpy(h.data(), kBankSignature, 4);
  Put32(h, 0x04, generation);
  Put32(h, 0x08, start);
  Put32(h, 0x0C, end);
  Put32(h, 0x10, prefixEnd);
  // Covers the 20 bytes before it, so the fields must be in place first. The eight bytes after it
  // stay 0xFF.
  Put32(h, 0x14, Crc32(std::span<const std::uint8_t>(h).first(0x14)));
  return h;
}

// The name becomes UTF-16, low byte first, plus a two-byte zero: "Setup" gives 12 bytes. Flags of
// 0xFF keep bit 0 set, which marks an ordinary variable.
std::vector<std::uint8_t> EncodeEntry(const Variable& variable, std::uint8_t state) {
  std::vector<std::uint8_t> name;
  for (char16_t c : variable.name) {
    name.push_back(c & 0xFF);
    name.push_back(c >> 8);
  }
  name.push_back(0);
  name.push_back(0);
  return EntryBytes(state, 0xFF, variable.attributes, variable.guid, name, variable.data);
}

// Here the name is ASCII, and the data starts with a second name. With 112 default bytes the entry
// takes 32 + 12 + 6 + 112 = 162 bytes.
std::vector<std::uint8_t> EncodeDefaults(std::span<const std::uint8_t> setupDefaults, std::uint8_t state) {
  std::vector<std::uint8_t> name(kDefaultsName, kDefaultsName + sizeof kDefaultsName);
  std::vector<std::uint8_t> data(kSetupName, kSetupName + sizeof kSetupName);
  data.insert(data.end(), setupDefaults.begin(), setupDefaults.end());
  // Clearing bit 0 gives flags 0xFE, by which DecodeEntry knows to expect the two ASCII names.
  return EntryBytes(state, static_cast<std::uint8_t>(0xFF & ~kFlagVariable), 0, EFI_GUID{}, name, data);
}

std::vector<std::uint8_t> EncodeHeader(std::uint32_t storeSize, bool banked) {
  std::vector<std::uint8_t> h(kHeaderSize, 0xFF);
  std::memcpy(h.data(), kStoreSignature, 4);
  Put32(h, 0x04, 1);
  Put32(h, 0x08, storeSize);
  Put32(h, 0x0C, kHeaderSize);
  if (banked) h[kHeaderFlagsOffset] = static_cast<std::uint8_t>(0xFF & ~kHeaderFlagUnbanked);
  return h;
}

// Gives nothing when no whole entry lies at `o`. An entry with a bad name is still returned,
// marked as deleted, so that a caller can step over it by its length.
std::optional<Entry> DecodeEntry(std::span<const std::uint8_t> store, std::uint32_t o) {
  // The first test keeps the unsigned subtraction from wrapping when `o` lies past the end.
  if (o > store.size() || store.size() - o < kEntryHeaderSize || std::memcmp(store.data() + o, kEntrySignature, 4) != 0) {
    return std::nullopt;
  }
  Entry e;
  e.offset = o;
  e.length = Get16(store, o + 0x04);
  e.state = store[o + 0x06];
  e.flags = store[o + 0x07];
  if (e.length < kEntryHeaderSize || o + e.length > store.size()) return std::nullopt;
  e.variable.attributes = Get32(store, o + 0x08);
  std::memcpy(&e.variable.guid, store.data() + o + 0x0C, sizeof(EFI_GUID));
  std::uint16_t crc = Get16(store, o + 0x1E);
  // A failed CRC is only recorded here; the variable is decoded all the same, and Walk decides
  // what to do with it.
  e.checked = crc == 0xFFFF || crc == EntryCrc(store.subspan(o, e.length));
  std::size_t nameSize = Get16(store, o + 0x1C);
  std::size_t room = e.length - kEntryHeaderSize;
  auto body = store.subspan(o + kEntryHeaderSize, room);
  // Must come before the name is read: both branches index `body` up to nameSize.
  bool ok = nameSize <= room;
  if (ok && e.defaults()) {
    // The size is compared before the bytes, which keeps memcmp inside the body. Both sizes
    // include the terminating zero.
    ok = nameSize == sizeof kDefaultsName && std::memcmp(body.data(), kDefaultsName, nameSize) == 0 &&
         room - nameSize >= sizeof kSetupName && std::memcmp(body.data() + nameSize, kSetupName, sizeof kSetupName) == 0;
    if (ok) e.variable.data.assign(body.begin() + nameSize + sizeof kSetupName, body.end());
  } else if (ok) {
    // The size is tested first so that the two terminator bytes exist when they are read.
    ok = nameSize >= 2 && nameSize % 2 == 0 && body[nameSize - 1] == 0 && body[nameSize - 2] == 0;
    // Leaves out the terminator: a name size of 12 gives i = 0 to 8, five characters.
    for (std::size_t i = 0; ok && i + 2 < nameSize; i += 2) {
      char16_t c = static_cast<char16_t>(body[i] | body[i + 1] << 8);
      if (c == 0) ok = false;  // a name ends only at its terminator
      e.variable.name.push_back(c);
    }
    if (ok) e.variable.data.assign(body.begin() + nameSize, body.end());
  }
  if (!ok) {
    // Changes the decoded copy only. Offset and length stay, while a partly read name is thrown
    // away.
    e.state = kStateDeleted;
    e.variable = {};
    e.wellFormed = false;
  }
  return e;
}

namespace {
// Entries packed from `o` up to `end`; returns where they stop.
std::size_t Walk(std::span<const std::uint8_t> store, std::size_t o, std::size_t end, ParseResult& r) {
  // `end` must not exceed the store. Cutting the span here bounds the decoder by the area being
  // walked rather than by the whole store.
  auto area = store.first(end);
  // Anything but an entry signature ends the walk without a problem: normally that is erased
  // space.
  while (o + 4 <= end && std::memcmp(store.data() + o, kEntrySignature, 4) == 0) {
    if (o + kEntryHeaderSize > end) {
      r.problems.push_back("entry header at " + std::to_string(o) + " runs past the end");
      break;
    }
    std::uint16_t length = Get16(store, o + 0x04);
    // With a bad length the next entry cannot be located, so the walk ends. The lower bound also
    // guarantees progress: a length of 0 would loop forever.
    if (length < kEntryHeaderSize || o + length > end) {
      r.problems.push_back("entry at " + std::to_string(o) + " has a bad length");
      break;
    }
    // The dereference holds because the signature, header room and length have been checked above
    // against the same end.
    auto e = *DecodeEntry(area, static_cast<std::uint32_t>(o));
    if (!e.wellFormed) {
      r.problems.push_back("entry at " + std::to_string(o) + " has a malformed name");
    } else if (!e.checked) {
      r.problems.push_back("entry at " + std::to_string(o) + " fails its CRC");
      // A CRC failure in an added entry means that live data did not arrive whole, and
      // NvramVariableStore then refuses to write. In an unfinished or deleted entry it is only a
      // problem to report.
      if (IsAdded(e.state)) r.unreadable = true;
      // Keeps the damaged value out of Winners and SetupDefaults, which take added entries only.
      e.state = kStateDeleted;
    } else if (!IsAdded(e.state) && !IsDeleted(e.state)) {
      // State 0xFE lands here: bit 1 is still set, so it is not added, and bit 2 is set, so it is
      // not deleted. The entry keeps its space.
      r.problems.push_back("entry at " + std::to_string(o) + " was not completed (state " + std::to_string(e.state) + ")");
    }
    r.entries.push_back(std::move(e));
    o += length;
  }
  return o;
}

// Garbage after the entries. An entry signature beyond the end of the
// entries is nothing this format writes (appends are contiguous, the spare
// half lies outside the area): the copy lost a page in a failed read.
void CheckFree(std::span<const std::uint8_t> store, std::size_t from, std::size_t end, ParseResult& r) {
  for (std::size_t i = from; i < end; ++i) {
    if (store[i] != 0xFF) {
      // One report is enough, as any problem makes Load schedule a rebuild.
      r.problems.push_back("data after the last entry at " + std::to_string(i));
      break;
    }
  }
  // Skips the four bytes at `from`, where Walk may have stopped at an entry with a bad length;
  // that is damage, not a lost page.
  for (std::size_t i = from + 4; i + 4 <= end; ++i) {
    if (store[i] == 'N' && std::memcmp(store.data() + i, kEntrySignature, 4) == 0) {
      r.unreadable = true;
      return;
    }
  }
}
}  // namespace

ParseResult Parse(std::span<const std::uint8_t> store) {
  ParseResult r;
  if (store.size() < kHeaderSize) {
    r.problems.push_back("store smaller than its header");
    r.freeOffset = r.appendLimit = static_cast<std::uint32_t>(store.size());
    return r;
  }
  r.headerValid = std::memcmp(store.data(), kStoreSignature, 4) == 0 && Get32(store, 0x0C) == kHeaderSize;
  r.markedBanked = r.headerValid && (store[kHeaderFlagsOffset] & kHeaderFlagUnbanked) == 0;
  if (!r.headerValid) {
    r.problems.push_back("no store header");
    r.unreadable = std::all_of(store.begin(), store.begin() + std::min<std::size_t>(store.size(), kBlockSize),
                               [](auto b) { return b == 0xFF; });
  }
  // The entries that run on from block 0.
  ParseResult linear;
  std::size_t stop = Walk(store, kHeaderSize, store.size(), linear);
  r.prefixEnd = kHeaderSize;
  for (const auto& e : linear.entries) {
    if (e.offset < kBlockSize) r.prefixEnd = e.offset + e.length;
  }
  // A bank, when the entries leave room for its header.
  bool banks = store.size() >= kUpperBank + 2 * kBlockSize;
  auto covered = [&](std::size_t at) {
    for (const auto& e : linear.entries) {
      if (e.offset < at && at < e.offset + e.length) return true;
    }
    return false;
  };
  std::uint32_t lower = (r.prefixEnd + kBlockSize - 1) / kBlockSize * kBlockSize;
  for (std::uint32_t at : {lower, kUpperBank}) {
    if (!banks || (at == lower && lower + kBlockSize > kUpperBank) || covered(at)) continue;
    auto h = store.subspan(at, kBankHeaderSize);
    std::uint32_t end = at == kUpperBank ? static_cast<std::uint32_t>(store.size()) : kUpperBank;
    if (std::memcmp(h.data(), kBankSignature, 4) != 0 || Get32(h, 0x14) != Crc32(h.first(0x14)) ||
        Get32(h, 0x08) != at || Get32(h, 0x0C) != end || Get32(h, 0x10) != r.prefixEnd) {
      continue;
    }
    if (r.bankStart == 0 || Get32(h, 0x04) > r.generation) {
      r.bankStart = at;
      r.bankEnd = end;
      r.generation = Get32(h, 0x04);
    }
  }
  if (r.bankStart == 0 && r.markedBanked && banks) {
    // The header says the store is banked, but neither bank header passes
    // its check: the page that held the live one was not read (PEI fills a
    // page it could not read with 0xFF). Without the mark this would read
    // as a store written before banks that holds only block 0's entries.
    r.problems.push_back("the store is banked, but no bank header reads: a page that held it was lost");
    r.unreadable = true;
  }
  if (r.bankStart == 0) {
    r.entries = std::move(linear.entries);
    r.problems.insert(r.problems.end(), linear.problems.begin(), linear.problems.end());
    r.unreadable |= linear.unreadable;
    r.freeOffset = static_cast<std::uint32_t>(stop);
    // Appends keep the upper half free for the first reclaim.
    r.appendLimit = banks && stop <= kUpperBank ? kUpperBank : static_cast<std::uint32_t>(store.size());
    CheckFree(store, stop, store.size(), r);
    return r;
  }
  // Block 0's prefix, then the bank; the rest of the block and the other half are spare.
  Walk(store, kHeaderSize, r.prefixEnd, r);
  std::size_t end = Walk(store, r.bankStart + kBankHeaderSize, r.bankEnd, r);
  r.freeOffset = static_cast<std::uint32_t>(end);
  r.appendLimit = r.bankEnd;
  CheckFree(store, end, r.bankEnd, r);
  return r;
}

std::vector<std::size_t> ParseResult::Winners(std::vector<std::size_t>* superseded) const {
  std::unordered_map<VariableKey, std::size_t, VariableKeyHash> slot;  // key -> position in `order`
  slot.reserve(entries.size());
  std::vector<std::size_t> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.defaults() || !IsAdded(e.state)) continue;
    auto [it, added] = slot.try_emplace(VariableKey{e.variable.name, e.variable.guid}, order.size());
    if (added) {
      order.push_back(i);
      continue;
    }
    // The copy being replaced loses to its replacement; otherwise the later wins.
    std::size_t& held = order[it->second];
    bool keepHeld = !InTransition(entries[held].state) && InTransition(e.state);
    if (superseded) superseded->push_back(keepHeld ? i : held);
    if (!keepHeld) held = i;
  }
  return order;
}

std::vector<Variable> ParseResult::Variables() const {
  std::vector<Variable> out;
  for (auto i : Winners()) out.push_back(entries[i].variable);
  return out;
}

std::optional<std::vector<std::uint8_t>> ParseResult::SetupDefaults() const {
  for (const auto& e : entries) {
    // The first added section counts. When there is none, Load falls back to zero bytes.
    if (e.defaults() && IsAdded(e.state)) return e.variable.data;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> Build(std::span<const std::uint8_t> setupDefaults, const std::vector<Variable>& variables,
                                std::uint32_t storeSize, Layout layout) {
  std::vector<std::uint8_t> store(storeSize, 0xFF);
  auto place = [&](std::size_t& o, std::size_t end, const std::vector<std::uint8_t>& bytes) {
    if (o > end || bytes.size() > end - o) return false;
    std::memcpy(store.data() + o, bytes.data(), bytes.size());
    o += bytes.size();
    return true;
  };
  auto full = [] { return std::length_error("the variables do not fit in the NVRAM store"); };
  std::size_t o = 0;
  if (!place(o, store.size(), EncodeHeader(storeSize)) || !place(o, store.size(), EncodeDefaults(setupDefaults))) throw full();
  // Block 0 gets what a flat store puts there: the entries that begin in it.
  auto v = variables.begin();
  bool flat = layout == Layout::Flat;
  for (; v != variables.end() && (flat || o < kBlockSize); ++v) {
    if (!place(o, store.size(), EncodeEntry(*v))) throw full();
  }
  if (flat) return store;
  auto prefixEnd = static_cast<std::uint32_t>(o);
  std::uint32_t lower = (prefixEnd + kBlockSize - 1) / kBlockSize * kBlockSize;
  if (storeSize < kUpperBank + 2 * kBlockSize || lower + kBlockSize > kUpperBank) {
    return Build(setupDefaults, variables, storeSize, Layout::Flat);
  }
  auto banked = EncodeHeader(storeSize, true);
  std::copy(banked.begin(), banked.end(), store.begin());
  // The variables after block 0 must fit one bank, the smaller one: a
  // reclaim packs them into the spare half, and a store without room for
  // that would have to be rewritten in place, block 0 included, which a
  // power cut can destroy. Such a store is not built.
  std::size_t bank = std::min<std::size_t>(kUpperBank - lower, storeSize - kUpperBank) - kBankHeaderSize;
  std::size_t need = 0;
  for (auto w = v; w != variables.end(); ++w) need += EncodeEntry(*w).size();
  if (need > bank) {
    throw std::length_error("the variables after the store's first block take " + std::to_string(need) +
                            " bytes, more than the " + std::to_string(bank) +
                            " bytes of one bank: the store would have no spare half to reclaim into");
  }
  auto header = EncodeBankHeader(1, lower, kUpperBank, prefixEnd);
  std::size_t at = lower;
  place(at, kUpperBank, header);
  for (; v != variables.end(); ++v) place(at, kUpperBank, EncodeEntry(*v));
  return store;
}

// Two digits make a byte, high half first, in either case. An empty string gives no bytes, and
// `what` serves only the error messages.
std::vector<std::uint8_t> ParseHex(const std::string& hex, const std::string& what) {
  if (hex.size() % 2) throw std::invalid_argument(what + ": hex string of odd length");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw std::invalid_argument(what + ": '" + std::string(1, c) + "' is not a hex digit");
    };
    out.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return out;
}

namespace {
// `defaults` is null while the defaults themselves are read; the word "setup_defaults" is then
// parsed as hex and rejected at its first letter.
std::vector<std::uint8_t> BytesFromJson(const nlohmann::json& j, const std::string& key,
                                        const std::vector<std::uint8_t>* defaults) {
  if (j.is_string()) {
    if (defaults && j.get<std::string>() == "setup_defaults") return *defaults;
    return ParseHex(j.get<std::string>(), key);
  }
  if (!j.is_object()) throw std::invalid_argument(key + ": expected a hex string or {\"size\", \"bytes\"}");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() != "size" && it.key() != "bytes") throw std::invalid_argument(key + "." + it.key() + ": unknown key");
  }
  if (!j.contains("size") || !j["size"].is_number_unsigned()) throw std::invalid_argument(key + ".size: expected a byte count");
  auto size = j["size"].get<std::size_t>();
  // Checked before the buffer is allocated, so a huge count in a description costs no memory.
  if (size > 0x8000) throw std::invalid_argument(key + ".size: at most 32768 bytes");
  // Bytes not listed stay zero: size 4 with {"0x2": 255} gives 00 00 FF 00.
  std::vector<std::uint8_t> out(size, 0);
  if (j.contains("bytes")) {
    const auto& bytes = j["bytes"];
    if (!bytes.is_object()) throw std::invalid_argument(key + ".bytes: expected an object of offset: value");
    for (auto it = bytes.begin(); it != bytes.end(); ++it) {
      std::size_t offset = 0;
      try {
        // JSON keys are strings, and base 0 lets them be decimal or hex: "111" and "0x6F" name the
        // same offset.
        offset = std::stoul(it.key(), nullptr, 0);
      } catch (...) {
        throw std::invalid_argument(key + ".bytes." + it.key() + ": not an offset");
      }
      if (offset >= size) throw std::invalid_argument(key + ".bytes." + it.key() + ": offset outside the data");
      if (!it.value().is_number_unsigned() || it.value().get<unsigned>() > 0xFF) {
        throw std::invalid_argument(key + ".bytes." + it.key() + ": expected a byte value 0-255");
      }
      out[offset] = it.value().get<std::uint8_t>();
    }
  }
  return out;
}
}  // namespace

std::vector<std::uint8_t> BuildFromJson(const nlohmann::json& description, std::uint32_t storeSize, Layout layout) {
  if (!description.is_object()) throw std::invalid_argument("store description: expected an object");
  for (auto it = description.begin(); it != description.end(); ++it) {
    // Rejecting unknown keys makes a misspelled one an error instead of a silently ignored
    // setting.
    if (it.key() != "setup_defaults" && it.key() != "variables") {
      throw std::invalid_argument(it.key() + ": unknown key");
    }
  }
  // Read before the variables, whose data may refer to these bytes by name.
  std::vector<std::uint8_t> defaults(kSetupSize, 0);
  if (description.contains("setup_defaults")) defaults = BytesFromJson(description["setup_defaults"], "setup_defaults", nullptr);
  std::vector<Variable> variables;
  if (description.contains("variables")) {
    const auto& list = description["variables"];
    if (!list.is_array()) throw std::invalid_argument("variables: expected an array");
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string key = "variables[" + std::to_string(i) + "]";
      const auto& v = list[i];
      if (!v.is_object()) throw std::invalid_argument(key + ": expected an object");
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() != "name" && it.key() != "guid" && it.key() != "attributes" && it.key() != "data") {
          throw std::invalid_argument(key + "." + it.key() + ": unknown key");
        }
      }
      Variable var;
      if (!v.contains("name") || !v["name"].is_string() || v["name"].get<std::string>().empty()) {
        throw std::invalid_argument(key + ".name: expected a non-empty string");
      }
      var.name = FromUtf8(v["name"].get<std::string>());
      if (!v.contains("guid") || !v["guid"].is_string()) throw std::invalid_argument(key + ".guid: expected a GUID");
      auto guid = GuidFromString(v["guid"].get<std::string>());
      if (!guid) throw std::invalid_argument(key + ".guid: not a GUID");
      var.guid = *guid;
      // In UEFI's attribute bits, non-volatile with boot service and runtime access.
      var.attributes = 7;
      if (v.contains("attributes")) {
        // Compared as 64 bits, so a large number is refused before it is narrowed to 32.
        if (!v["attributes"].is_number_unsigned() || v["attributes"].get<std::uint64_t>() > 0x7F) {
          throw std::invalid_argument(key + ".attributes: expected 0-0x7F");
        }
        var.attributes = v["attributes"].get<std::uint32_t>();
      }
      // Without "data" the variable is stored with an empty value.
      if (v.contains("data")) var.data = BytesFromJson(v["data"], key + ".data", &defaults);
      variables.push_back(std::move(var));
    }
  }
  return Build(defaults, variables, storeSize, layout);
}

}  // namespace vboard::nvram
