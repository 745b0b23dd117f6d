/*
 * Records a submitted capsule as an update attempt in the board's flash, then deletes the file it
 * came from. Process reads the capsule, writes the outcome through SetVariable and then walks the
 * volumes, tracing its steps. SetVariable appends in place when the store parses without problems
 * and has room; otherwise it builds a packed image and hands it to Rewrite. Both paths write the
 * byte that completes their work after the data it vouches for. LoadPending and SavePending need
 * no updater object and carry waiting capsules between runs as numbered files.
 */
#include "Board/Services/CapsuleUpdater.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "Core/HostFile.h"
#include "Board/Storage/NvramImage.h"
#include "Board/Storage/TestCapsule.h"
#include "Core/Events.h"
#include "Core/Platform.h"
#include "Devices/SpiNorFlash.h"
#include "Core/GuidText.h"

namespace vboard {

namespace fs = std::filesystem;

namespace {
// The state byte is programmed separately from the rest of its entry, so its position within the
// entry is needed here.
constexpr std::size_t kStateOffset = 6;  // of an NVRAM entry

// A variable is identified by name and GUID together; attributes and data play no part.
bool SameKey(const Variable& a, const Variable& b) {
  return a.name == b.name && std::memcmp(&a.guid, &b.guid, sizeof(EFI_GUID)) == 0;
}

// The capsule file in the root of a volume folder (FAT names match without
// regard to letter case).
std::optional<fs::path> CapsuleFileIn(const fs::path& root) {
  std::error_code ec;
  std::string wanted = kCapsuleFileName;
  // A folder that is missing or cannot be read yields the end iterator, so it counts as having no
  // capsule file.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a symlink with the wanted name is passed over. If
    // the status cannot be read, just this entry is skipped: the increment sets ec anew before the
    // loop tests it.
    auto status = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) continue;
    std::string name = it->path().filename().string();
    // The sizes are compared first because this form of std::equal takes no end for the second
    // range. The casts are needed since std::toupper is undefined for negative char values.
    bool same = name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
                  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
                });
    if (same) return it->path();
  }
  return std::nullopt;
}
}  // namespace

CapsuleUpdater::CapsuleUpdater(SpiNorFlash& flash, std::uint64_t storeOffset, std::uint32_t storeSize)
    : flash_(flash), storeOffset_(storeOffset), storeSize_(storeSize) {}

CapsuleResult CapsuleUpdater::Process(Platform& platform, std::span<const std::uint8_t> bytes,
                                      const std::vector<VolumeFolder>& volumes) {
  auto& trace = platform.Tracer();
  auto reading = capsule::Read(bytes);
  CapsuleResult result;
  result.boot = trace.Boot();
  result.guid = reading.guid;
  result.valid = reading.valid();
  result.problem = reading.problem;
  // A reading that is valid must carry a version, as it is dereferenced here unchecked.
  result.recorded = reading.valid() ? *reading.version : kFailedAttempt;
  Json fields = {{"guid", GuidToString(reading.guid)}, {"size", bytes.size()}, {"valid", result.valid}};
  if (reading.version) fields["version"] = *reading.version;
  if (!result.valid) fields["problem"] = result.problem;
  trace.Emit("capsule", "process", std::move(fields));

  Variable attempt;
  attempt.name = kLastAttemptName;
  attempt.guid = kLastAttemptGuid;
  attempt.attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  attempt.data.resize(4);
  std::memcpy(attempt.data.data(), &result.recorded, 4);
  // A failure to store is reported in the result but does not end the work: the capsule file is
  // removed all the same.
  result.stored = SetVariable(platform, attempt);
  trace.Emit("capsule", "record-version", {{"value", result.recorded}, {"stored", result.stored}});

  // The updater is done with the capsule: the file it came in goes.
  for (const auto& volume : volumes) {
    auto file = CapsuleFileIn(volume.root);
    if (!file) continue;
    // Read as every host file is: a regular file, and no larger than the
    // capsule (a larger one is another file).
    std::vector<std::uint8_t> content;
    try {
      content = ReadRegularFile(*file, "the capsule file", bytes.size());
    } catch (const HostFileError& e) {
      trace.Emit("capsule", "remove-file", {{"volume", volume.config.folder}, {"removed", false}, {"reason", e.Problem()}});
      continue;
    }
    // With both ends given, the lengths have to match too, so a file holding just the beginning of
    // the capsule is left alone.
    if (!std::equal(content.begin(), content.end(), bytes.begin(), bytes.end())) continue;
    // Tested after the contents, so a read-only volume is reported when it really holds this
    // capsule, not for another file of that name.
    if (volume.config.readOnly) {
      trace.Emit("capsule", "remove-file", {{"volume", volume.config.folder}, {"removed", false}, {"reason", "read-only volume"}});
      continue;
    }
    std::error_code ec;
    // fs::remove also returns false without an error when the file is already gone; that does not
    // count as removed.
    bool removed = fs::remove(*file, ec) && !ec;
    trace.Emit("capsule", "remove-file", {{"volume", volume.config.folder}, {"removed", removed}});
    if (removed) result.removedFrom.push_back(volume.config.folder);
  }
  return result;
}

bool CapsuleUpdater::SetVariable(Platform& platform, const Variable& variable) {
  auto store = flash_.View(storeOffset_, storeSize_);
  auto parsed = nvram::Parse(store);
  // Any problem found by the parser rules out appending and leads to the packed rewrite below.
  bool intact = parsed.headerValid && parsed.problems.empty();
  if (intact) {
    auto entry = nvram::EncodeEntry(variable, nvram::kStateWriting);
    // The first comparison guards the subtraction in the second. With free space from 100 to a
    // limit of 180, an entry of 80 bytes still fits and one of 81 does not.
    if (parsed.freeOffset <= parsed.appendLimit && entry.size() <= parsed.appendLimit - parsed.freeOffset) {
      const nvram::Entry* old = nullptr;
      for (const auto& e : parsed.entries) {
        if (!e.defaults() && e.state == nvram::kStateValid && SameKey(e.variable, variable)) old = &e;
      }
      const std::uint8_t valid = nvram::kStateValid, deleted = nvram::kStateDeleted;
      // The order matters if power is cut. The entry goes in marked as being written, then becomes
      // valid, and the old copy is deleted last, so at no point is there no valid copy. Nothing is
      // erased in between, so each new state may only clear bits of the one before, as NOR flash
      // programs.
      flash_.Program(storeOffset_ + parsed.freeOffset, entry);
      flash_.Program(storeOffset_ + parsed.freeOffset + kStateOffset, std::span(&valid, 1));
      if (old) flash_.Program(storeOffset_ + old->offset + kStateOffset, std::span(&deleted, 1));
      return true;
    }
  }
  // Pack what is valid into a new store with the variable in it.
  std::vector<Variable> variables;
  // With an invalid header no old variables are carried over, and the new store holds just the one
  // being set.
  if (parsed.headerValid) {
    for (auto& v : parsed.Variables()) {
      if (!SameKey(v, variable)) variables.push_back(std::move(v));
    }
  }
  variables.push_back(variable);
  // The setup defaults are kept across the rewrite; a store that has none gets a zeroed block of
  // the same size.
  auto defaults = parsed.SetupDefaults().value_or(std::vector<std::uint8_t>(nvram::kSetupSize, 0));
  std::vector<std::uint8_t> image;
  try {
    // Building happens before anything is erased, so when the variables do not fit, the existing
    // store is still untouched.
    image = nvram::Build(defaults, variables, storeSize_, nvram::Layout::Banked);
  } catch (const std::length_error&) {
    platform.Tracer().Emit("capsule", "store-full", {{"variables", variables.size()}});
    return false;
  }
  return Rewrite(platform, image);
}

bool CapsuleUpdater::Rewrite(Platform& platform, std::span<const std::uint8_t> image) {
  // All blocks are erased before the first byte is programmed. A failure partway returns false
  // with the earlier blocks already erased.
  for (std::uint64_t at = 0; at < image.size(); at += SpiNorFlash::kBlockSize) {
    if (!flash_.Erase(storeOffset_ + at)) return false;
  }
  platform.Tracer().Emit("capsule", "store-rewrite", {{"offset", storeOffset_}, {"size", image.size()}});
  // The store header's banked mark goes in last: a cut before it leaves a
  // store that reads as one without banks, not as one whose bank header was lost.
  std::vector<std::uint8_t> unmarked(image.begin(), image.end());
  if (unmarked.size() <= nvram::kHeaderFlagsOffset) return flash_.Program(storeOffset_, unmarked);
  const std::uint8_t flags = unmarked[nvram::kHeaderFlagsOffset];
  // 0xFF is what erased NOR flash reads as, so programming it leaves the byte free to take its
  // real value in the second step.
  unmarked[nvram::kHeaderFlagsOffset] = 0xFF;
  if (!flash_.Program(storeOffset_, unmarked)) return false;
  return flags == 0xFF || flash_.Program(storeOffset_ + nvram::kHeaderFlagsOffset, std::span(&flags, 1));
}

std::vector<std::vector<std::uint8_t>> CapsuleUpdater::LoadPending(const fs::path& boardDirectory) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(boardDirectory / "capsules", ec), end; !ec && it != end; it.increment(ec)) {
    // Only the board's own files: a symlink planted among them is not read.
    if (it->path().extension() == ".cap" && !it->is_symlink(ec) && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Directory order is unspecified. Sorting by name brings back the order SavePending numbered
  // them in, which the zero padding keeps right up to 999.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::uint8_t>> capsules;
  for (const auto& file : files) capsules.push_back(ReadRegularFile(file, "the pending capsule"));
  return capsules;
}

void CapsuleUpdater::SavePending(const fs::path& boardDirectory, const std::vector<std::vector<std::uint8_t>>& capsules) {
  auto folder = boardDirectory / "capsules";
  std::error_code ec;
  // The names are gathered first and deleted afterwards, so the folder does not change while it is
  // being iterated.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".cap") stale.push_back(it->path());
  }
  // Old files have to go even when new ones follow: after going from three capsules to one,
  // 002.cap and 003.cap would otherwise be loaded again.
  for (const auto& file : stale) fs::remove(file, ec);
  if (capsules.empty()) {
    fs::remove(folder, ec);  // only when empty
    return;
  }
  fs::create_directories(folder, ec);
  for (std::size_t i = 0; i < capsules.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03zu.cap", i + 1);
    ReplaceFile(folder, name, capsules[i], "a pending capsule");
  }
}

}  // namespace vboard
