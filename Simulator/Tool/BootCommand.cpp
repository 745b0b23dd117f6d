// vboard boot: choose the board, run it, and write what it did.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Board/Services/Screenshot.h"
#include "Core/HostFile.h"
#include "Board/Files/Presets.h"
#include "Core/ImageLoader.h"
#include "Core/ImageManifest.h"
#include "Core/TraceChrome.h"
#include "Tool/Commands.h"
#include "Tool/Coverage.h"
#include "Tool/Report.h"
#include "Tool/Views.h"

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
// be written fails at once rather than after the run. "-" is standard output.
class Output {
 public:
  Output(const std::string& path, const char* what, std::ostream& standardOut) {
    if (path.empty()) return;
    if (path == kStandardOutput) {
      stream_ = &standardOut;
      return;
    }
    file_ = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!*file_)
      throw std::runtime_error(std::string("cannot write the ") + what + " '" + path + "': " + std::strerror(errno));
    stream_ = file_.get();
  }
  explicit operator bool() const { return stream_ != nullptr; }
  std::ostream& operator*() { return *stream_; }
  bool Flush() { return !stream_ || static_cast<bool>(stream_->flush()); }

 private:
  std::unique_ptr<std::ofstream> file_;
  std::ostream* stream_ = nullptr;
};

// A stream that swallows everything (the report under --quiet).
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The boots that did not end as --expect asks, one line each; empty: all did.
std::string UnexpectedEnds(const std::vector<std::string>& expect, const std::vector<BootResult>& results) {
  std::string text;
  std::string allowed;
  for (const auto& end : expect) allowed += (allowed.empty() ? "" : ",") + end;
  for (const auto& boot : results) {
    if (std::find(expect.begin(), expect.end(), ToString(boot.end)) != expect.end()) continue;
    text += "vboard: boot " + std::to_string(boot.boot) + " ended " + ToString(boot.end) + " (" + DescribeEnd(boot) +
            "), not as --expect " + allowed + " asks\n";
  }
  return text;
}

// Write the pictures --screenshot and --screenshot-hdmi ask for; the lines
// the report shows about them. Throws std::runtime_error when one cannot be
// written or the run has no such boot or display.
std::string WriteScreenshots(const BootOptions& options, Board& board, const std::vector<BootResult>& results) {
  if (results.empty()) throw std::runtime_error("no boot ran, so there is no screenshot");
  unsigned boot = options.screenshotBoot ? options.screenshotBoot : results.back().boot;
  if (boot > results.back().boot) {
    throw std::runtime_error("--screenshot-boot " + std::to_string(boot) + ": the run had " +
                             std::to_string(results.back().boot) + (results.back().boot == 1 ? " boot" : " boots"));
  }
  std::string text;
  for (const auto& [path, display] : {std::pair{&options.screenshot, "panel"}, std::pair{&options.screenshotHdmi, "hdmi"}}) {
    if (path->empty()) continue;
    const Screen* found = nullptr;
    for (const auto& screen : board.Screens()) {
      if (screen.display == display) found = &screen;
    }
    if (!found) throw std::runtime_error(*path + ": the board has no built-in panel to take a picture of");
    WritePng(found->picture, *path);
    text += "== screenshot of the " + std::string(display) + " in boot " + std::to_string(boot) + ": " + *path + " (" +
            std::to_string(found->picture.width) + " x " + std::to_string(found->picture.height) +
            (found->shown ? ")" : ", black: " + found->description.substr(std::string("black: ").size()) + ")") + "\n";
  }
  return text;
}
}  // namespace

const std::vector<std::string>& EndNames() {
  static const std::vector<std::string> names = {ToString(EndKind::Handoff), ToString(EndKind::Reset),
                                                 ToString(EndKind::Halt), ToString(EndKind::Hang),
                                                 ToString(EndKind::WaitsForInput)};
  return names;
}

int RunBoot(const BootOptions& options, std::ostream& out, std::ostream& err) {
  // Standard output carries one thing: the report, or the one output named "-".
  int toStandardOutput = 0;
  for (const auto* path : {&options.trace, &options.console, &options.debugLog, &options.json}) {
    if (*path == kStandardOutput) ++toStandardOutput;
  }
  if (toStandardOutput > 1) {
    err << "vboard: only one of --trace, --console, --debug-log and --json can be \"-\" (standard output)\n";
    return kExitUsage;
  }
  for (const auto& end : options.expect) {
    if (std::find(EndNames().begin(), EndNames().end(), end) == EndNames().end()) {
      err << "vboard: --expect: unknown end \"" << end << "\"; ends are handoff, reset, halt, hang, waits-for-input\n";
      return kExitUsage;
    }
  }
  if (options.traceFormat != "jsonl" && options.traceFormat != "chrome") {
    err << "vboard: --trace-format: unknown format \"" << options.traceFormat << "\"; formats are jsonl and chrome\n";
    return kExitUsage;
  }
  for (const auto* path : {&options.screenshot, &options.screenshotHdmi}) {
    if (*path == kStandardOutput) {
      err << "vboard: --screenshot" << (path == &options.screenshot ? "" : "-hdmi")
          << ": a PNG picture goes to a file, not to standard output\n";
      return kExitUsage;
    }
  }
  if (options.screenshotBoot != 0 && options.screenshot.empty() && options.screenshotHdmi.empty()) {
    err << "vboard: --screenshot-boot: it chooses the boot of --screenshot or --screenshot-hdmi, and neither is given\n";
    return kExitUsage;
  }
  if (std::string problem = CheckViewNames(options.inspect); !problem.empty()) {
    err << "vboard: --inspect: " << problem << "\n";
    return kExitUsage;
  }
  const CoverageBuild coverageBuild = CurrentCoverageBuild();
  if (!options.coverage.empty()) {
    if (std::string problem = CheckCoverageBuild(coverageBuild); !problem.empty()) {
      err << "vboard: --coverage: " << problem << "\n";
      return kExitUsage;
    }
    // The report counts this run's lines only.
    ResetCoverage(coverageBuild);
  }
  BoardConfig config;
  try {
    config = ChooseBoard(options);
    if (options.images == "target") config.imageMode = ImageMode::Target;
    if (options.images == "host") config.imageMode = ImageMode::Host;
  } catch (const BoardFileError& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    err << "vboard: " << e.message << "\n";
    return kExitUsage;
  }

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

  // The human report: on standard output unless an output went there, then
  // on standard error; nowhere with --quiet.
  NullBuffer nothing;
  std::ostream quiet(&nothing);
  std::ostream& report = options.quiet ? quiet : toStandardOutput ? err : out;

  // The views of each boot, taken at its hand-off (or its end, when it has none).
  std::map<unsigned, Json> inspections;
  if (!options.inspect.empty()) {
    board.SetCheckpoint([&](Platform& platform, bool handoff) {
      Json taken;
      try {
        taken = TakeViews(options.inspect, {&platform, &board, nullptr});
      } catch (const std::exception& e) {
        taken = {{"error", e.what()}};
      }
      inspections[board.BootCount()] = {{"at", handoff ? "handoff" : "end"}, {"views", std::move(taken)}};
    });
  }

  const bool screenshots = !options.screenshot.empty() || !options.screenshotHdmi.empty();
  if (screenshots) board.CaptureScreens(options.screenshotBoot);

  std::vector<BootResult> results;
  std::string screenshotReport;
  try {
    // A picture's file is made before the board runs, so that a path that
    // cannot be written fails at once.
    for (const auto* path : {&options.screenshot, &options.screenshotHdmi}) {
      if (path->empty()) continue;
      std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path->c_str(), "wb"), &std::fclose);
      if (!file) throw std::runtime_error("cannot write the screenshot '" + *path + "': " + std::strerror(errno));
    }
    Output console(options.console, "console log", out);
    Output debugLog(options.debugLog, "debug log", out);
    Output json(options.json, "JSON summary", out);
    board.Tracer().SetKeepInMemory(false);  // nothing reads it back: it is only streamed
    Output trace(options.trace, "trace", out);
    std::shared_ptr<ChromeTraceWriter> chrome;
    if (trace && options.traceFormat == "chrome") {
      // The observer holds the writer; once finished it takes nothing more.
      chrome = std::make_shared<ChromeTraceWriter>(*trace, "vboard " + config.name);
      board.Tracer().AddObserver([chrome](const TraceEvent& event) { chrome->Add(event); });
    } else if (trace) {
      board.Tracer().OpenStream(*trace);
    }
    // --boots N: N power-ons; without it, the board's own rule (a reset boots
    // again, up to its limit).
    if (!options.debugImages.empty()) ImageLoader::SetDebugCopyDirectory(options.debugImages);
    results = options.boots ? board.PowerOnTimes(*options.boots) : board.Run(config.maxBoots);
    board.Tracer().CloseFile();
    if (chrome) chrome->Finish();
    for (const auto& boot : results) {
      if (console) *console << boot.console;
      if (debugLog) {
        for (const auto& line : boot.debug) *debugLog << DebugLogLine(line) << "\n";
      }
    }
    if (json) {
      Json summary = RunJson(config.name, results);
      for (auto& boot : summary["boots"]) {
        auto found = inspections.find(boot["boot"].get<unsigned>());
        if (found != inspections.end()) boot["inspect"] = found->second;
      }
      *json << JsonLine(summary) << "\n";
    }
    if (screenshots) screenshotReport = WriteScreenshots(options, board, results);
    if (!console.Flush() || !debugLog.Flush() || !json.Flush() || !trace.Flush()) {
      throw std::runtime_error("writing the console log, debug log, trace or JSON summary failed");
    }
  } catch (const ImageManifestError& e) {
    // An image the board names that is not built, or sits in the wrong list.
    err << "vboard: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitFailure;
  }

  if (!options.coverage.empty()) {
    // Closing the images writes their counts.
    made.reset();
    if (int status = WriteCoverageReport(coverageBuild, options.coverage, err); status != kExitOk) return status;
    if (!options.quiet && options.json != kStandardOutput) {
      (toStandardOutput ? err : out) << "== coverage of the firmware lines run: " << options.coverage << "/index.html\n";
    }
  }

  // With the JSON summary on standard output, nothing else goes there.
  if (options.json != kStandardOutput) {
    for (const auto& boot : results) {
      if (options.console != kStandardOutput) {
        report << boot.console;
        if (!boot.console.empty() && boot.console.back() != '\n') report << "\n";
      }
      report << BootSummaryText(boot);
      if (auto found = inspections.find(boot.boot); found != inspections.end()) {
        const Json& taken = found->second;
        report << "== views of boot " << boot.boot
               << (taken["at"] == "handoff" ? " at its hand-off" : " at its end (it did not hand off)") << "\n";
        if (taken["views"].contains("error")) report << "   failed: " << taken["views"]["error"].get<std::string>() << "\n";
        else report << ViewsText(taken["views"]);
      }
    }
    report << screenshotReport;
    if (!options.boots && !results.empty() && results.back().end == EndKind::Reset &&
        results.size() >= config.maxBoots) {
      report << "== stopped after " << results.size() << (results.size() == 1 ? " boot" : " boots")
             << ": the board's limit (--boots N or \"boots\" in the board file raises it)\n";
    }
  }

  // The exit status tells a script how the boots ended: with --expect, 1
  // when a boot ended otherwise; without it, 1 when every boot hung.
  if (!options.expect.empty()) {
    std::string unexpected = UnexpectedEnds(options.expect, results);
    err << unexpected;
    return unexpected.empty() ? kExitOk : kExitFailure;
  }
  if (!results.empty() && std::all_of(results.begin(), results.end(),
                                      [](const BootResult& boot) { return boot.end == EndKind::Hang; })) {
    err << "vboard: " << (results.size() == 1 ? "the boot" : "every boot") << " hung\n";
    return kExitFailure;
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
