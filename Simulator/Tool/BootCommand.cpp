// vboard boot: choose the board, run it, and write what it did.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Core/HostFile.h"
#include "Board/Files/Presets.h"
#include "Core/ImageManifest.h"
#include "Tool/Commands.h"
#include "Tool/Report.h"

namespace vboard::tool {

namespace {
struct UsageError {
  std::string message;
};

BoardConfig ChooseBoard(const BootOptions& options) {
  if (!options.board.empty()) return LoadBoardFile(options.board);
  std::string name = options.preset.empty() ? std::string(kDefaultPreset) : options.preset;
  const Preset* preset = FindPreset(name);
  if (!preset) throw UsageError{"--preset: unknown preset \"" + name + "\"; presets are " + PresetNames()};
  return PresetBoard(*preset);
}

// Output files are opened before the board runs, so that a path that cannot
// be written fails at once rather than after the run.
std::unique_ptr<std::ofstream> OpenOutput(const std::string& path, const char* what) {
  if (path.empty()) return nullptr;
  auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!*file)
    throw std::runtime_error(std::string("cannot write the ") + what + " '" + path + "': " + std::strerror(errno));
  return file;
}
}  // namespace

int RunBoot(const BootOptions& options, std::ostream& out, std::ostream& err) {
  BoardConfig config;
  try {
    config = ChooseBoard(options);
  } catch (const BoardFileError& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    err << "vboard: " << e.message << "\n";
    return kExitUsage;
  }
  if (options.boots) config.maxBoots = *options.boots;

  // The board reads its directory's state files as it is made: one that is
  // not a regular file of the right size is the user's input gone wrong.
  std::unique_ptr<Board> made;
  try {
    made = std::make_unique<Board>(config);
  } catch (const HostFileError& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitFailure;
  }
  Board& board = *made;

  std::vector<BootResult> results;
  try {
    auto console = OpenOutput(options.console, "console log");
    auto debugLog = OpenOutput(options.debugLog, "debug log");
    board.Tracer().SetKeepInMemory(false);  // nothing reads it back: it is only streamed
    if (!options.trace.empty()) board.Tracer().OpenFile(options.trace);
    results = board.Run(config.maxBoots);
    board.Tracer().CloseFile();
    for (const auto& boot : results) {
      if (console) *console << boot.console;
      if (debugLog) {
        for (const auto& line : boot.debug) *debugLog << DebugLogLine(line) << "\n";
      }
    }
    if ((console && !console->flush()) || (debugLog && !debugLog->flush())) {
      throw std::runtime_error("writing the console or debug log failed");
    }
  } catch (const ImageManifestError& e) {
    // An image the board names that is not built, or sits in the wrong list.
    err << "vboard: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitFailure;
  }

  if (options.json) {
    out << JsonLine(RunJson(config.name, results)) << "\n";
    return kExitOk;
  }
  for (const auto& boot : results) {
    out << boot.console;
    if (!boot.console.empty() && boot.console.back() != '\n') out << "\n";
    out << BootSummaryText(boot);
  }
  if (!results.empty() && results.back().end == EndKind::Reset && results.size() >= config.maxBoots) {
    out << "== stopped after " << results.size() << (results.size() == 1 ? " boot" : " boots")
        << ": the board's limit (--boots N or \"boots\" in the board file raises it)\n";
  }
  return kExitOk;
}

int ListPresets(bool json, std::ostream& out) {
  if (json) {
    Json list = Json::array();
    for (const auto& preset : Presets()) list.push_back({{"name", preset.name}, {"description", preset.description}});
    out << JsonLine({{"presets", list}}) << "\n";
    return kExitOk;
  }
  std::size_t width = 0;
  for (const auto& preset : Presets()) width = std::max(width, preset.name.size());
  for (const auto& preset : Presets()) {
    out << preset.name << std::string(width + 2 - preset.name.size(), ' ') << preset.description << "\n";
  }
  return kExitOk;
}

}  // namespace vboard::tool
