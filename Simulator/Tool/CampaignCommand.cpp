// vboard campaign: the same board booted trial after trial, each trial with a
// seeded random fault plan drawn from the fault points the board's device
// registrations declare, and the invariants checked after every boot.
//
// A trial is a run of kTrialBoots boots of a new board (a board directory is
// copied first: the campaign never changes it). Its one or two rules fire in
// boot 1 or 2 only, so the later boots show whether the board recovers. After
// every boot:
//   crash      the boot ended in an exception of the simulator, not an end
//              the board knows (handoff, reset, halt, hang, waits for input),
//              or the board reported a fault of the firmware (an access to
//              nothing, a device's protocol broken)
//   hang       a boot that hangs while no rule fired in it (a hang in a boot
//              with a fault is listed, with the image and what it polls, but
//              is what the behaviour may do)
//   write      a Write of the store driver returned success while the flash
//              did not hold the memory copy over its range
//   variable   a non-volatile variable whose SetVariable returned success in
//              this run (and was not changed since with success) reads back
//              otherwise at the end of a later boot that read the store: lost,
//              changed or torn (a variable the firmware sets again in every
//              boot is checked only where a boot does not set it)
//   identity   an identity variable the clean run ends with is missing or
//              different at the end of the trial's last boot
//   device     the touch controller or the EC does not end the trial's last
//              boot as it ends the clean run (out of its bootloader, running
//              the same firmware): a device interrupted mid-update in boot 2
//              has three boots to work again
// Same seed, same trials, same result. A break prints the trial's seed and a
// board file that reproduces it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Board/Files/DeviceSchemas.h"
#include "Board/Files/Presets.h"
#include "Board/Registry/DeviceRegistry.h"
#include "Board/Storage/IdentityBackupImage.h"
#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/GuidText.h"
#include "Core/Hex.h"
#include "Core/Variables.h"
#include "Devices/EmbeddedController.h"
#include "Devices/TouchController.h"
#include "Tool/Commands.h"

namespace vboard::tool {

namespace {

constexpr unsigned kTrialBoots = 5;  // faults in boot 1 or 2; boots 3 to 5 clean

using Json = nlohmann::json;
using Rng = std::mt19937_64;

std::uint64_t Between(Rng& rng, std::uint64_t lo, std::uint64_t hi) {
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
}

// The parameters a drawn rule gets, by point; a declared point not here is
// drawn bare unless it needs a mode (then it is listed as not drawn).
std::optional<Json> DrawParams(const std::string& point, Rng& rng) {
  auto pick = [&](std::vector<Json> choices) { return choices[Between(rng, 0, choices.size() - 1)]; };
  if (point == "spi.program") {
    return pick({{{"mode", "power-cut"}, {"after_bytes", Between(rng, 0, 4200)}, {"random", true}},
                 {{"mode", "power-cut"}, {"after_bytes", Between(rng, 0, 4200)}},
                 {{"mode", "ignore"}}});
  }
  if (point == "spi.read") {
    return pick({{{"mode", "flip"}, {"bits", Between(rng, 1, 4)}}, {{"mode", "corrupt"}, {"xor", Between(rng, 1, 255)}}});
  }
  if (point == "spi.erase") return pick({{{"mode", "power-cut"}, {"random", true}}, {{"mode", "power-cut"}}, {{"mode", "ignore"}}});
  if (point == "mailbox.busy") return pick({{{"reads", Between(rng, 1, 200)}}, {{"forever", true}}});
  if (point == "mailbox.late") return Json{{"delay_ns", Between(rng, 1'000'000, 2'000'000'000)}};
  if (point == "i2c.nack") return pick({{{"mode", "address"}}, {{"mode", "data"}}});
  if (point == "i2c.stretch") return Json{{"delay_us", Between(rng, 1, 100'000)}};
  if (point == "i2c.stale-rx") return Json{{"bytes", Between(rng, 1, 16)}};
  if (point == "ec.pec-error") return Json{{"xor", Between(rng, 1, 255)}};
  if (point == "ec.power-cut") return Json{{"after_bytes", Between(rng, 0, 0x8000)}};
  if (point == "dock.truncated-descriptor") return Json{{"bytes", Between(rng, 0, 64)}};
  if (point == "security-engine.hash") return Json{{"result", Between(rng, 0, 3)}};
  return std::nullopt;
}

struct PointInfo {
  std::string point;
  bool needsMode = false;
  std::vector<std::uint64_t> calls;  // per boot of the clean run
};

struct BootRecord {
  unsigned boot = 0;
  std::string end;
  std::string text;
  std::string requester;
};

struct Trial {
  unsigned index = 0;
  std::uint64_t seed = 0;
  Json rules = Json::array();
  std::vector<BootRecord> boots;
  std::vector<std::string> hangs;   // allowed ones, with their text
  std::vector<std::string> breaks;  // invariants broken
  std::vector<bool> fired;          // per rule: it fired in its boot
};

std::string EndName(EndKind kind) {
  switch (kind) {
    case EndKind::Handoff: return "handoff";
    case EndKind::Reset: return "reset";
    case EndKind::Halt: return "halt";
    case EndKind::Hang: return "hang";
    default: return "waits-for-input";
  }
}

using VarKey = std::pair<std::string, std::string>;  // name (UTF-8), GUID text
using VarState = std::optional<std::vector<std::uint8_t>>;

VarState Lookup(Platform& p, const VarKey& key) {
  auto guid = GuidFromString(key.second);
  if (!guid) return std::nullopt;
  const Variable* v = p.Variables().Find(FromUtf8(key.first), *guid);
  if (!v || !(v->attributes & EFI_VARIABLE_NON_VOLATILE)) return std::nullopt;
  return v->data;
}

// What the updatable devices run, as far as the invariants look.
std::map<std::string, std::string> DeviceStates(Board& board) {
  std::map<std::string, std::string> states;
  auto& devices = board.Devices();
  if (devices.Find("touch")) {
    try {
      auto& touch = devices.Get<TouchController>("touch");
      states["touch controller"] = touch.InBootloader() ? std::string("in its bootloader")
                                                        : "running product " + std::to_string(touch.ProductId());
    } catch (const std::logic_error&) {
    }
  }
  if (devices.Find("embedded_controller")) {
    try {
      auto& ec = devices.Get<EmbeddedController>("embedded_controller");
      states["EC"] = "running " + ec.VersionText() + ", key firmware " + std::to_string(ec.WinKeyVersion());
    } catch (const std::logic_error&) {
    }
  }
  return states;
}

std::map<VarKey, VarState> IdentityVariables(Platform& p) {
  std::map<VarKey, VarState> found;
  for (const auto& entry : identity::Table()) {
    const Variable* v = p.Variables().Find(FromUtf8(entry.name), entry.guid);
    found[{entry.name, GuidToString(entry.guid)}] = v ? VarState(v->data) : std::nullopt;
  }
  return found;
}

// A new board for one trial: a board directory is copied to `scratch`.
BoardConfig TrialConfig(const BoardConfig& base, const std::filesystem::path& scratch) {
  BoardConfig config = base;
  if (!base.directory.empty()) {
    std::filesystem::remove_all(scratch);
    std::filesystem::copy(base.directory, scratch, std::filesystem::copy_options::recursive);
    config.directory = scratch.string();
  }
  return config;
}

// Runs one trial's boots (no rules: the clean run) and checks after each.
struct Baseline {
  std::map<VarKey, VarState> identity;
  std::map<std::string, std::string> devices;
};

void RunTrial(const BoardConfig& config, Trial& trial, const Baseline* baseline, Baseline* out,
              std::vector<PointInfo>* points) {
  Board board(config);
  std::map<VarKey, VarState> acknowledged;  // what each acknowledged NV variable must read
  for (unsigned b = 1; b <= kTrialBoots; ++b) {
    auto firstEvent = board.Tracer().Events().size();
    BootResult result;
    try {
      result = board.Boot();
    } catch (const std::exception& e) {
      trial.breaks.push_back("boot " + std::to_string(b) + ": crash: " + e.what());
      return;
    }
    trial.boots.push_back({b, EndName(result.end), result.text, result.requester});
    Platform& p = *board.LastPlatform();
    // What the board reported of the firmware (an access to nothing, a
    // device's protocol broken): on the tablet that is a crash or worse.
    for (const auto& fault : p.FaultReports()) {
      trial.breaks.push_back("boot " + std::to_string(b) + ": fault report: " + fault.who + ": " + fault.what);
    }
    // A fault that never came cannot explain a hang: the boot counts as clean.
    bool faulted = false;
    for (std::size_t r = 0; r < p.Faults().Rules().size(); ++r) faulted = faulted || p.Faults().Fired(r);
    if (result.end == EndKind::Hang) {
      std::string what = "boot " + std::to_string(b) + ": " + result.requester + ": " + result.text;
      if (faulted) {
        trial.hangs.push_back(what);
      } else {
        trial.breaks.push_back("hang in a boot without a fault: " + what);
      }
    }
    if (points) {
      for (auto& info : *points) info.calls.push_back(p.Faults().Calls(info.point));
    }
    trial.fired.resize(p.Faults().Rules().size(), false);
    for (std::size_t r = 0; r < trial.fired.size(); ++r) trial.fired[r] = trial.fired[r] || p.Faults().Fired(r);
    // What was read at the end of this boot, of everything acknowledged before it.
    std::set<VarKey> changedNow;
    bool loaded = false;  // the variable services read the store in this boot
    bool unread = false;
    const auto& events = board.Tracer().Events();
    for (std::size_t i = firstEvent; i < events.size(); ++i) {
      const auto& e = events[i];
      if (e.src == "variable" && e.ev == "load") loaded = true;
      // A copy PEI could not read whole: the store is left alone and read as empty.
      if (e.src == "nvram" && e.ev == "unread") unread = true;
      // A Write the store driver answered with success: the flash holds the
      // memory copy over its range at that moment.
      if (e.src == "nvram" && e.ev == "write" && e.U("status") == 0 && e.fields.contains("in_step") &&
          !e.fields.at("in_step").get<bool>()) {
        trial.breaks.push_back("boot " + std::to_string(b) + ": a Write of " + std::to_string(e.U("length")) +
                               " bytes at store offset " + Hex(e.U("offset")) +
                               " returned success, but the flash differs from the memory copy at store offset " +
                               Hex(e.U("differs_at")));
      }
      if (e.src != "variable" || (e.ev != "set" && e.ev != "delete")) continue;
      if (e.U("status") != 0 || !e.fields.at("guid").is_string()) continue;
      VarKey key{e.S("name"), e.S("guid")};
      changedNow.insert(key);
      if (e.ev == "delete" || (e.U("attributes") & EFI_VARIABLE_NON_VOLATILE)) {
        // The service acknowledged it: what it holds now must last.
      } else {
        acknowledged.erase(key);  // a volatile variable of that name: not the store's
        changedNow.erase(key);
      }
    }
    for (const auto& [key, expected] : acknowledged) {
      if (!loaded || unread) break;  // the boot ended before DXE, or the store could not be read
      if (changedNow.count(key)) continue;
      auto now = Lookup(p, key);
      if (now == expected) continue;
      std::string how = !now ? "lost" : !expected ? "back after its delete" : now->size() != expected->size()
                                                                                 ? "changed size (torn)"
                                                                                 : "changed (torn)";
      trial.breaks.push_back("boot " + std::to_string(b) + ": variable " + key.first + " " + key.second + " " + how);
    }
    for (const auto& key : changedNow) acknowledged[key] = Lookup(p, key);
    if (b == kTrialBoots) {
      auto identity = IdentityVariables(p);
      auto devices = DeviceStates(board);
      if (out) *out = {identity, devices};
      if (baseline) {
        for (const auto& [key, value] : baseline->identity) {
          if (value && identity[key] != value) {
            trial.breaks.push_back("boot " + std::to_string(b) + ": identity variable " + key.first +
                                   (identity[key] ? " changed" : " lost"));
          }
        }
        for (const auto& [device, state] : baseline->devices) {
          if (devices[device] != state) {
            trial.breaks.push_back("boot " + std::to_string(b) + ": the " + device + " is " + devices[device] +
                                   "; without faults it is " + state);
          }
        }
      }
    }
  }
}

// The board file of a trial: its seed, its rules, and the board switched off
// and on after every boot. `vboard boot --boots 5` powers it on five times
// whatever each boot's end, as a trial does (the file's "boots" alone stops
// at a boot that halts or hangs).
Json ReproducerJson(const std::string& preset, const Trial& trial) {
  Json file = {{"seed", trial.seed},
               {"boots", kTrialBoots},
               {"os", {{"power_cycle", true}, {"keep_running", false}}},
               {"faults", trial.rules}};
  if (!preset.empty()) file["base"] = preset;
  return file;
}

std::string ReproducerFile(const BoardConfig& base, const std::string& preset, const Trial& trial) {
  std::string text = ReproducerJson(preset, trial).dump();
  if (preset.empty()) text += "\n(these keys over " + base.name + "'s own board.json)";
  text += "\n(vboard boot --board FILE --boots " + std::to_string(kTrialBoots) + ")";
  return text;
}

// A sanitizer report ends the process in the middle of a trial: before it
// does, the trial's seed and board file are told, as for any other break.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

std::string& TrialInProgress() {
  static std::string text;
  return text;
}

extern "C" void TellTrialInProgress() {
  const std::string& text = TrialInProgress();
  if (text.empty()) return;
  // Only write(2): the process is dying.
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

int RunCampaign(const CampaignOptions& options, std::ostream& out, std::ostream& err) {
  BoardConfig base;
  std::string preset;
  try {
    if (!options.board.empty()) {
      base = LoadBoardFile(options.board);
    } else {
      preset = options.preset.empty() ? std::string(kDefaultPreset) : options.preset;
      const Preset* found = FindPreset(preset);
      if (!found) {
        err << "vboard: --preset: unknown preset \"" << preset << "\"; presets are " << PresetNames() << "\n";
        return kExitUsage;
      }
      base = PresetBoard(*found);
    }
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitUsage;
  }
  base.faults.clear();
  base.keys.erase(std::remove_if(base.keys.begin(), base.keys.end(), [](const KeyPress& k) { return k.boot > kTrialBoots; }),
                  base.keys.end());

  std::filesystem::path scratch;
  if (!base.directory.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vboard-campaign-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      err << "vboard: cannot make a scratch directory for the trials\n";
      return kExitFailure;
    }
    scratch = pattern;
  }
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
  } cleanup{scratch};

  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(TellTrialInProgress);

  // The points the registrations declare, and how often the clean run asks each.
  std::vector<PointInfo> points;
  for (const auto& schema : FaultPointSchemas()) {
    PointInfo info{schema.point};
    for (const auto& field : schema.params.Fields()) info.needsMode = info.needsMode || field.name == "mode";
    points.push_back(info);
  }
  Trial clean;
  Baseline baseline;
  auto started = std::chrono::steady_clock::now();
  try {
    RunTrial(TrialConfig(base, scratch / "board"), clean, nullptr, &baseline, &points);
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitFailure;
  }
  if (!clean.breaks.empty()) {
    err << "vboard: the board breaks without faults: " << clean.breaks.front() << "\n";
    return kExitFailure;
  }
  std::vector<const PointInfo*> drawable;
  std::vector<std::string> notDrawn;
  for (const auto& info : points) {
    Rng probe(0);
    // A point a clean boot did not count may still be reached: some devices
    // count only the operations a rule of theirs is about.
    if (info.needsMode && !DrawParams(info.point, probe)) {
      notDrawn.push_back(info.point);
      continue;
    }
    drawable.push_back(&info);
  }
  if (drawable.empty()) {
    err << "vboard: the board's devices declare no fault point the campaign can draw\n";
    return kExitFailure;
  }

  std::vector<Trial> trials;
  struct Counts {
    unsigned tried = 0, fired = 0, broke = 0;
  };
  std::map<std::string, Counts> byPoint;
  unsigned broken = 0;
  for (unsigned i = 1; i <= options.boots; ++i) {
    Trial trial;
    trial.index = i;
    {
      std::seed_seq seq{static_cast<std::uint32_t>(options.seed), static_cast<std::uint32_t>(options.seed >> 32),
                        static_cast<std::uint32_t>(i)};
      std::uint32_t words[2];
      seq.generate(words, words + 2);
      trial.seed = (std::uint64_t{words[0]} << 32) | words[1];
    }
    Rng rng(trial.seed);
    BoardConfig config = TrialConfig(base, scratch / "board");
    config.faultSeed = trial.seed;
    unsigned n = static_cast<unsigned>(Between(rng, 1, 2));
    for (unsigned r = 0; r < n; ++r) {
      const PointInfo& info = *drawable[Between(rng, 0, drawable.size() - 1)];
      unsigned boot = info.calls[0] == 0 && info.calls[1] > 0   ? 2
                      : info.calls[1] == 0 && info.calls[0] > 0 ? 1
                                                                : static_cast<unsigned>(Between(rng, 1, 2));
      Json rule = DrawParams(info.point, rng).value_or(Json::object());
      rule["point"] = info.point;
      // Among the calls the clean boot made; a point it did not count, one of its first four.
      rule["nth"] = Between(rng, 1, std::max<std::uint64_t>(4, info.calls[boot - 1]));
      rule["boots"] = Json::array({boot});
      trial.rules.push_back(rule);
      config.faults.push_back(FaultPlan::FromJson(rule));
    }
    TrialInProgress() = "\nvboard: trial " + std::to_string(i) + " (seed " + std::to_string(trial.seed) +
                        ") ended the process; reproduce with this board file:\n" + ReproducerFile(base, preset, trial) +
                        "\n";
    try {
      RunTrial(config, trial, &baseline, nullptr, nullptr);
    } catch (const std::exception& e) {
      trial.breaks.push_back(std::string("crash: ") + e.what());
    }
    TrialInProgress().clear();
    if (!trial.breaks.empty()) ++broken;
    for (std::size_t r = 0; r < trial.rules.size(); ++r) {
      auto& counts = byPoint[trial.rules[r]["point"].get<std::string>()];
      ++counts.tried;
      if (r < trial.fired.size() && trial.fired[r]) ++counts.fired;
      if (!trial.breaks.empty()) ++counts.broke;
    }
    trials.push_back(std::move(trial));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  if (options.json) {
    Json rows = Json::array();
    for (const auto& t : trials) {
      Json boots = Json::array();
      for (const auto& b : t.boots) boots.push_back({{"boot", b.boot}, {"end", b.end}, {"text", b.text}});
      Json fired = Json::array();
      for (bool f : t.fired) fired.push_back(f);
      Json row = {{"trial", t.index}, {"seed", t.seed}, {"rules", t.rules}, {"fired", fired}, {"boots", boots},
                  {"hangs", t.hangs}, {"breaks", t.breaks}};
      if (!t.breaks.empty()) {
        row["board_file"] = ReproducerJson(preset, t);
      }
      rows.push_back(std::move(row));
    }
    Json points = Json::array();
    for (const auto& [point, counts] : byPoint) {
      points.push_back({{"point", point}, {"tried", counts.tried}, {"fired", counts.fired}, {"broke", counts.broke}});
    }
    out << Json({{"board", base.name},
                 {"seed", options.seed},
                 {"trials", options.boots},
                 {"boots_per_trial", kTrialBoots},
                 {"broken", broken},
                 {"points", points},
                 {"not_drawn", notDrawn},
                 {"rows", rows}})
               .dump()
        << "\n";
    return broken ? kExitFailure : kExitOk;
  }

  out << "campaign of " << base.name << ": " << options.boots << " trials of " << kTrialBoots << " boots, seed "
      << options.seed << " (" << static_cast<unsigned>(seconds) << " s)\n\n";
  auto column = [](unsigned n) {
    auto text = std::to_string(n);
    return std::string(8 - std::min<std::size_t>(8, text.size()), ' ') + text;
  };
  out << "point                          tried   fired   broke\n";
  for (const auto& [point, counts] : byPoint) {
    std::string name = point;
    name.resize(std::max<std::size_t>(name.size(), 28), ' ');
    out << name << column(counts.tried) << column(counts.fired) << column(counts.broke) << "\n";
  }
  out << "(fired: the rule's call came in its boot; broke: its trial broke an invariant)\n";
  if (!notDrawn.empty()) {
    out << "\nnot drawn (they need parameters the campaign does not choose):";
    for (const auto& p : notDrawn) out << " " << p;
    out << "\n";
  }
  unsigned hangs = 0;
  for (const auto& t : trials) hangs += static_cast<unsigned>(t.hangs.size());
  out << "\nhangs in boots with a fault (allowed): " << hangs << "\n";
  for (const auto& t : trials) {
    for (const auto& h : t.hangs) out << "  trial " << t.index << ": " << h << "\n";
  }
  out << "\ntrials that broke an invariant: " << broken << " of " << options.boots << "\n";
  for (const auto& t : trials) {
    if (t.breaks.empty()) continue;
    out << "\ntrial " << t.index << " (seed " << t.seed << "):\n";
    for (const auto& b : t.breaks) out << "  " << b << "\n";
    out << "  reproduce with this board file:\n" << ReproducerFile(base, preset, t) << "\n";
  }
  return broken ? kExitFailure : kExitOk;
}

}  // namespace vboard::tool
