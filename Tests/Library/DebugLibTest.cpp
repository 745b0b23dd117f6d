// The debug library inside an image on the simulated platform: messages
// reach the debug console with their levels, a level outside the mask is
// dropped, a message longer than the buffer is cut off, and a failing
// assertion reports file, line and expression and halts the boot.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/DebugConsole.h"
#include "Core/ImageLoader.h"
#include "Support/TestPlatform.h"

namespace {

using testing::MatchesRegex;

TEST(DebugLib, ImagePrintsAtBothLevelsThenHaltsOnItsAssertion) {
  vboard::test::TestPlatform platform;
  auto& image = platform->Images().Load("DebugProbe", vboard::ImageKind::DxeDriver);

  vboard::BootEnded end;
  try {
    platform->Images().Start(image);
    FAIL() << "the assertion did not stop the image";
  } catch (const vboard::BootEnded& e) {
    end = e;
  }

  std::vector<std::pair<std::uint32_t, std::string>> lines;
  for (const auto& line : platform->Debug().Lines()) {
    EXPECT_EQ(line.image, "DebugProbe");
    lines.emplace_back(line.level, line.text);
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::make_pair(vboard::kDebugInfo, std::string("DebugProbe info text -7 0xBEEF")));
  EXPECT_EQ(lines[1], std::make_pair(vboard::kDebugError, std::string("DebugProbe error Device Error")));
  // 600 characters and a newline, cut to the 511 that fit the 512-byte buffer.
  EXPECT_EQ(lines[2], std::make_pair(vboard::kDebugInfo, std::string(511, 'L')));
  EXPECT_EQ(lines[3].first, vboard::kDebugError);
  EXPECT_THAT(lines[3].second, MatchesRegex("ASSERT DebugProbe\\.cpp\\([1-9][0-9]*\\): Count == 3"));

  EXPECT_EQ(end.kind, vboard::EndKind::Halt);
  EXPECT_EQ(end.text, lines[3].second);
  EXPECT_EQ(end.requester, "DebugProbe");
}

}  // namespace
