// The declared trace events: the table is sound, the trace refuses what it
// does not declare, and docs/trace.md lists exactly what it declares.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "Core/Trace.h"
#include "Core/TraceEvents.h"

namespace vboard {
namespace {

TEST(TraceEvents, EveryRowIsUniqueTypedAndExplained) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& row : TraceEventTable()) {
    SCOPED_TRACE(std::string(row.src) + "/" + std::string(row.ev));
    EXPECT_FALSE(row.src.empty());
    EXPECT_FALSE(row.ev.empty());
    EXPECT_TRUE(seen.insert({row.src, row.ev}).second) << "declared twice";
    EXPECT_FALSE(row.meaning.empty());
    EXPECT_EQ(row.meaning.find('|'), std::string_view::npos) << "breaks the markdown table";
    EXPECT_EQ(FindTraceEvent(row.src, row.ev), &row);
    std::set<std::string_view> names;
    for (const auto& field : row.fields) {
      SCOPED_TRACE(std::string(field.name));
      EXPECT_FALSE(field.name.empty());
      EXPECT_TRUE(names.insert(field.name).second) << "field declared twice";
      EXPECT_NE(field.types & kTraceTypeBits, 0u) << "field has no type";
      EXPECT_EQ(field.types & ~(kTraceTypeBits | kTraceOptional), 0u);
      EXPECT_EQ(field.note.find('|'), std::string_view::npos) << "breaks the markdown table";
    }
  }
  EXPECT_EQ(FindTraceEvent("loader", "nothing"), nullptr);
  EXPECT_EQ(FindTraceEvent("", ""), nullptr);
}

TEST(TraceEvents, CheckNamesWhatDoesNotMatchTheDeclaration) {
  using J = Json;
  struct Case {
    const char* src;
    const char* ev;
    J fields;
    const char* problem;  // a part of the message; empty: the event matches
  } cases[] = {
      {"loader", "entry", {{"image", "A"}, {"status", 0}}, ""},
      {"event", "create", {{"id", 1}, {"type", 0x200}, {"tpl", 8}, {"owner", "A"}}, ""},
      {"event", "create", {{"id", 1}, {"type", 0x200}, {"tpl", 8}, {"owner", "A"}, {"group", "G"}}, ""},
      {"config-table", "install", {{"guid", "G"}, {"entries", 1u}, {"table", "0x7f00"}}, ""},
      {"config-table", "install", {{"guid", "G"}, {"entries", 1u}, {"table", 0x1000u}}, ""},
      {"variable", "get",
       {{"name", "X"}, {"guid", nullptr}, {"attributes", 0}, {"size", 0}, {"status", 2}, {"who", "A"}}, ""},
      {"runtime", "set-time",
       {{"year", 2024}, {"month", 1}, {"day", 1}, {"hour", 0}, {"minute", 0}, {"second", 0}, {"time_zone", -60}}, ""},
      {"platform", "exit-boot-services", J::object(), ""},
      {"loader", "started", {{"image", "A"}}, "event loader/started is not declared"},
      {"looder", "entry", {{"image", "A"}, {"status", 0}}, "event looder/entry is not declared"},
      {"loader", "entry", {{"image", "A"}, {"status", 0}, {"extra", 1}}, "loader/entry: field 'extra' is not declared"},
      {"loader", "entry", {{"image", "A"}, {"status", "0"}},
       "loader/entry: field 'status' is a string (\"0\"), declared unsigned"},
      {"loader", "entry", {{"image", "A"}, {"status", -1}}, "field 'status' is a number (-1), declared unsigned"},
      {"loader", "entry", {{"image", "A"}, {"status", 1.5}}, "field 'status' is a number (1.5), declared unsigned"},
      {"loader", "entry", {{"image", 7}, {"status", 0}}, "field 'image' is a number (7), declared string"},
      {"volume", "create", {{"volume", "v"}, {"path", "\\a"}, {"directory", 1}, {"who", "A"}},
       "field 'directory' is a number (1), declared bool"},
      {"variable", "get", {{"name", "X"}, {"guid", 5}, {"attributes", 0}, {"size", 0}, {"status", 2}, {"who", "A"}},
       "declared string or null"},
      {"loader", "entry", {{"image", "A"}}, "loader/entry: field 'status' is missing"},
      {"loader", "entry", J::array({1, 2}), "loader/entry: its fields are not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.src) + "/" + c.ev + " " + c.fields.dump());
    std::string problem = CheckTraceEvent(c.src, c.ev, c.fields);
    if (*c.problem == 0) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(TraceEventsDeathTest, TraceAbortsOnAnEventItDoesNotDeclare) {
  if (!Trace::ChecksEvents()) GTEST_SKIP() << "this build records events unchecked";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Trace trace;
  EXPECT_DEATH(trace.Emit("loader", "started", {{"image", "A"}}), "trace event loader/started is not declared");
  EXPECT_DEATH(trace.Emit("loader", "entry", {{"image", "A"}, {"status", 0}, {"extra", true}}),
               "loader/entry: field 'extra' is not declared");
  EXPECT_DEATH(trace.Emit("loader", "entry", {{"image", "A"}, {"status", "bad"}}),
               "loader/entry: field 'status' is a string");
  trace.Emit("loader", "entry", {{"image", "A"}, {"status", 0}});
  EXPECT_EQ(trace.Count("loader", "entry"), 1u);
}

// The text between the markers in docs/trace.md.
std::string DocumentedList() {
  auto path = std::filesystem::path(VBOARD_SOURCE_DIR) / "docs" / "trace.md";
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const std::string begin = "<!-- trace-events: begin -->\n";
  const std::string end = "<!-- trace-events: end -->";
  auto from = doc.find(begin);
  auto to = doc.find(end);
  EXPECT_NE(from, std::string::npos) << "no begin marker in " << path;
  EXPECT_NE(to, std::string::npos) << "no end marker in " << path;
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  return doc.substr(from + begin.size(), to - from - begin.size());
}

TEST(TraceEvents, DocumentationListsTheDeclaredEvents) {
  EXPECT_EQ(DocumentedList(), TraceEventsMarkdown())
      << "docs/trace.md is out of date: put the output of `vboard trace-events` between its markers";
}

}  // namespace
}  // namespace vboard
