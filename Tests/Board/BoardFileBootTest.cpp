// Boots of board files that change the platform under the firmware: the RAM
// size, where the security engine's status page is, and keys a person
// presses late or never.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>

#include <filesystem>
#include <string>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Core/ImageLoader.h"
#include "Core/Platform.h"
#include "Devices/SecurityEngine.h"

namespace vboard {
namespace {

BoardConfig FromText(const std::string& text) { return ParseBoardFile(text, "board.json"); }

bool Built(const BoardConfig& config) {
  for (const auto& name : config.dxeImages) {
    if (!std::filesystem::exists(ImageLoader::PathOf(name, config.imageDirectory))) return false;
  }
  return true;
}

std::uint32_t ShadowStatusSeen(Board& board) {
  board.PowerOn();
  auto& p = *board.LastPlatform();
  auto page = p.Pcd().Get(PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE)->value;
  EXPECT_TRUE(p.Memory().IsRam(page, SECURITY_ENGINE_STATUS_PAGE_SIZE)) << std::hex << page;
  return p.Memory().Load<std::uint32_t>(page + SECURITY_ENGINE_STATUS_OFFSET);
}

// Every RAM size a board file may give boots to the OS, with the status page
// in RAM; the security engine's error is seen wherever the page is. RAM that
// cannot hold the firmware's fixed areas is refused.
TEST(BoardFileBoot, EveryRamSizeBootsWithTheStatusPageInRam) {
  for (unsigned mb : {16u, 32u}) {
    SCOPED_TRACE(mb);
    try {
      FromText(R"({"platform": {"ram_mb": )" + std::to_string(mb) + "}}");
      ADD_FAILURE() << "accepted";
    } catch (const BoardFileError& e) {
      EXPECT_EQ(e.Key(), "platform.ram_mb");
    }
  }
  for (unsigned mb : {64u, 128u, 512u, 1024u, 2048u}) {
    SCOPED_TRACE(mb);
    auto config = FromText(R"({"platform": {"ram_mb": )" + std::to_string(mb) + "}}");
    if (!Built(config)) GTEST_SKIP() << "the firmware images are not built";
    Board board(config);
    if (kHost32 && mb == 2048) {
      // Two views of 2 GiB do not fit a 32-bit process: the power-on is an
      // error, not a boot.
      EXPECT_THROW(board.Run(1), std::invalid_argument);
      continue;
    }
    auto boots = board.Run(1);
    ASSERT_EQ(boots.size(), 1u);
    EXPECT_EQ(boots[0].end, EndKind::Handoff) << boots[0].text;
    EXPECT_TRUE(boots[0].faults.empty()) << boots[0].faults[0].what;
    EXPECT_EQ(ShadowStatusSeen(board), 0u);
  }
}

TEST(BoardFileBoot, SecurityEngineErrorFollowsTheMovedPage) {
  struct Case {
    const char* file;
    PhysAddr page;
  };
  const Case cases[] = {
      {R"({"base": "security-engine-error", "pcd": {"41": "0x1FFF0000"}})", 0x1FFF0000},
      {R"({"base": "security-engine-error", "platform": {"ram_mb": 64}})", SECURITY_ENGINE_STATUS_PAGE_LOW},
      {R"({"base": "security-engine-error", "platform": {"ram_mb": 64}, "pcd": {"41": "0x1000000"}})", 0x1000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto config = FromText(c.file);
    EXPECT_EQ(SecurityEngineStatusPage(config), c.page);
    if (!Built(config)) GTEST_SKIP() << "the firmware images are not built";
    Board board(config);
    auto boot = board.Boot();
    EXPECT_EQ(boot.end, EndKind::Reset);
    EXPECT_NE(boot.console.find("Security engine initialization failed."), std::string::npos) << boot.console;
    EXPECT_NE(boot.console.find("Error Code = 0x10000005"), std::string::npos);
    EXPECT_EQ(ShadowStatusSeen(board), 0x10000005u);
  }
}

TEST(BoardFileBoot, AStatusPageOutsideRamOrOverAFixedAreaIsRefused) {
  const std::string bounce = std::to_string(SPI_BOUNCE_BUFFER);
  const std::string cases[][2] = {
      {R"({"pcd": {"41": "0x40000000"}})", "must lie in RAM"},
      {R"({"platform": {"ram_mb": 64}, "pcd": {"41": "0x8000000"}})", "must lie in RAM"},
      {R"({"pcd": {"41": "0xFFFFFFFFFFFFF000"}})", "must lie in RAM"},
      {R"({"pcd": {"41": "0x1000"}})", "must lie in RAM above 1 MiB"},
      {R"({"pcd": {"41": "0x1FFF0800"}})", "4 KiB aligned"},
      {R"({"pcd": {"41": "0x4C1000"}})", "overlaps the NVRAM memory copy"},
      {R"({"pcd": {"41": )" + bounce + "}}", "overlaps the SPI bounce buffer"},
  };
  for (const auto& [file, problem] : cases) {
    SCOPED_TRACE(file);
    try {
      FromText(file);
      ADD_FAILURE() << "accepted";
    } catch (const BoardFileError& e) {
      EXPECT_EQ(e.Key(), "pcd.41");
      EXPECT_NE(e.Problem().find(problem), std::string::npos) << e.Problem();
    }
  }
}

// The RPMB clear dialogue waits for a person: volume-up long after the
// livelock guard's window still confirms the clear; with no key at all the
// boot ends as waiting for input, in the image that asks, after the board's
// input wait.
TEST(BoardFileBoot, TheRpmbDialogueWaitsForAPerson) {
  auto late = FromText(R"({"base": "rpmb-clear", "keys": [{"boot": 1, "at_ms": 12000, "scan": "VOL_UP"}]})");
  if (!Built(late)) GTEST_SKIP() << "the firmware images are not built";
  {
    Board board(late);
    auto boot = board.Boot();
    EXPECT_EQ(boot.end, EndKind::Reset) << boot.text;
    EXPECT_NE(boot.console.find("RPMB got cleared successfully."), std::string::npos) << boot.console;
    EXPECT_EQ(board.Engine().Count(SecurityEngine::kRpmbClear), 1u);
    EXPECT_GE(boot.virtualUs, 12'000'000u);
  }
  for (const char* file : {R"({"base": "rpmb-clear", "keys": []})",
                           R"({"base": "rpmb-clear", "keys": [], "platform": {"input_wait_ms": 2000}})"}) {
    SCOPED_TRACE(file);
    auto config = FromText(file);
    Board board(config);
    auto boot = board.Boot();
    EXPECT_EQ(boot.end, EndKind::WaitsForInput) << boot.text;
    EXPECT_EQ(boot.requester, "BoardAddonDxe");
    EXPECT_NE(boot.console.find("Press <VOL_UP> to clear RPMB"), std::string::npos);
    EXPECT_EQ(board.Engine().Count(SecurityEngine::kRpmbClear), 0u);
    EXPECT_GE(boot.virtualUs, config.platform.inputWaitNs / 1000);
    EXPECT_LT(boot.virtualUs, config.platform.inputWaitNs / 1000 + 5'000'000);
  }
}

}  // namespace
}  // namespace vboard
