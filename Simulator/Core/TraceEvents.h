// The declared trace events: every source/event pair the board can record,
// the fields each carries with their JSON types, and what the event means.
// The trace checks every event against this table in debug builds, and the
// event list of docs/trace.md is printed from it (`vboard trace-events`).
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

// A field's type, as bits: a field may take more than one (a table named by
// a number or by a text), and may be left out of some events of its kind.
enum TraceFieldType : unsigned {
  kTraceUnsigned = 1u << 0,  // a JSON number >= 0 (addresses, sizes, statuses)
  kTraceSigned = 1u << 1,    // a JSON integer that may be negative
  kTraceString = 1u << 2,
  kTraceBool = 1u << 3,
  kTraceArray = 1u << 4,
  kTraceObject = 1u << 5,
  kTraceNull = 1u << 6,      // JSON null
  kTraceOptional = 1u << 7,  // not a type: the field may be absent
};
constexpr unsigned kTraceTypeBits = kTraceOptional - 1;

struct TraceFieldSpec {
  std::string_view name;
  unsigned types = 0;          // TraceFieldType bits
  std::string_view note = {};  // values or when it is there, for the docs
};

struct TraceEventSpec {
  std::string_view src;
  std::string_view ev;
  std::vector<TraceFieldSpec> fields;
  std::string_view meaning;  // one line: what happened on the board
};

// Every declared event, grouped by source.
std::span<const TraceEventSpec> TraceEventTable();

// The row of src/ev, or null when the event is not declared.
const TraceEventSpec* FindTraceEvent(std::string_view src, std::string_view ev);

// Why an event does not match its row (undeclared event or field, a field of
// another type, a field missing that is always there); empty when it does.
std::string CheckTraceEvent(std::string_view src, std::string_view ev, const nlohmann::ordered_json& fields);

// "unsigned", "string or null", ...: the words the docs use for a type.
std::string TraceTypeText(unsigned types);

// The event list of docs/trace.md, as markdown.
std::string TraceEventsMarkdown();

}  // namespace vboard
