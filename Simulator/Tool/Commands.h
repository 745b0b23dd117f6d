// The subcommands of vboard, apart from their command-line parsing.
// Each returns the process exit status: 0 after a run, 2 for a bad board
// file or command line, 1 for any other failure.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace vboard::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct BootOptions {
  std::string board;   // board file or directory; empty: a preset
  std::string preset;  // empty: the stock board
  std::optional<unsigned> boots;
  std::string trace;     // JSON Lines trace file
  std::string console;   // console text of all boots
  std::string debugLog;  // debug lines of all boots
  bool json = false;     // one JSON object on stdout, nothing else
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
// The flash map and the NVRAM store's variables of a board directory.
int RunInspect(const std::string& directory, bool json, std::ostream& out, std::ostream& err);
// The manifests of the images in `directory` (empty: the built images).
int ListImages(const std::string& directory, bool json, std::ostream& out, std::ostream& err);

}  // namespace vboard::tool
