// vboard vbt: the video BIOS table a board's graphics policy serves, as a file.
#include <ostream>

#include "Board/Files/Presets.h"
#include "Board/Services/GraphicsController.h"
#include "Board/Storage/Vbt.h"
#include "Core/HostFile.h"
#include "Tool/Commands.h"

namespace vboard::tool {

// Works in two stages, first obtaining the table as JSON and then building and writing the file,
// each with its own error handling. Messages go to err, and the return value is the exit code.
int WriteVbt(const std::string& preset, const std::string& description, const std::string& output, std::ostream& out,
             std::ostream& err) {
  nlohmann::json table;
  try {
    // A description takes precedence: preset is not even looked at when both are given.
    if (!description.empty()) {
      auto bytes = ReadRegularFile(description, "the VBT description");
      table = nlohmann::json::parse(bytes.begin(), bytes.end());
    } else {
      const Preset* found = FindPreset(preset.empty() ? "stock" : preset);
      if (!found) {
        err << "vboard: no preset '" << preset << "'; presets are " << PresetNames() << "\n";
        return kExitUsage;
      }
      table = PresetBoard(*found).devices.Value<DisplaySettings>("display").vbt;
      // A preset may carry no table, which is a failure and not a usage error because the preset's
      // name was valid.
      if (table.is_null()) {
        err << "vboard: the preset's graphics policy has no VBT\n";
        return kExitFailure;
      }
    }
  } catch (const nlohmann::json::exception& e) {
    // This handler has to precede the one for std::exception, the base class of the JSON
    // exceptions, or malformed input would return kExitFailure.
    err << "vboard: " << description << ": not JSON: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitFailure;
  }
  try {
    auto vbt = BuildVbt(table);
    std::filesystem::path path(output);
    // A bare file name such as "out.vbt" has an empty parent path, so the current directory stands
    // in for it.
    ReplaceFile(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), path.filename().string(), vbt,
                "the VBT");
    out << "wrote " << vbt.size() << " bytes to " << output << "\n";
  } catch (const VbtError& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace vboard::tool
