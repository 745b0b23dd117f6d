// The subcommands of vboard, apart from their command-line parsing.
// Each returns the process exit status: 0 after a run, 2 for a bad board
// file or command line, 1 for any other failure.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vboard::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The output path that means standard output.
inline constexpr const char* kStandardOutput = "-";

struct BootOptions {
  std::string board;   // board file or directory; empty: a preset
  std::string preset;  // empty: the stock board
  std::optional<unsigned> boots;  // power the board on exactly this many times
  std::string trace;     // trace file ("-": standard output)
  std::string traceFormat = "jsonl";  // jsonl or chrome
  std::string console;   // console text of all boots ("-": standard output)
  std::string debugLog;  // debug lines of all boots ("-": standard output)
  std::string json;      // the JSON summary ("-": standard output, and nothing else there); empty: none
  bool quiet = false;    // no console text and no summary on the terminal
  std::vector<std::string> expect;   // every boot must end as one of these, or the exit status is 1
  std::vector<std::string> inspect;  // views taken at each boot's hand-off (Tool/Views.h)
  std::string coverage;     // write a coverage report of the firmware lines the run ran here
  std::string debugImages;  // load images from real files under this directory (for gdb and perf)
  std::string images;       // "host" or "target": which build's images run; empty: as the board says
  std::string screenshot;      // PNG of what the panel shows at the hand-off (or the end) of a boot
  std::string screenshotHdmi;  // the same of the HDMI sink
  unsigned screenshotBoot = 0; // the boot the screenshots are of; 0: the last
};

int RunBoot(const BootOptions& options, std::ostream& out, std::ostream& err);

struct CampaignOptions {
  std::string board;   // board file or directory; empty: a preset
  std::string preset;  // empty: the stock board
  unsigned boots = 100;  // trials, each a run of a few boots with its own fault plan
  std::uint64_t seed = 1;
  bool json = false;
};
// Seeded random fault plans over many trials, the invariants checked after
// every boot: exit status 1 when one broke.
int RunCampaign(const CampaignOptions& options, std::ostream& out, std::ostream& err);
int ListPresets(bool json, std::ostream& out);
// A new board directory from a preset (empty: the stock board).
int RunInit(const std::string& preset, const std::string& directory, std::ostream& out, std::ostream& err);
// The flash map and the NVRAM store's variables of a board directory, or
// the views named (those a directory has without a boot).
int RunInspect(const std::string& directory, const std::vector<std::string>& views, bool json, std::ostream& out,
               std::ostream& err);
// The manifests of the images in `directory` (empty: the built images).
int ListImages(const std::string& directory, bool json, std::ostream& out, std::ostream& err);
// The VBT of a preset's graphics policy (empty: stock), or of a description
// file (not empty), written to `output`.
int WriteVbt(const std::string& preset, const std::string& description, const std::string& output, std::ostream& out,
             std::ostream& err);

// The ends a boot can have, as --expect and the JSON summary name them.
const std::vector<std::string>& EndNames();

}  // namespace vboard::tool
