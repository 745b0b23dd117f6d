/*
 * Turns trace events into Chrome trace-event JSON as they arrive, writing each entry to the stream
 * at once. The constructor opens the JSON array, Add picks a track and draws the event as a slice
 * or an instant, and Finish closes the array; without Finish the output is not complete JSON.
 * Slice and Instant add base_ to times that are relative to the current boot, which puts the boots
 * one after another. Add remembers the open phase and the images still running between calls, so
 * events have to arrive in the order they were recorded.
 */
#include "Core/TraceChrome.h"

#include <cstdio>

namespace vboard {

namespace {
constexpr int kPid = 1;
// Gap on the timeline between one boot's end and the next power-on.
constexpr std::uint64_t kBootGapUs = 1000;
// Longest instant name; the full text stays in its args.
constexpr std::size_t kNameLimit = 96;

std::string HexName(const Json& value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value.get<std::uint64_t>()));
  return buf;
}

// 96 bytes pass unchanged; 100 become 93 plus three dots. A cut inside a UTF-8 character is
// tolerated because Write dumps with the replace handler.
std::string Shortened(std::string text) {
  if (text.size() > kNameLimit) text = text.substr(0, kNameLimit - 3) + "...";
  return text;
}

// Gives an empty string for a missing or non-string field, so Add can try several names in turn.
std::string Field(const TraceEvent& e, const char* key) {
  auto it = e.fields.find(key);
  return it != e.fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

ChromeTraceWriter::ChromeTraceWriter(std::ostream& out, std::string title) : out_(out), title_(std::move(title)) {
  out_ << "{\"traceEvents\":[\n";
  Write({{"ph", "M"}, {"name", "process_name"}, {"pid", kPid}, {"tid", 0}, {"ts", 0}, {"args", {{"name", title_}}}});
  Track("boots");
  Track("phases");
}

bool ChromeTraceWriter::IsPlatformSource(const std::string& src) {
  static const std::set<std::string> kPlatform = {"platform", "loader",   "debug",  "cpu",     "pei",
                                                  "memory",   "event",    "protocol", "config-table", "pcd",
                                                  "console",  "variable", "runtime", "reset",  "fault", "bus"};
  return kPlatform.count(src) != 0;
}

// The comma goes before each entry but the first, since JSON allows none after the last.
void ChromeTraceWriter::Write(Json entry) {
  if (finished_) return;
  out_ << (first_ ? "" : ",\n") << entry.dump(-1, ' ', false, Json::error_handler_t::replace);
  first_ = false;
}

// Track numbers start at 1, as tid 0 carries the process metadata, and grow in order of first use,
// which is also the sort index.
unsigned ChromeTraceWriter::Track(const std::string& name) {
  auto found = tracks_.find(name);
  if (found != tracks_.end()) return found->second;
  unsigned tid = static_cast<unsigned>(tracks_.size()) + 1;
  tracks_[name] = tid;
  Write({{"ph", "M"}, {"name", "thread_name"}, {"pid", kPid}, {"tid", tid}, {"ts", 0}, {"args", {{"name", name}}}});
  Write({{"ph", "M"}, {"name", "thread_sort_index"}, {"pid", kPid}, {"tid", tid}, {"ts", 0}, {"args", {{"sort_index", tid}}}});
  return tid;
}

void ChromeTraceWriter::Slice(unsigned track, const std::string& name, std::uint64_t from, std::uint64_t to, Json args) {
  Write({{"ph", "X"},
         {"name", name},
         {"pid", kPid},
         {"tid", track},
         {"ts", Ts(from)},
         {"dur", static_cast<double>(to >= from ? to - from : 0)},
         {"args", std::move(args)}});
}

void ChromeTraceWriter::Instant(unsigned track, const std::string& name, std::uint64_t at, Json args) {
  Write({{"ph", "i"}, {"s", "t"}, {"name", name}, {"pid", kPid}, {"tid", track}, {"ts", Ts(at)}, {"args", std::move(args)}});
}

void ChromeTraceWriter::EndPhase(std::uint64_t at) {
  if (!phase_.empty()) Slice(Track("phases"), phase_, phaseFrom_, at, {{"boot", boot_}});
  phase_.clear();
}

void ChromeTraceWriter::Add(const TraceEvent& e) {
  if (finished_) return;
  if (e.boot != boot_) {
    // A new power-on: it starts after the last one on the timeline.
    if (boot_ != 0) base_ += lastUs_ + kBootGapUs;
    // If the first boot's latest time was 5000, base_ is now 6000 and time 20 of the second is
    // drawn at 6020. base_ had to move before lastUs_ is cleared.
    boot_ = e.boot;
    lastUs_ = 0;
    phase_.clear();
    entryFrom_.clear();
  }
  lastUs_ = std::max(lastUs_, e.t_us);
  const std::string& src = e.src;
  const std::string& ev = e.ev;

  if (src == "platform" && ev == "phase") {
    EndPhase(e.t_us);
    std::string phase = Field(e, "phase");
    if (phase != "ended") {
      phase_ = phase;
      phaseFrom_ = e.t_us;
    }
    return;
  }
  if (src == "board" && ev == "boot-end") {
    std::uint64_t end = e.fields.value("virtual_us", e.t_us);
    EndPhase(end);
    for (const auto& [image, from] : entryFrom_) {
      Slice(Track("image " + image), "entry " + image + " (did not return)", from, end, {{"boot", boot_}});
    }
    entryFrom_.clear();
    std::string how = Field(e, "end");
    Slice(Track("boots"), "boot " + std::to_string(boot_) + ": " + how, 0, end, e.fields);
    if (how != "handoff") Instant(Track("boots"), how + ": " + Shortened(Field(e, "text")), end, e.fields);
    lastUs_ = std::max(lastUs_, end);
    return;
  }
  if (src == "loader" && (ev == "load" || ev == "entry")) {
    std::string image = Field(e, "image");
    images_.insert(image);
    unsigned track = Track("image " + image);
    if (ev == "load") {
      // The entry event comes when the entry point has returned, so the load time serves as the
      // start of its slice.
      entryFrom_[image] = e.t_us;
      Instant(track, "load " + image, e.t_us, e.fields);
    } else {
      auto from = entryFrom_.find(image);
      Slice(track, "entry " + image, from != entryFrom_.end() ? from->second : e.t_us, e.t_us, e.fields);
      if (from != entryFrom_.end()) entryFrom_.erase(from);
    }
    return;
  }

  // Whose track: a device's for device sources, the calling image's for the
  // platform's services.
  unsigned track = 0;
  if (IsPlatformSource(src)) {
    std::string who = Field(e, "who");
    if (who.empty()) who = Field(e, "image");
    if (who.empty()) who = Field(e, "owner");
    // An image counts once a loader event has named it; other callers share the platform track, so
    // an unknown name creates no track of its own.
    track = images_.count(who) ? Track("image " + who) : Track("platform");
  } else if (src == "i2c" && e.fields.contains("bus") && e.fields["bus"].is_number()) {
    track = Track("i2c bus " + std::to_string(e.fields["bus"].get<std::uint64_t>()));
  } else {
    track = Track(src);
  }

  if (src == "platform" && ev == "stall") {
    std::uint64_t us = e.fields.value("us", std::uint64_t{0});
    Slice(track, "Stall " + std::to_string(us) + " us", e.t_us, e.t_us + us, e.fields);
    // The stall runs past its own event time, so lastUs_ must cover its end or the next boot could
    // overlap it.
    lastUs_ = std::max(lastUs_, e.t_us + us);
    return;
  }
  if (src == "mailbox" && ev == "command") {
    std::string name = "command " + HexName(e.fields["cmd"]) + " sub " + HexName(e.fields["sub"]);
    std::uint64_t busy = e.fields.value("busy_us", std::uint64_t{0});
    // The event marks completion, so the slice reaches back: completed at 500 with busy_us 120, it
    // runs from 380 to 500. A busy time longer than the boot so far starts at 0.
    Slice(track, name, e.t_us >= busy ? e.t_us - busy : 0, e.t_us, e.fields);
    return;
  }
  std::string name = src + " " + ev;
  if (src == "debug") name = Shortened(Field(e, "text"));
  else if (src == "spi" && e.fields.contains("offset") && e.fields.contains("length")) {
    name = "spi " + ev + " " + HexName(e.fields["offset"]) + "+" + HexName(e.fields["length"]);
  } else if (src == "console" && ev == "line") {
    name = "console: " + Shortened(Field(e, "text"));
  } else if (src == "fault") {
    name = "fault: " + Shortened(Field(e, "what"));
  }
  Instant(track, name, e.t_us, e.fields);
}

void ChromeTraceWriter::Finish() {
  if (finished_) return;
  // The phase has to end before finished_ is set, because Write drops entries after that.
  EndPhase(lastUs_);
  Write({{"ph", "M"}, {"name", "process_sort_index"}, {"pid", kPid}, {"tid", 0}, {"ts", 0}, {"args", {{"sort_index", 1}}}});
  finished_ = true;
  out_ << "\n],\"displayTimeUnit\":\"ms\",\"otherData\":{\"clock\":\"virtual\",\"board\":"
       << Json(title_).dump(-1, ' ', false, Json::error_handler_t::replace) << "}}\n";
  out_.flush();
}

}  // namespace vboard
