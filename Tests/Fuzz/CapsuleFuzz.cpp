// libFuzzer harness of the board's capsule loader: the reading of a capsule
// (TestCapsule.cpp) and its processing at the next power-on
// (CapsuleUpdater::Process), which records the attempted version in the
// NVRAM store of the SPI flash, appending to an intact store or packing a
// damaged or full one.
//
// The first byte chooses the store in the flash (bits 1-0: blank, banked,
// flat, banked with its header damaged) and, in bit 2, whether the harness
// seals the capsule: sets its image size, payload size and digest from the
// bytes, so that the checks after the digest are reached too. The rest is
// the capsule.
//
// What must hold: the result is what the reading says (the version of a
// valid capsule, the failed-attempt value otherwise); a valid capsule with
// the plain header is exactly what the builder makes of its fields; when the
// version is recorded, the store reads it back and keeps every variable an
// intact header held.
#include <Platform/PlatformMemoryMap.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Board/Services/CapsuleUpdater.h"
#include "Board/Storage/NvramImage.h"
#include "Board/Storage/TestCapsule.h"
#include "Core/Digest.h"
#include "Core/Platform.h"
#include "Devices/SpiNorFlash.h"

namespace {
using vboard::Variable;
namespace nvram = vboard::nvram;
namespace capsule = vboard::capsule;

constexpr EFI_GUID kVendor = {0x2B9E6A70, 0x14C3, 0x4D8F, {0x86, 0x5A, 0xE0, 0x3F, 0x71, 0x9B, 0x2C, 0x44}};
constexpr std::uint64_t kFlashSize = SPI_NVRAM_OFFSET + NVRAM_STORE_SIZE;

void Check(bool ok) {
  if (!ok) std::abort();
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

Variable Attempt(std::uint32_t value) {
  Variable v;
  v.name = vboard::kLastAttemptName;
  v.guid = vboard::kLastAttemptGuid;
  v.attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  v.data.resize(4);
  std::memcpy(v.data.data(), &value, 4);
  return v;
}

std::vector<std::uint8_t> Store(unsigned which) {
  std::vector<Variable> vars;
  for (int i = 0; i < 6; ++i) {
    Variable v;
    v.name = u"Var" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    v.guid = kVendor;
    v.attributes = 7;
    v.data.assign(static_cast<std::size_t>(300 + 700 * i), static_cast<std::uint8_t>(i));
    vars.push_back(std::move(v));
  }
  vars.push_back(Attempt(7));
  std::vector<std::uint8_t> defaults(nvram::kSetupSize, 0x33);
  switch (which) {
    case 0: return std::vector<std::uint8_t>(NVRAM_STORE_SIZE, 0xFF);
    case 2: return nvram::Build(defaults, vars, NVRAM_STORE_SIZE, nvram::Layout::Flat);
    default: {
      auto image = nvram::Build(defaults, vars, NVRAM_STORE_SIZE, nvram::Layout::Banked);
      if (which == 3) image[0x0C] ^= 0x01;  // the header size no longer reads
      return image;
    }
  }
}

const std::vector<std::uint8_t>& Base(unsigned which) {
  static const std::vector<std::uint8_t> stores[4] = {Store(0), Store(1), Store(2), Store(3)};
  return stores[which];
}

void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& v, std::size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<std::uint32_t>(v[at + 3]) << 24;
}

// Sizes and digest made to agree with the bytes, where the header allows.
void Seal(std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < capsule::kCapsuleHeaderSize) return;
  Put32(bytes, 0x18, static_cast<std::uint32_t>(bytes.size()));
  std::uint32_t headerSize = Get32(bytes, 0x10);
  if (headerSize < capsule::kCapsuleHeaderSize || headerSize > bytes.size() ||
      bytes.size() - headerSize < capsule::kTestHeaderSize) {
    return;
  }
  std::size_t body = headerSize;
  std::size_t payload = body + capsule::kTestHeaderSize;
  Put32(bytes, body + 12, static_cast<std::uint32_t>(bytes.size() - payload));
  auto digest = vboard::Sha256(std::span<const std::uint8_t>(bytes).subspan(payload));
  std::memcpy(bytes.data() + body + 16, digest.data(), digest.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0x10001) return 0;
  static auto* platform = new vboard::Platform();
  platform->Tracer().Clear();
  const unsigned which = data[0] & 3;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (data[0] & 4) Seal(bytes);

  vboard::SpiNorFlash flash(kFlashSize);
  flash.Attach(*platform);
  const auto& base = Base(which);
  std::memcpy(flash.Bytes().data() + SPI_NVRAM_OFFSET, base.data(), base.size());
  auto before = nvram::Parse(base);

  // The capsule alone in an allocation of its size.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  std::span<const std::uint8_t> view(exact.get(), bytes.size());
  auto reading = capsule::Read(view);
  vboard::CapsuleUpdater updater(flash, SPI_NVRAM_OFFSET, NVRAM_STORE_SIZE);
  auto result = updater.Process(*platform, view, {});

  Check(result.valid == reading.valid());
  Check(!reading.valid() || reading.version.has_value());
  Check(result.recorded == (reading.valid() ? *reading.version : vboard::kFailedAttempt));
  if (reading.valid()) {
    EFI_CAPSULE_HEADER header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.HeaderSize == capsule::kCapsuleHeaderSize) {
      capsule::TestCapsule rebuilt;
      rebuilt.version = *reading.version;
      rebuilt.flags = header.Flags;
      rebuilt.payload.assign(bytes.begin() + capsule::kPayloadOffset, bytes.end());
      Check(capsule::Build(rebuilt) == bytes);
    }
  }

  auto after = nvram::Parse(flash.View(SPI_NVRAM_OFFSET, NVRAM_STORE_SIZE));
  auto vars = after.Variables();
  const Variable recorded = Attempt(result.recorded);
  if (result.stored) {
    const Variable* found = Find(vars, recorded);
    Check(found && found->data == recorded.data && found->attributes == recorded.attributes);
    if (before.headerValid) {
      for (const auto& v : before.Variables()) {
        if (SameKey(v, recorded)) continue;
        const Variable* kept = Find(vars, v);
        Check(kept && kept->data == v.data && kept->attributes == v.attributes);
      }
    }
  }
  return 0;
}
