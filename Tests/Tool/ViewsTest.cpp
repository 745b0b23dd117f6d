// The inspection views: every view on every preset at each boot's hand-off,
// as JSON and text; what the stock board's views hold; views of a board
// directory without a boot; a device model that shows its own state.
#include <nlohmann/json.hpp>

#include "Board/Board.h"
#include "Board/Files/Presets.h"
#include "Board/Registry/DeviceRegistry.h"
#include "Tool/Views.h"
#include "ToolRig.h"

namespace vboard::tooltest {
namespace {

using Views = ToolRig;

std::string AllViews() {
  std::string list;
  for (const auto& name : tool::ViewNames()) list += (list.empty() ? "" : ",") + name;
  return list;
}

TEST_F(Views, EveryViewWorksOnEveryPreset) {
  for (const auto& preset : Presets()) {
    SCOPED_TRACE(preset.name);
    // One run gives both forms: the summary in a file, the text on stdout.
    auto run = Run("boot --preset " + preset.name + " --inspect " + AllViews() + " --json summary.json");
    ASSERT_EQ(run.status, 0) << run.err;
    Json summary = Json::parse(ReadText(In("summary.json")));
    for (const auto& boot : summary["boots"]) {
      ASSERT_TRUE(boot.contains("inspect")) << boot.dump();
      EXPECT_EQ(boot["inspect"]["at"], boot["end"] == "handoff" ? "handoff" : "end");
      const Json& views = boot["inspect"]["views"];
      ASSERT_FALSE(views.contains("error")) << views.dump();
      for (const auto& name : tool::ViewNames()) EXPECT_TRUE(views.contains(name)) << name;
      // A boot reset in PEI has no protocol database to show.
      if (boot["end"] == "handoff") {
        EXPECT_FALSE(views["handles"]["handles"].empty());
      }
      EXPECT_FALSE(views["memmap"]["entries"].empty());
      EXPECT_EQ(views["devices"]["devices"][0]["name"], "spi_flash");
    }
    for (const auto& name : tool::ViewNames()) EXPECT_NE(run.out.find("-- " + name + " --"), std::string::npos) << name;
  }
}

TEST_F(Views, StockBoardViewsShowWhatTheFirmwareLeft) {
  auto run = Run("boot --inspect " + AllViews() + " --json");
  ASSERT_EQ(run.status, 0) << run.err;
  Json boot = Json::parse(run.out)["boots"][0];
  const Json& views = boot["inspect"]["views"];

  // dmpstore: the Setup variable as the store has it.
  const Json* setup = nullptr;
  for (const auto& v : views["variables"]["variables"]) {
    if (v["name"] == "Setup") setup = &v;
  }
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ((*setup)["guid"], "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  EXPECT_EQ((*setup)["attribute_names"], "NV+BS+RT");
  EXPECT_EQ((*setup)["size"], 112);
  EXPECT_EQ((*setup)["data"].get<std::string>().size(), 224u);

  // dh: the hash driver's image handle carries its driver binding.
  bool hashImage = false;
  for (const auto& h : views["handles"]["handles"]) {
    if (h.value("image", "") != "HashServiceDxe") continue;
    std::vector<std::string> names;
    for (const auto& p : h["protocols"]) names.push_back(p["name"]);
    EXPECT_EQ(names.front(), "LoadedImage");
    EXPECT_NE(std::find(names.begin(), names.end(), "DriverBinding"), names.end());
    hashImage = true;
  }
  EXPECT_TRUE(hashImage);
  // drivers: the two images that install a driver binding, the hash service and the graphics driver.
  ASSERT_EQ(views["drivers"]["drivers"].size(), 2u);
  EXPECT_EQ(views["drivers"]["drivers"][0]["image"], "HashServiceDxe");
  EXPECT_EQ(views["drivers"]["drivers"][1]["image"], "GfxOutputDxe");
  EXPECT_TRUE(views["drivers"]["drivers"][0].contains("version"));

  // memmap: ascending, no overlap, the totals add up.
  std::uint64_t next = 0, pages = 0, totals = 0;
  for (const auto& e : views["memmap"]["entries"]) {
    EXPECT_GE(e["start"].get<std::uint64_t>(), next) << e.dump();
    EXPECT_EQ(e["end"].get<std::uint64_t>() + 1 - e["start"].get<std::uint64_t>(), e["pages"].get<std::uint64_t>() * 4096);
    next = e["end"].get<std::uint64_t>() + 1;
    pages += e["pages"].get<std::uint64_t>();
  }
  for (const auto& t : views["memmap"]["totals"]) totals += t["pages"].get<std::uint64_t>();
  EXPECT_EQ(pages, totals);

  // The ESRT of the tables view is the one the summary decodes.
  bool esrtListed = false;
  for (const auto& t : views["tables"]["tables"]) esrtListed |= t["name"] == "ESRT" && t["address"] == boot["esrt"]["address"];
  EXPECT_TRUE(esrtListed);
  EXPECT_EQ(views["tables"]["esrt"], boot["esrt"]);

  // The flash map of the live board.
  const Json& flash = views["devices"]["devices"][0]["state"];
  EXPECT_EQ(flash["flash_map"][1]["name"], "NVRAM store");
  EXPECT_TRUE(flash["store"]["header_valid"]);
}

TEST_F(Views, ABoardDirectoryShowsItsViewsWithoutABoot) {
  ASSERT_EQ(Run("init --preset factory-fresh b").status, 0);
  ASSERT_EQ(Run("boot --board b --boots 2 -q").status, 0);
  auto run = Run("inspect b --view variables,devices --json");
  ASSERT_EQ(run.status, 0) << run.err;
  Json views = Json::parse(run.out)["views"];
  // What the old listing shows, the views show too.
  Json old = Json::parse(Run("inspect b --json").out);
  ASSERT_EQ(views["variables"]["variables"].size(), old["variables"].size());
  for (std::size_t i = 0; i < old["variables"].size(); ++i) {
    EXPECT_EQ(views["variables"]["variables"][i]["name"], old["variables"][i]["name"]);
    EXPECT_EQ(views["variables"]["variables"][i]["data"], old["variables"][i]["data"]);
  }
  EXPECT_EQ(views["devices"]["devices"][0]["state"]["flash_map"], old["flash_map"]);
  auto text = Run("inspect b --view variables");
  EXPECT_NE(text.out.find("Variable NV+BS+RT '5B6D1C0E-7A2F-4E39-9C41-2D8E6F3A1B70:OsRunMark' DataSize = 0x1\n"
                          "  00000000: 01 "),
            std::string::npos)
      << text.out;

  struct Case {
    const char* args;
    const char* err;
  };
  const Case refused[] = {
      {"inspect b --view handles", "only a boot has it; take it at the hand-off: vboard boot --board b --inspect handles"},
      {"inspect b --view registers", "unknown view \"registers\"; views are variables, handles"},
      {"boot --inspect memmap,registers", "--inspect: unknown view \"registers\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args);
    auto bad = Run(c.args);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find(c.err), std::string::npos) << bad.err;
  }
}

// A model registered from outside the board's files shows its state in the
// devices view through its registration's state hook.
struct GaugeModel {
  unsigned level = 3;
};

TEST_F(Views, ADeviceModelShowsItsOwnStateThroughItsRegistration) {
  ScopedDeviceRegistration registered(DeviceRegistration{
      .name = "gauge",
      .make =
          [](const BoardConfig&, BoardDevices&) {
            return MakeDevice(std::make_unique<GaugeModel>(),
                              {.state = [](const GaugeModel& m) {
                                 return Json{{"level", m.level},
                                             {"cells", Json::array({{{"cell", 1}, {"base", 0x40}}, {{"cell", 2}, {"base", 0x80}}})}};
                               }});
          },
  });
  Board board(PresetBoard(*FindPreset("stock")));
  Json views;
  board.SetCheckpoint([&](Platform& platform, bool handoff) {
    EXPECT_TRUE(handoff);
    views = tool::TakeViews({"devices"}, {&platform, &board, nullptr});
  });
  board.Boot();
  const Json* gauge = nullptr;
  for (const auto& d : views["devices"]["devices"]) {
    if (d["name"] == "gauge") gauge = &d;
  }
  ASSERT_NE(gauge, nullptr) << views.dump();
  EXPECT_EQ((*gauge)["state"]["level"], 3);
  std::string text = tool::ViewsText(views);
  EXPECT_NE(text.find("gauge:\n  level: 3\n  cells:\n    cell  base\n    1     0x40\n    2     0x80\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace vboard::tooltest
