#include "Core/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Core/TraceEvents.h"

// Debug and sanitizer builds check every event against its declaration; the
// release build records events unchecked.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VBOARD_TRACE_ASAN 1
#endif
#endif
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(VBOARD_TRACE_ASAN)
#define VBOARD_TRACE_CHECKED 1
#else
#define VBOARD_TRACE_CHECKED 0
#endif

namespace vboard {

Json TraceEvent::ToJson() const {
  Json j = Json::object();
  j["t_us"] = t_us;
  j["boot"] = boot;
  j["src"] = src;
  j["ev"] = ev;
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) j[it.key()] = it.value();
  }
  return j;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

namespace {

// An event its declaration does not allow is a fault in the simulator, not
// in the firmware: stop at once, naming the event and the field. Emit runs
// inside the firmware's calls into platform services, where nothing may
// unwind, so this aborts rather than throws.
void CheckDeclared(const TraceEvent& event) {
  std::string problem = CheckTraceEvent(event.src, event.ev, event.fields);
  if (problem.empty()) return;
  std::fprintf(stderr, "vboard: trace %s (trace events are declared in Simulator/Core/TraceEvents.cpp)\n",
               problem.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

bool Trace::ChecksEvents() { return VBOARD_TRACE_CHECKED; }

void Trace::OpenFile(const std::string& path) {
  file_ = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
  if (!*file_) throw std::runtime_error("cannot write trace file '" + path + "'");
  stream_ = file_.get();
}

void Trace::OpenStream(std::ostream& out) {
  file_.reset();
  stream_ = &out;
}

void Trace::CloseFile() {
  if (stream_) stream_->flush();
  stream_ = nullptr;
  file_.reset();
}

const TraceEvent& Trace::Emit(std::string_view src, std::string_view ev, Json fields) {
  TraceEvent event;
  event.t_us = time_ ? time_() : 0;
  event.boot = boot_;
  event.src = std::string(src);
  event.ev = std::string(ev);
  event.fields = fields.is_null() ? Json::object() : std::move(fields);
  if constexpr (VBOARD_TRACE_CHECKED) CheckDeclared(event);
  // Text fields come from firmware (debug lines, names) and need not be
  // UTF-8; invalid bytes become U+FFFD rather than an exception in a service.
  if (stream_) *stream_ << event.ToJson().dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  for (auto& observer : observers_) observer(event);
  if (keep_ && events_.size() < keepLimit_) {
    events_.push_back(std::move(event));
    return events_.back();
  }
  if (keep_ && dropped_++ == 0) {
    std::fprintf(stderr, "vboard: the trace keeps only its first %zu events in memory; later ones are not kept\n",
                 keepLimit_);
  }
  scratch_ = std::move(event);
  return scratch_;
}

std::vector<const TraceEvent*> Trace::Find(std::string_view src, std::string_view ev) const {
  std::vector<const TraceEvent*> out;
  for (const auto& e : events_) {
    if (e.src == src && (ev.empty() || e.ev == ev)) out.push_back(&e);
  }
  return out;
}

}  // namespace vboard
