// The trace's memory: whether anyone reads an event, and the bound on what is
// kept (later events still reach observers and are counted as dropped).
#include <gtest/gtest.h>

#include "Core/Trace.h"

namespace vboard {
namespace {

TEST(Trace, WantsEventsOnlyWhileSomethingReadsThem) {
  Trace trace;
  EXPECT_TRUE(trace.Wants()) << "kept in memory by default";
  trace.SetKeepInMemory(false);
  EXPECT_FALSE(trace.Wants());
  trace.Emit("event", "close", {{"id", 1}});
  EXPECT_TRUE(trace.Events().empty());
  std::size_t seen = 0;
  trace.AddObserver([&](const TraceEvent&) { ++seen; });
  EXPECT_TRUE(trace.Wants());
  trace.Emit("event", "close", {{"id", 2}});
  EXPECT_EQ(seen, 1u);
  EXPECT_TRUE(trace.Events().empty());
}

TEST(Trace, KeepsAtMostItsLimitAndSaysOnceThatItDrops) {
  Trace trace;
  trace.SetKeepLimit(2);
  std::vector<std::uint64_t> observed;
  trace.AddObserver([&](const TraceEvent& e) { observed.push_back(e.U("id")); });
  testing::internal::CaptureStderr();
  for (std::uint64_t id = 1; id <= 4; ++id) trace.Emit("event", "close", {{"id", id}});
  std::string note = testing::internal::GetCapturedStderr();
  ASSERT_EQ(trace.Events().size(), 2u);
  EXPECT_EQ(trace.Events()[1].U("id"), 2u);
  EXPECT_EQ(trace.Dropped(), 2u);
  EXPECT_EQ(observed, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_NE(note.find("keeps only its first 2 events"), std::string::npos) << note;
  EXPECT_EQ(note.find("keeps", note.find("keeps") + 1), std::string::npos) << "said once: " << note;
}

}  // namespace
}  // namespace vboard
