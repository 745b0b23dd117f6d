// libFuzzer harness of the NVRAM store images: the early selection's search
// for the default Setup data in the first 4 KiB (SetupDefaults.cpp of the PEI
// module, as it is) and the board's store loader with its recovery rules
// (nvram::Parse, then NvramVariableStore loading the memory copy, storing a
// variable and deleting one, which packs a damaged or full store).
//
// The first byte chooses the image: bits 1-0 0 the rest of the input is the
// whole store (any size up to the store's); 1, 2, 3 a blank, a flat or a
// banked store of full size built here, patched by the rest of the input,
// read as records (3-byte offset, 1-byte length, the bytes). Bits 7-2 give
// the size of the variable stored.
//
// What must hold, besides no sanitizer report: the loader reads the
// variables the parser reads; a store that was not read whole is never
// changed; a change that succeeds keeps every other variable and the
// defaults, a change that fails leaves every variable as it was; what the
// store holds after a change is what the next load reads.
#include <Platform/PlatformMemoryMap.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Board/Storage/NvramImage.h"
#include "Board/Storage/NvramVariableStore.h"
#include "Core/Platform.h"

#include "SpiNvStorePei.h"

namespace {
using vboard::Variable;
namespace nvram = vboard::nvram;

constexpr EFI_GUID kVendor = {0x6E1C4F3A, 0x8D21, 0x4B57, {0x9C, 0x0E, 0x31, 0x77, 0xA2, 0x5B, 0xD4, 0x18}};

void Check(bool ok) {
  if (!ok) std::abort();
}

bool SameVariable(const Variable& a, const Variable& b) {
  return a.name == b.name && std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0 && a.attributes == b.attributes &&
         a.data == b.data;
}
bool SameKey(const Variable& a, const Variable& b) {
  return a.name == b.name && std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0;
}
const Variable* Find(const std::vector<Variable>& list, const Variable& key) {
  for (const auto& v : list) {
    if (SameKey(v, key)) return &v;
  }
  return nullptr;
}
bool SameList(const std::vector<Variable>& a, const std::vector<Variable>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameVariable(a[i], b[i])) return false;
  }
  return true;
}

std::vector<Variable> SampleVariables() {
  std::vector<Variable> out;
  const char16_t* names[] = {u"Setup", u"Boot0000", u"BootOrder", u"Lang", u"Timeout", u"Big1", u"Big2", u"Tail"};
  std::size_t sizes[] = {112, 40, 4, 4, 2, 1500, 1900, 24};
  for (std::size_t i = 0; i < 8; ++i) {
    Variable v;
    v.name = names[i];
    v.guid = kVendor;
    v.attributes = 7;
    v.data.resize(sizes[i]);
    for (std::size_t k = 0; k < sizes[i]; ++k) v.data[k] = static_cast<std::uint8_t>(i * 31 + k);
    out.push_back(std::move(v));
  }
  return out;
}

const std::vector<std::uint8_t>& Base(unsigned which) {
  static const std::vector<std::uint8_t> bases[3] = {
      std::vector<std::uint8_t>(nvram::kStoreSize, 0xFF),
      nvram::Build(std::vector<std::uint8_t>(nvram::kSetupSize, 0x5A), SampleVariables(), nvram::kStoreSize,
                   nvram::Layout::Flat),
      nvram::Build(std::vector<std::uint8_t>(nvram::kSetupSize, 0x5A), SampleVariables(), nvram::kStoreSize,
                   nvram::Layout::Banked),
  };
  return bases[which - 1];
}

vboard::Platform& TestPlatform() {
  static auto* platform = new vboard::Platform();
  return *platform;
}

// The PEI search reads exactly its 4 KiB: a shorter image is padded as the
// erased flash after it would read.
void CheckSetupDefaults(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> block(NVRAM_SCAN_SIZE, 0xFF);
  std::copy_n(image.begin(), std::min<std::size_t>(image.size(), block.size()), block.begin());
  UINT32 start = 0, length = 0;
  FindSetupDefaults(block.data(), &start, &length);
  Check(start <= NVRAM_SCAN_SIZE && length <= NVRAM_SCAN_SIZE - start);
  if (length != 0) {
    // The data follow "Setup" and the byte after it.
    Check(start >= 6 && std::memcmp(block.data() + start - 6, "Setup", 5) == 0);
  }
}

void CheckParse(const nvram::ParseResult& parsed, std::size_t size) {
  std::size_t end = 0;
  for (const auto& e : parsed.entries) {
    Check(e.length >= nvram::kEntryHeaderSize && e.offset >= end && e.offset + e.length <= size);
    end = e.offset + e.length;
  }
  Check(parsed.freeOffset <= parsed.appendLimit && parsed.appendLimit <= std::max<std::size_t>(size, nvram::kHeaderSize));
  for (auto i : parsed.Winners()) Check(i < parsed.entries.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  unsigned base = data[0] & 3;
  std::size_t probeSize = static_cast<std::size_t>(data[0] >> 2) * 37;
  std::vector<std::uint8_t> image;
  if (base == 0) {
    if (size - 1 > nvram::kStoreSize) return 0;
    image.assign(data + 1, data + size);
  } else {
    image = Base(base);
    for (std::size_t at = 1; at + 4 <= size;) {
      std::size_t offset = (std::size_t{data[at]} << 16 | std::size_t{data[at + 1]} << 8 | data[at + 2]) % image.size();
      std::size_t length = data[at + 3];
      at += 4;
      length = std::min({length, size - at, image.size() - offset});
      std::memcpy(image.data() + offset, data + at, length);
      at += length;
    }
  }

  CheckSetupDefaults(image);
  // The parser on a buffer of exactly the image's size.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[image.size()]);
  if (!image.empty()) std::memcpy(exact.get(), image.data(), image.size());
  auto parsed = nvram::Parse(std::span<const std::uint8_t>(exact.get(), image.size()));
  CheckParse(parsed, image.size());
  auto before = parsed.Variables();

  // The loader on the memory copy.
  auto& platform = TestPlatform();
  platform.Tracer().Clear();
  const auto storeSize = static_cast<std::uint32_t>(image.size());
  if (!image.empty()) platform.Memory().Write(NVRAM_MEMORY_BASE, image.data(), image.size());
  auto snapshot = [&] { return platform.Memory().ReadBytes(NVRAM_MEMORY_BASE, storeSize); };
  auto store = std::make_unique<vboard::NvramVariableStore>(platform, NVRAM_MEMORY_BASE, storeSize);
  Check(SameList(store->Load(), before));

  Variable probe;
  probe.name = u"FuzzProbe";
  probe.guid = kVendor;
  probe.attributes = 7;
  probe.data.assign(probeSize, 0xA7);
  EFI_STATUS status = store->Store(probe);
  auto afterStore = nvram::Parse(snapshot());
  auto stored = afterStore.Variables();
  if (parsed.unreadable) {
    Check(EFI_ERROR(status));
    Check(snapshot() == image);
    return 0;
  }
  if (EFI_ERROR(status)) {
    Check(SameList(stored, before));
  } else {
    const Variable* kept = Find(stored, probe);
    Check(kept && SameVariable(*kept, probe));
    for (const auto& v : before) {
      if (SameKey(v, probe)) continue;
      const Variable* other = Find(stored, v);
      Check(other && SameVariable(*other, v));
    }
    if (auto defaults = parsed.SetupDefaults()) Check(afterStore.SetupDefaults() == defaults);
  }

  // The next load reads what the change left, and a delete keeps the rest.
  store = std::make_unique<vboard::NvramVariableStore>(platform, NVRAM_MEMORY_BASE, storeSize);
  Check(SameList(store->Load(), stored));
  if (!stored.empty()) {
    const Variable victim = stored.front();
    status = store->Delete(victim.name, victim.guid);
    auto afterDelete = nvram::Parse(snapshot()).Variables();
    if (EFI_ERROR(status)) {
      Check(SameList(afterDelete, stored));
    } else {
      Check(Find(afterDelete, victim) == nullptr && afterDelete.size() + 1 == stored.size());
      for (const auto& v : stored) {
        if (SameKey(v, victim)) continue;
        const Variable* other = Find(afterDelete, v);
        Check(other && SameVariable(*other, v));
      }
    }
  }
  return 0;
}
