// --trace-format chrome: the trace as Chrome trace-event JSON, read back with
// a JSON parser the way a trace viewer reads it.
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <sstream>

#include "ToolRig.h"

namespace vboard::tooltest {
namespace {

using Json = nlohmann::json;
using ChromeTrace = ToolRig;

// Owns the parsed events; the pointers that On returns point into this object, so it must outlive
// them and its events must not change meanwhile.
struct Timeline {
  Json events;
  std::map<unsigned, std::string> tracks;  // tid -> name
  // Selects by track name rather than tid, in file order. An event whose tid was never named is
  // left out, and tids that share a name are merged.
  std::vector<const Json*> On(const std::string& track, const std::string& ph) const {
    std::vector<const Json*> out;
    for (const auto& e : events) {
      auto it = tracks.find(e["tid"].get<unsigned>());
      if (e["ph"] == ph && it != tracks.end() && it->second == track) out.push_back(&e);
    }
    return out;
  }
};

Timeline Load(const std::string& text) {
  Timeline t;
  Json doc = Json::parse(text);
  EXPECT_TRUE(doc.is_object());
  t.events = doc.at("traceEvents");
  // A full pass before any lookup, so a track's name may come after the events on it. If a tid is
  // named twice, the later name wins.
  for (const auto& e : t.events) {
    if (e["ph"] == "M" && e["name"] == "thread_name") t.tracks[e["tid"].get<unsigned>()] = e["args"]["name"];
  }
  return t;
}

// The fields a trace viewer needs, on every event.
void CheckFields(const Timeline& t) {
  // The trace-event phases accepted here: X is a complete slice with a duration, i an instant, M
  // metadata such as track names.
  std::set<std::string> phases = {"X", "i", "M"};
  for (const auto& e : t.events) {
    SCOPED_TRACE(e.dump());
    ASSERT_TRUE(e.contains("ph") && e["ph"].is_string());
    EXPECT_TRUE(phases.count(e["ph"]));
    ASSERT_TRUE(e.contains("name") && e["name"].is_string());
    ASSERT_TRUE(e.contains("pid") && e["pid"].is_number_integer());
    ASSERT_TRUE(e.contains("tid") && e["tid"].is_number_integer());
    ASSERT_TRUE(e.contains("ts") && e["ts"].is_number());
    EXPECT_GE(e["ts"].get<double>(), 0);
    if (e["ph"] == "X") {
      ASSERT_TRUE(e.contains("dur") && e["dur"].is_number());
      EXPECT_GE(e["dur"].get<double>(), 0);
    }
    if (e["ph"] == "i") {
      // Scope "t" ties the instant to its own thread's track.
      EXPECT_EQ(e["s"], "t");
    }
    if (e["ph"] != "M") {
      EXPECT_TRUE(t.tracks.count(e["tid"].get<unsigned>())) << "an event on an unnamed track";
    }
  }
}

TEST_F(ChromeTrace, AnUpdateBootIsATimelineOfBootsPhasesImagesAndDevices) {
  auto run = Run("boot --preset capsule-on-esp --boots 2 --trace t.json --trace-format chrome -q");
  ASSERT_EQ(run.status, 0) << run.err;
  // The same boots in the default line format, as a separate source for which images were loaded.
  auto jsonl = Run("boot --preset capsule-on-esp --boots 2 --trace - -q");
  Timeline t = Load(ReadText(In("t.json")));
  CheckFields(t);

  // Boots as slices, one after the other.
  auto boots = t.On("boots", "X");
  ASSERT_EQ(boots.size(), 2u);
  double firstEnd = (*boots[0])["ts"].get<double>() + (*boots[0])["dur"].get<double>();
  // Strictly greater: the second boot may not even start at the moment the first ends.
  EXPECT_GT((*boots[1])["ts"].get<double>(), firstEnd);
  // Phases in each boot, inside it.
  auto phases = t.On("phases", "X");
  std::set<std::string> phaseNames;
  for (const auto* p : phases) {
    phaseNames.insert((*p)["name"]);
    double at = (*p)["ts"].get<double>();
    // Only a phase's start is tested. One that starts between the two boots fails, being past
    // firstEnd but before the second boot's start.
    EXPECT_TRUE((at >= (*boots[0])["ts"].get<double>() && at <= firstEnd) || at >= (*boots[1])["ts"].get<double>())
        << p->dump();
  }
  for (const char* phase : {"power-on", "pei", "dxe", "bds", "runtime"}) EXPECT_TRUE(phaseNames.count(phase)) << phase;

  // A track per image the boots loaded, its entry point a slice.
  std::set<std::string> loaded;
  for (const auto& line : [&] {
         std::vector<Json> lines;
         std::istringstream in(jsonl.out);
         for (std::string l; std::getline(in, l);) lines.push_back(Json::parse(l));
         return lines;
       }()) {
    if (line["src"] == "loader" && line["ev"] == "load") loaded.insert(line["image"]);
  }
  // With nothing loaded, the loop below would pass without checking a thing.
  ASSERT_FALSE(loaded.empty());
  for (const auto& image : loaded) {
    SCOPED_TRACE(image);
    auto entries = t.On("image " + image, "X");
    bool entry = false;
    // One match is enough, since an image's track can also hold other slices, such as stalls.
    for (const auto* e : entries) entry |= (*e)["name"] == "entry " + image;
    EXPECT_TRUE(entry);
  }

  // Mailbox commands over the time the mailbox was busy; flash operations as events.
  auto commands = t.On("mailbox", "X");
  ASSERT_FALSE(commands.empty());
  for (const auto* c : commands) {
    // Both are compared exactly, without a tolerance.
    EXPECT_EQ((*c)["dur"].get<double>(), (*c)["args"]["busy_us"].get<double>());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ((*c)["name"].get<std::string>().rfind("command 0x", 0), 0u);
  }
  auto flash = t.On("spi", "i");
  ASSERT_FALSE(flash.empty());
  EXPECT_EQ((*flash[0])["name"].get<std::string>().rfind("spi ", 0), 0u);
  EXPECT_TRUE((*flash[0])["args"].contains("offset"));
}

TEST_F(ChromeTrace, StallsAreSlicesOnTheirImagesTrackAndStandardOutputWorks) {
  auto run = Run("boot --preset security-engine-error --boots 1 --trace - --trace-format chrome");
  ASSERT_EQ(run.status, 0) << run.err;
  // Without -q, standard output must still be one JSON document, since any extra text would make
  // the parse throw.
  Timeline t = Load(run.out);
  CheckFields(t);
  bool stall = false;
  for (const auto* s : t.On("image BoardAddonDxe", "X")) {
    if ((*s)["name"] == "Stall 3000000 us") {
      stall = true;
      // Trace times are in microseconds, so the 3000000 in the slice's name must equal its
      // duration, three seconds.
      EXPECT_EQ((*s)["dur"].get<double>(), 3000000.0);
    }
  }
  EXPECT_TRUE(stall);
  auto ends = t.On("boots", "i");
  ASSERT_EQ(ends.size(), 1u);  // the reset, marked where the boot ended
  EXPECT_EQ((*ends[0])["name"].get<std::string>().rfind("reset", 0), 0u);
  // A format name that isn't known is refused with status 2.
  EXPECT_EQ(Run("boot --trace t.json --trace-format csv").status, 2);
}

}  // namespace
}  // namespace vboard::tooltest
