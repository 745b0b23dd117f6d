// The trace as a timeline: Chrome trace-event JSON ({"traceEvents": [...]}),
// which Perfetto (ui.perfetto.dev) and chrome://tracing open.
//
// One process, the board; one track (thread) per image and per device
// source (mailbox, spi, i2c, security-engine, ...), plus "boots" and
// "phases". Boots, phases and image entry points are slices; a mailbox
// command is a slice over the time the mailbox was busy with it, so the
// firmware's busy wait on it shows; a Stall is a slice on its image's track;
// everything else is an instant event on its track with the event's fields
// as args. The virtual clock restarts at every boot; on the timeline each
// boot starts a millisecond after the last one ended.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "Core/Trace.h"

namespace vboard {

class ChromeTraceWriter {
 public:
  // `title`: the process name shown (the board's name).
  ChromeTraceWriter(std::ostream& out, std::string title);
  // Take one event (a Trace observer calls this).
  void Add(const TraceEvent& event);
  // Close what is open and end the JSON; nothing is added afterwards.
  void Finish();

  // Sources whose events belong on a device's track; the others are the
  // platform's services, whose events go on the calling image's track.
  static bool IsPlatformSource(const std::string& src);

 private:
  void Write(Json entry);
  unsigned Track(const std::string& name);
  double Ts(std::uint64_t tUs) const { return static_cast<double>(base_ + tUs); }
  void Slice(unsigned track, const std::string& name, std::uint64_t from, std::uint64_t to, Json args);
  void Instant(unsigned track, const std::string& name, std::uint64_t at, Json args);
  void EndPhase(std::uint64_t at);

  std::ostream& out_;
  std::string title_;
  bool first_ = true;
  bool finished_ = false;
  std::map<std::string, unsigned> tracks_;
  std::set<std::string> images_;  // names of loaded images (their tracks)
  unsigned boot_ = 0;
  std::uint64_t base_ = 0;      // timeline time of this boot's power-on
  std::uint64_t lastUs_ = 0;    // latest time seen in this boot
  std::string phase_;           // the phase in progress
  std::uint64_t phaseFrom_ = 0;
  std::map<std::string, std::uint64_t> entryFrom_;  // images whose entry point runs
};

}  // namespace vboard
