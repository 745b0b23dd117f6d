// vboard boot --coverage: in a build whose images count their lines (the
// coverage preset), a per-image HTML report of the lines a run ran; in any
// other build, a clear refusal before anything boots.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "Tool/Coverage.h"
#include "ToolRig.h"

namespace vboard::tooltest {
namespace {

using Coverage = ToolRig;
using Json = nlohmann::json;

// The lines run and the lines of an image's row in the index (0, 0: no row).
std::pair<unsigned long, unsigned long> Row(const std::string& index, const std::string& image) {
  const std::string cell = "</td><td class=\"n\">";
  auto at = index.find(">" + image + "</a>" + cell);
  if (at == std::string::npos) return {0, 0};
  at += image.size() + 5 + cell.size();
  unsigned long run = std::stoul(index.substr(at));
  at = index.find(cell, at);
  if (at == std::string::npos) return {run, 0};
  return {run, std::stoul(index.substr(at + cell.size()))};
}

TEST_F(Coverage, ABootWritesAReportListingEveryImage) {
  auto build = tool::CurrentCoverageBuild();
  if (!tool::CheckCoverageBuild(build).empty()) {
    // Not a coverage build: refused, naming what to build.
    auto run = Run("boot --coverage report");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cmake --preset coverage"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(In("report")));
    GTEST_SKIP() << "the images of this build do not count their lines (the coverage preset does)";
  }
  if (std::system("gcovr --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcovr is not installed";
  auto run = Run("boot --coverage report");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("== coverage of the firmware lines run: report/index.html"), std::string::npos) << run.out;
  std::string index = ReadText(In("report/index.html"));
  auto images = Json::parse(Run("images --json").out)["images"];
  ASSERT_FALSE(images.empty());
  for (const auto& image : images) {
    std::string name = image["name"];
    SCOPED_TRACE(name);
    bool linked = index.find("<a href=\"" + name + "/index.html\">" + name + "</a>") != std::string::npos;
    bool listed = index.find("<tr><td>" + name + " (no sources of its own") != std::string::npos;
    EXPECT_TRUE(linked || listed) << index;
    if (linked) {
      EXPECT_TRUE(fs::exists(In("report/" + name + "/index.html")));
    }
  }
  for (const char* image : {"SpiNvStorePei", "SpiNvStore", "BoardAddonDxe", "HashServiceDxe", "ScriptRunner"}) {
    EXPECT_TRUE(fs::exists(In(std::string("report/") + image + "/index.html"))) << image;
  }
  // The stock board runs the hash driver's entry point: some of its lines ran.
  auto [run1, lines1] = Row(index, "HashServiceDxe");
  EXPECT_GT(run1, 0u) << index;
  EXPECT_LT(run1, lines1);
  // A board that never reaches DXE runs none of the DXE images' lines.
  WriteFile("pei-only.json", R"({"base": "stock", "images": {"dxe": []}})");
  ASSERT_EQ(Run("boot --board pei-only.json --coverage pei -q").status, 0);
  std::string pei = ReadText(In("pei/index.html"));
  EXPECT_EQ(Row(pei, "HashServiceDxe").first, 0u) << pei;
  EXPECT_GT(Row(pei, "SpiNvStorePei").first, 0u) << pei;
}

}  // namespace
}  // namespace vboard::tooltest
