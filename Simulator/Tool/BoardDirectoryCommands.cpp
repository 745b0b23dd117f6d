// vboard init and vboard inspect: make a board directory from a preset, and
// show what a board directory's flash holds.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "Board/Files/BoardDirectory.h"
#include "Board/Files/BoardSchema.h"
#include "Core/HostFile.h"
#include "Board/Files/Presets.h"
#include "Tool/Commands.h"
#include "Core/Events.h"
#include "Core/Trace.h"
#include "Tool/Report.h"
#include "Tool/Views.h"
#include "Core/GuidText.h"

namespace vboard::tool {

namespace {
// Two commands share the helpers here. RunInit resolves a preset, has CreateBoardDirectory fill
// the directory, then lists what is on disk. RunInspect checks the view names before it touches
// the directory, reads the board into one BoardInspection, and passes that to TakeViews,
// InspectionJson or InspectionText for output. Results go to out and problems to err; the return
// value is the process exit status.
std::string HexNumber(std::uint64_t value, int digits = 0) {
  char buf[24];
  // digits is a minimum width after the 0x: 0x1000 with 6 gives 0x001000, with 0 it stays 0x1000.
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

std::string Column(std::string text, std::size_t width, bool right = false) {
  // Text that is too long is kept whole and pushes its row out; the early return also keeps the
  // unsigned subtraction below from wrapping.
  if (text.size() >= width) return text;
  std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

std::string RegionState(const BoardInspection& inspection, const FlashRegion& region) {
  return DescribeRegion(inspection, region);
}

// Variables carry their whole data here, where the text table shortens it.
Json InspectionJson(const BoardInspection& inspection) {
  Json map = Json::array();
  for (const auto& region : inspection.flashMap) {
    map.push_back({{"offset", region.offset},
                   {"size", region.size},
                   {"name", region.name},
                   {"programmed", region.programmed},
                   {"state", RegionState(inspection, region)}});
  }
  Json variables = Json::array();
  for (const auto& v : inspection.variables) {
    variables.push_back({{"name", ToUtf8(v.name)},
                         {"guid", GuidToString(v.guid)},
                         {"attributes", v.attributes},
                         {"size", v.data.size()},
                         {"data", HexBytes(v.data)}});
  }
  Json store = {{"header_valid", inspection.store.headerValid},
                {"erased", inspection.storeErased},
                {"used", inspection.store.freeOffset},
                {"problems", inspection.store.problems}};
  // The key is absent when the store yields no defaults, so a reader of the JSON has to test for
  // it.
  if (auto defaults = inspection.store.SetupDefaults()) store["setup_defaults"] = HexBytes(*defaults);
  return {{"directory", inspection.directory.string()},
          {"flash_size", inspection.flashSize},
          {"flash_map", map},
          {"store", store},
          {"variables", variables}};
}

// Data longer than this shows its first bytes and its size only.
constexpr std::size_t kDataShown = 16;

void InspectionText(const BoardInspection& inspection, std::ostream& out) {
  out << "flash map (" << kSpiImageName << ", " << HexNumber(inspection.flashSize) << " bytes):\n";
  for (const auto& region : inspection.flashMap) {
    // The end address is inclusive: offset 0x1000 with size 0x1000 prints 0x001000-0x001FFF.
    out << "  " << HexNumber(region.offset, 6) << "-" << HexNumber(region.offset + region.size - 1, 6) << "  "
        << Column(std::to_string(region.size / 1024) + " KiB", 9, true) << "  " << Column(region.name, 12) << "  "
        << RegionState(inspection, region) << "\n";
  }
  // Tested before the empty list, so that an erased store gets its own explanation instead of a
  // bare "none".
  if (inspection.storeErased) {
    out << "variables: none, the NVRAM store is erased (the next boot writes the eMMC default into it)\n";
    return;
  }
  if (inspection.variables.empty()) {
    out << "variables: none\n";
    return;
  }
  // Starts at the length of the heading NAME, so the columns line up even when the names are
  // shorter.
  std::size_t nameWidth = 4;
  // Measured on the UTF-8 text, the same byte count that Column pads by.
  for (const auto& v : inspection.variables) nameWidth = std::max(nameWidth, ToUtf8(v.name).size());
  out << "variables of the NVRAM store:\n";
  out << "  " << Column("NAME", nameWidth) << "  " << Column("GUID", 36) << "  ATTRIBUTES   SIZE  DATA\n";
  for (const auto& v : inspection.variables) {
    // 20 bytes of data show the first 16 and "..."; exactly 16 show in full without it.
    std::string data = HexBytes({v.data.data(), std::min(v.data.size(), kDataShown)});
    if (v.data.size() > kDataShown) data += "...";
    out << "  " << Column(ToUtf8(v.name), nameWidth) << "  " << GuidToString(v.guid) << "  "
        << Column(HexNumber(v.attributes), 10) << "  " << Column(std::to_string(v.data.size()), 5, true) << "  "
        << data << "\n";
  }
}
}  // namespace

int RunInit(const std::string& presetName, const std::string& directory, std::ostream& out, std::ostream& err) {
  // An empty name selects the default preset.
  const Preset* preset = FindPreset(presetName.empty() ? std::string(kDefaultPreset) : presetName);
  if (!preset) {
    err << "vboard: --preset: unknown preset \"" << presetName << "\"; presets are " << PresetNames() << "\n";
    return kExitUsage;
  }
  try {
    CreateBoardDirectory(*preset, directory);
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitFailure;
  }
  // The files it holds now: the board file and the two stores first, then
  // the devices' state files by name.
  std::vector<std::string> files;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty listing instead of an exception; the
  // board has already been created by then.
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path().filename().string());
  }
  auto rank = [](const std::string& name) {
    if (name == kBoardFileName) return 0;
    if (name == kSpiImageName) return 1;
    if (name == kEmmcNvramName) return 2;
    return 3;
  };
  // Directory iteration has no defined order, so sorting keeps the output stable. Files of rank 3
  // tie on rank and fall back to their names.
  std::sort(files.begin(), files.end(),
            [&](const std::string& a, const std::string& b) { return std::pair(rank(a), a) < std::pair(rank(b), b); });
  out << "created board directory " << directory << " (preset " << preset->name << "):";
  for (std::size_t i = 0; i < files.size(); ++i) out << (i ? ", " : " ") << files[i];
  out << "\n";
  return kExitOk;
}

int RunInspect(const std::string& directory, const std::vector<std::string>& views, bool json, std::ostream& out,
               std::ostream& err) {
  // Has to pass before the loop below, which dereferences FindView's result without a test.
  if (std::string problem = CheckViewNames(views); !problem.empty()) {
    err << "vboard: --view: " << problem << "\n";
    return kExitUsage;
  }
  for (const auto& name : views) {
    if (FindView(name)->needsBoot) {
      err << "vboard: --view " << name << ": only a boot has it; take it at the hand-off: vboard boot --board " << directory
          << " --inspect " << name << "\n";
      return kExitUsage;
    }
  }
  // Declared outside the try because the output code after the handlers uses it.
  BoardInspection inspection;
  try {
    inspection = InspectBoardDirectory(directory);
  } catch (const BoardFileError& e) {
    // What boot refuses with exit 2, inspect refuses so too.
    err << "vboard: " << e.what() << "\n";
    return kExitUsage;
  } catch (const HostFileError& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    // Handlers are tried from the top, so this general one stays last; ahead of the others it
    // could take their errors and change the exit status.
    err << "vboard: " << e.what() << "\n";
    return kExitFailure;
  }
  if (!views.empty()) {
    // The two null pointers are the platform and the board, which exist only during a boot. That
    // is why views with needsBoot were refused above.
    Json taken = TakeViews(views, {nullptr, nullptr, &inspection});
    if (json) {
      out << JsonLine({{"directory", inspection.directory.string()}, {"views", taken}}) << "\n";
    } else {
      out << ViewsText(taken);
    }
    return kExitOk;
  }
  if (json) {
    out << JsonLine(InspectionJson(inspection)) << "\n";
  } else {
    InspectionText(inspection, out);
  }
  return kExitOk;
}

}  // namespace vboard::tool
