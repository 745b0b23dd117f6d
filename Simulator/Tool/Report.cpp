#include "Tool/Report.h"

#include <cstdio>

#include "Core/StatusNames.h"

namespace vboard::tool {

namespace {
std::string Seconds(std::uint64_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(us / 1'000'000),
                static_cast<unsigned long long>(us % 1'000'000));
  return buf;
}

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// How many faults the human summary shows before it points at the full list.
constexpr std::size_t kFaultsShown = 3;
}  // namespace

std::string JsonLine(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json BootJson(const BootResult& boot) {
  Json j = Json::object();
  j["boot"] = boot.boot;
  j["end"] = ToString(boot.end);
  if (boot.end == EndKind::Reset) j["reset"] = {{"type", boot.resetType}, {"requester", boot.requester}};
  if (boot.end == EndKind::Halt || boot.end == EndKind::Hang || boot.end == EndKind::WaitsForInput) j["text"] = boot.text;
  j["requester"] = boot.requester;
  j["virtual_us"] = boot.virtualUs;
  j["images"] = Json::array();
  for (const auto& image : boot.images) {
    Json i = {{"name", image.name}};
    if (image.entryStatus) {
      i["entry_status"] = *image.entryStatus;
      i["entry_status_name"] = StatusText(*image.entryStatus);
    }
    j["images"].push_back(std::move(i));
  }
  j["faults"] = Json::array();
  for (const auto& fault : boot.faults) j["faults"].push_back({{"who", fault.who}, {"what", fault.what}});
  j["esrt"] = boot.esrt ? EsrtJson(*boot.esrt) : Json(nullptr);
  j["rom_image_check"] = boot.romImageCheck;
  if (boot.application) {
    const auto& app = *boot.application;
    Json a = {{"path", app.path}, {"volume", app.volume}, {"console", app.console}};
    if (app.exitStatus) {
      a["exit_status"] = *app.exitStatus;
      a["exit_status_name"] = StatusText(*app.exitStatus);
      if (!app.exitData.empty()) a["exit_data"] = app.exitData;
    }
    j["application"] = std::move(a);
  }
  if (!boot.screens.empty()) {
    Json screens = Json::array();
    for (const auto& screen : boot.screens) {
      screens.push_back({{"display", screen.display},
                         {"shown", screen.shown},
                         {"description", screen.description},
                         {"width", screen.shown ? screen.scanOut.width : 0u},
                         {"height", screen.shown ? screen.scanOut.height : 0u}});
    }
    j["screens"] = std::move(screens);
  }
  return j;
}

Json RunJson(const std::string& board, const std::vector<BootResult>& boots) {
  Json j = {{"board", board}, {"boots", Json::array()}};
  for (const auto& boot : boots) j["boots"].push_back(BootJson(boot));
  return j;
}

std::string DescribeEnd(const BootResult& boot) {
  std::string by = boot.requester.empty() ? "" : " by " + boot.requester;
  switch (boot.end) {
    case EndKind::Handoff:
      return "handed off to the OS";
    case EndKind::Reset:
      return "reset" + (boot.resetType.empty() ? "" : " (" + boot.resetType + ")") + by;
    case EndKind::Halt:
      return "halted" + by + (boot.text.empty() ? "" : ": " + boot.text);
    case EndKind::Hang:
      return "hung" + (boot.requester.empty() ? "" : " in " + boot.requester) +
             (boot.text.empty() ? "" : ": " + boot.text);
    case EndKind::WaitsForInput:
      return "waits for input" + (boot.requester.empty() ? "" : " in " + boot.requester) +
             (boot.text.empty() ? "" : ": " + boot.text);
  }
  return "ended";
}

std::string BootSummaryText(const BootResult& boot) {
  std::string out = "== boot " + std::to_string(boot.boot) + ": " + DescribeEnd(boot) + ", after " +
                    Seconds(boot.virtualUs) + " s of virtual time\n";
  std::size_t width = 0;
  for (const auto& image : boot.images) width = std::max(width, image.name.size());
  if (boot.images.empty()) out += "   images  none\n";
  for (std::size_t i = 0; i < boot.images.size(); ++i) {
    const auto& image = boot.images[i];
    out += i == 0 ? "   images  " : "           ";
    out += Pad(image.name, width + 2);
    out += image.entryStatus ? StatusText(*image.entryStatus) : "(entry did not return)";
    out += "\n";
  }
  if (boot.application) {
    const auto& app = *boot.application;
    out += "   app     " + app.path + " on volume " + app.volume + ": " +
           (app.exitStatus ? StatusText(*app.exitStatus) : std::string("(did not return)")) +
           (app.exitData.empty() ? "" : " (" + app.exitData + ")") + "\n";
  }
  for (const auto& screen : boot.screens) {
    // The HDMI sink is named only when it shows something.
    if (screen.display == "hdmi" && !screen.shown) continue;
    out += "   screen  " + Pad(screen.display, 7) + screen.description + "\n";
  }
  if (boot.faults.empty()) {
    out += "   faults  none\n";
  } else {
    out += "   faults  " + std::to_string(boot.faults.size()) + "\n";
    for (std::size_t i = 0; i < boot.faults.size() && i < kFaultsShown; ++i) {
      out += "           " + boot.faults[i].who + ": " + boot.faults[i].what + "\n";
    }
    if (boot.faults.size() > kFaultsShown) {
      out += "           ... and " + std::to_string(boot.faults.size() - kFaultsShown) +
             " more (--json or --trace lists them all)\n";
    }
  }
  return out;
}

std::string DebugLevelName(std::uint32_t level) {
  // Most severe first: a message with several bits is named by the first.
  static const struct {
    std::uint32_t bit;
    const char* name;
  } kLevels[] = {
      {0x80000000, "ERROR"}, {0x00000002, "WARN"},     {0x00000040, "INFO"},     {0x00400000, "VERBOSE"},
      {0x00000001, "INIT"},  {0x00000004, "LOAD"},     {0x00000008, "FS"},       {0x00000010, "POOL"},
      {0x00000020, "PAGE"},  {0x00000080, "DISPATCH"}, {0x00000100, "VARIABLE"}, {0x00000400, "BM"},
      {0x00001000, "BLKIO"}, {0x00004000, "NET"},      {0x00010000, "UNDI"},     {0x00020000, "LOADFILE"},
      {0x00080000, "EVENT"}, {0x00100000, "GCD"},      {0x00200000, "CACHE"},
  };
  for (const auto& entry : kLevels) {
    if (level & entry.bit) return entry.name;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", level);
  return buf;
}

std::string DebugLogLine(const DebugLine& line) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "[%5llu.%06llu]", static_cast<unsigned long long>(line.t_us / 1'000'000),
                static_cast<unsigned long long>(line.t_us % 1'000'000));
  return std::string(stamp) + " boot " + std::to_string(line.boot) + " " + (line.image.empty() ? "-" : line.image) +
         " " + Pad(DebugLevelName(line.level), 5) + " " + line.text;
}

}  // namespace vboard::tool
