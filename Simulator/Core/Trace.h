// One trace for everything that happens on the board: every event carries the
// virtual time, the boot number, its source and its kind, then its own fields.
// Events are kept in memory (tests assert on them; up to a limit) and
// optionally streamed as JSON Lines. A call site whose fields cost something
// to build asks Wants() first: with nothing kept, streamed or observed, the
// event is not built at all.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

using Json = nlohmann::ordered_json;

struct TraceEvent {
  std::uint64_t t_us = 0;
  unsigned boot = 0;
  std::string src;
  std::string ev;
  Json fields;  // object

  Json ToJson() const;
  // Field access helpers for tests.
  bool Has(std::string_view key) const { return fields.contains(std::string(key)); }
  std::uint64_t U(std::string_view key) const { return fields.at(std::string(key)).get<std::uint64_t>(); }
  std::string S(std::string_view key) const { return fields.at(std::string(key)).get<std::string>(); }
};

std::string HexBytes(std::span<const std::uint8_t> bytes);

class Trace {
 public:
  using TimeSource = std::function<std::uint64_t()>;

  void SetTimeSource(TimeSource source) { time_ = std::move(source); }
  void SetBoot(unsigned boot) { boot_ = boot; }
  unsigned Boot() const { return boot_; }

  // Stream every event to a JSON Lines file as it is recorded.
  void OpenFile(const std::string& path);
  // Stream to an output the caller owns (standard output for `--trace -`).
  void OpenStream(std::ostream& out);
  void CloseFile();

  // Record an event. `fields` must be an object (or null). Every event is
  // declared in TraceEvents.cpp; debug builds abort on one that is not, or
  // whose fields do not match its declaration.
  const TraceEvent& Emit(std::string_view src, std::string_view ev, Json fields = Json::object());

  // Whether an event recorded now reaches anyone: it is kept in memory (there
  // is room left), streamed to a file or seen by an observer.
  bool Wants() const { return (keep_ && events_.size() < keepLimit_) || stream_ || !observers_.empty(); }

  // Whether this build checks events against their declarations.
  static bool ChecksEvents();

  const std::vector<TraceEvent>& Events() const { return events_; }
  void Clear() { events_.clear(); }

  // Convenience queries.
  std::vector<const TraceEvent*> Find(std::string_view src, std::string_view ev = {}) const;
  std::size_t Count(std::string_view src, std::string_view ev = {}) const { return Find(src, ev).size(); }

  // Observers see every event as it is recorded (the console printer, tests).
  using Observer = std::function<void(const TraceEvent&)>;
  void AddObserver(Observer observer) { observers_.push_back(std::move(observer)); }

  // Keep events in memory (default) or only stream them.
  void SetKeepInMemory(bool keep) { keep_ = keep; }
  // At most this many events are kept in memory; later ones are still
  // streamed and observed, and a note on stderr says once that events are
  // dropped. With no stream and no observer, Wants() turns false at the
  // limit, so call sites that ask it build nothing more; Dropped() counts the
  // events recorded past the limit all the same.
  static constexpr std::size_t kDefaultKeepLimit = std::size_t{1} << 20;
  void SetKeepLimit(std::size_t limit) { keepLimit_ = limit; }
  std::size_t Dropped() const { return dropped_; }

 private:
  TimeSource time_;
  unsigned boot_ = 0;
  bool keep_ = true;
  std::size_t keepLimit_ = kDefaultKeepLimit;
  std::size_t dropped_ = 0;
  std::vector<TraceEvent> events_;
  std::unique_ptr<std::ofstream> file_;
  std::ostream* stream_ = nullptr;  // file_, or an output the caller owns
  std::vector<Observer> observers_;
  TraceEvent scratch_;
};

}  // namespace vboard
