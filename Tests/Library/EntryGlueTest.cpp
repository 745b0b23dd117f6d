// The entry glue the build generates from an image's declaration: the
// libraries' constructors after those of what they link, ties in the order
// the image lists them; the destructors in reverse when the entry point
// fails; a failing constructor stops the image at an assertion.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/DebugConsole.h"
#include "Core/ImageLoader.h"
#include "Support/TestPlatform.h"

namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

std::vector<std::string> Lines(vboard::Platform& platform) {
  std::vector<std::string> lines;
  for (const auto& line : platform.Debug().Lines()) lines.push_back(line.text);
  return lines;
}

TEST(EntryGlue, RunsConstructorsInDependencyOrderAndDestructorsInReverseWhenTheEntryFails) {
  struct Case {
    const char* image;
    EFI_STATUS status;
    std::vector<std::string> lines;
  } cases[] = {
      {"GlueProbe", EFI_SUCCESS, {"constructor D", "constructor A", "constructor B", "constructor C", "entry"}},
      {"GlueProbeFails",
       EFI_NOT_READY,
       {"constructor D", "constructor A", "constructor B", "constructor C", "entry fails", "destructor B",
        "destructor D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    vboard::test::TestPlatform platform;
    EXPECT_EQ(platform->Images().LoadAndStart(c.image, vboard::ImageKind::DxeDriver), c.status);
    EXPECT_EQ(Lines(*platform), c.lines);
  }
}

TEST(EntryGlue, AFailingConstructorStopsTheImageAtTheGluesAssertion) {
  vboard::test::TestPlatform platform;
  auto& image = platform->Images().Load("GlueProbeBadConstructor", vboard::ImageKind::DxeDriver);
  vboard::BootEnded end;
  try {
    platform->Images().Start(image);
    FAIL() << "the failing constructor did not stop the image";
  } catch (const vboard::BootEnded& e) {
    end = e;
  }
  EXPECT_EQ(end.kind, vboard::EndKind::Halt);
  EXPECT_THAT(end.text, MatchesRegex("ASSERT GlueProbeBadConstructorEntryGlue\\.cpp\\([1-9][0-9]*\\): "
                                     "!EFI_ERROR \\(Status\\)"));
  // Neither the libraries after it nor the entry point ran.
  auto lines = Lines(*platform);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              ElementsAre("constructor A", "constructor Bad"));
  for (const auto& line : lines) {
    EXPECT_NE(line, "constructor D");
    EXPECT_NE(line, "entry");
  }
}

}  // namespace
