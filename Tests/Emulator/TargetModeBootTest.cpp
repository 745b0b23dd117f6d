// Target mode on the board: the target build's PE32 images run on the
// emulated processor and do to the devices what the host images do; a guest
// fault (in a DXE image or a PEI module) and a service not served yet end the
// boot by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "Board/Board.h"
#include "Board/Files/Presets.h"
#include "Board/Services/EsrtSnapshot.h"
#include "Core/FaultPlan.h"
#include "Core/ImageLoader.h"
#include "Emulator/Pe32Image.h"
#include "Support/ScratchDir.h"

namespace vboard {
namespace {

bool Built(const std::vector<std::string>& images) {
  for (const auto& name : images) {
    if (!std::filesystem::exists(ImageLoader::PathOf(name)) ||
        !std::filesystem::exists(std::string(KP_TARGET_IMAGE_DIR) + "/" + name + ".efi"))
      return false;
  }
  return true;
}

// The stock board with these DXE images and no PEI module.
BoardConfig Config(std::vector<std::string> dxe, ImageMode mode) {
  BoardConfig config = PresetBoard(*FindPreset("stock"));
  config.peiImages.clear();
  config.dxeImages = std::move(dxe);
  config.maxBoots = 1;
  config.imageMode = mode;
  return config;
}

// What the devices saw, without the time: the events of the device models.
// The variable store's writes through the flash driver and the PCD
// database's reads and writes count with them, and the MSR writes the
// processor model takes (the memory-type ranges).
const std::set<std::string> kDeviceSources = {"mailbox", "spi",  "i2c",  "ec",   "touch", "display",
                                              "pcie",    "message-bus", "host-control", "emmc", "tpm",
                                              "gpio",    "nvram", "pcd", "cpu"};

// The display's video BIOS table is pool memory that the board allocates in
// DXE: after a PEI module has run on the emulator (whose tables took pool
// first) the pool places it elsewhere, so its address is not compared.
std::vector<Json> DeviceEvents(const Trace& trace) {
  std::vector<Json> events;
  for (const auto& e : trace.Events()) {
    if (!kDeviceSources.count(e.src)) continue;
    Json fields = e.fields;
    if (e.src == "display" && fields.contains("vbt_address")) fields["vbt_address"] = "<POOL>";
    events.push_back({{"src", e.src}, {"ev", e.ev}, {"fields", std::move(fields)}});
  }
  return events;
}

// The debug lines; the ESRT's address and the address of a located
// interface (which the pool chose, and the emulator's own tables move) are
// written as <ESRT> and <INTERFACE>.
std::vector<std::string> DebugText(const BootResult& boot) {
  std::string esrt;
  if (boot.esrt) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(boot.esrt->address));
    esrt = text;
  }
  std::vector<std::string> lines;
  for (const auto& line : boot.debug) {
    std::string text = line.text;
    if (!esrt.empty())
      for (auto at = text.find(esrt); at != std::string::npos; at = text.find(esrt)) text.replace(at, esrt.size(), "<ESRT>");
    // "LocateProtocol NAME:HEX": the hexadecimal address after the colon.
    if (auto at = text.find("LocateProtocol "); at != std::string::npos) {
      auto colon = text.find(':', at);
      auto end = colon;
      while (end != std::string::npos && end + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[end + 1])) &&
             !std::islower(static_cast<unsigned char>(text[end + 1])))
        ++end;
      if (colon != std::string::npos && end > colon) text.replace(colon + 1, end - colon, "<INTERFACE>");
    }
    lines.push_back(line.image + ": " + text);
  }
  return lines;
}

TEST(TargetMode, ImagesDoToTheDevicesWhatTheHostImagesDo) {
  struct Case {
    const char* what;
    std::vector<std::string> dxe;
    bool mailbox;  // the images use the mailbox (and through it the SPI flash)
    // The OS writes a variable at runtime, after the virtual-address change:
    // the board's variable service keeps the flash in step through the
    // guest's SPI variable store, at the converted addresses.
    bool runtimeWrite = false;
    bool pcdSets = false;  // the images set PCDs
    bool console = false;  // the images print progress lines
    std::vector<std::string> pei = {};  // PEI modules, before the DXE images
    std::vector<Json> faults = {};
    const char* nvramEvent = nullptr;  // an event of the variable store that the boot must show
    const char* displayEvent = nullptr;  // an event of the display the boot must show
  };
  const Case cases[] = {
      {"the hash service, the image check and the ESRT", {"HashServiceDxe", "RomImageCheckDxe", "EsrtPublishDxe"}, false},
      {"the identity backup, which reads the SPI flash through the mailbox",
       {"NvIdentityBackup", "HashServiceDxe", "RomImageCheckDxe", "EsrtPublishDxe", "RpmbDataDxe", "I2cKeyboardDxe"},
       true},
      {"the SPI variable store, a runtime driver whose pointers the OS's virtual map converts",
       {"SpiNvStore", "RpmbDataDxe", "NvIdentityBackup", "EsrtPublishDxe", "RomImageCheckDxe", "HashServiceDxe"}, true,
       true},
      {"the board add-on, which sets PCDs and writes the SoC's PCI registers and the mailbox",
       {"SpiNvStore", "RpmbDataDxe", "BoardAddonDxe", "NvIdentityBackup", "EsrtPublishDxe", "RomImageCheckDxe",
        "HashServiceDxe"},
       true, false, true},
      {"the touch updater, whose progress lines go through the board's progress-text protocol",
       {"SpiNvStore", "RpmbDataDxe", "BoardAddonDxe", "HashServiceDxe", "TouchFwUpdateDxe"}, true, false, true, true},
      // The display driver's PCI I/O accesses and the graphics policy reach
      // the board's graphics controller under the driver's name.
      {"the display driver, which the boot manager connects to the graphics function",
       {"SpiNvStore", "RpmbDataDxe", "BoardAddonDxe", "I2cKeyboardDxe", "GfxOutputDxe"}, true, false, true, false, {},
       {}, nullptr, "attributes"},
      // The stock board whole: its PEI module and every DXE image, the EC
      // updater reading its firmware from the board's volume.
      {"the stock board with its PEI module and all its DXE images",
       {"SpiNvStore", "RpmbDataDxe", "BoardAddonDxe", "NvIdentityBackup", "EsrtPublishDxe", "RomImageCheckDxe",
        "HashServiceDxe", "TouchFwUpdateDxe", "EcFwUpdateDxe", "I2cKeyboardDxe", "GfxOutputDxe"},
       true, false, true, true, {"SpiNvStorePei"}},
      // The PEI module installs its PPI through the guest's PEI services, the
      // board's PEI calls it, and it reads the PCD PPI and programs the MTRRs.
      {"the early NVRAM selection, a PEI module whose PPI the board's PEI calls, keeping the SPI store",
       {"SpiNvStore", "RpmbDataDxe", "NvIdentityBackup"}, true, true, false, false, {"SpiNvStorePei"}},
      // Every read refused: the module builds its flash-unread HOB, which the
      // variable store (the guest driver and the board's service) reads in DXE.
      {"the early NVRAM selection with the SPI store unreadable, whose HOB the DXE phase reads",
       {"SpiNvStore", "RpmbDataDxe"}, true, false, false, false, {"SpiNvStorePei"},
       {{{"point", "mailbox.error"}, {"sub", 0}, {"count", 0}}}, "unread"},
  };
  auto config = [](const Case& c, ImageMode mode) {
    BoardConfig config = Config(c.dxe, mode);
    config.peiImages = c.pei;
    for (const auto& fault : c.faults) config.faults.push_back(FaultPlan::FromJson(fault));
    if (c.runtimeWrite) {
      OsAction set;
      set.kind = OsAction::Kind::SetVariable;
      set.name = "BootNext";
      set.guid = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
      set.attributes = 7;
      set.data = {0x01, 0x00};
      OsAction get = set;
      get.kind = OsAction::Kind::GetVariable;
      config.osRuntime = {set, get};
    }
    return config;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!Built(c.dxe) || !Built(c.pei)) GTEST_SKIP() << "the host or target images are not built";
    // One board after the other: the target board alone then holds the
    // physical addresses, and its runtime ranges get 32-bit virtual ones.
    auto host = std::make_unique<Board>(config(c, ImageMode::Host));
    BootResult h = host->Boot();
    auto hostDevices = DeviceEvents(host->Tracer());
    host.reset();
    Board target(config(c, ImageMode::Target));
    BootResult t = target.Boot();
    ASSERT_EQ(h.end, EndKind::Handoff) << h.text;
    ASSERT_EQ(t.end, EndKind::Handoff) << t.text << " (" << t.requester << ")";
    for (const auto& f : t.faults) ADD_FAILURE() << f.who << ": " << f.what;
    EXPECT_TRUE(t.faults.empty()) << t.faults.front().what;
    EXPECT_EQ(t.console, h.console);
    if (c.console) {
      EXPECT_FALSE(h.console.empty()) << "the comparison saw no console line";
    }
    EXPECT_EQ(DebugText(t), DebugText(h));
    ASSERT_EQ(t.images.size(), h.images.size());
    for (std::size_t i = 0; i < h.images.size(); ++i) {
      EXPECT_EQ(t.images[i].name, h.images[i].name);
      EXPECT_EQ(t.images[i].entryStatus, h.images[i].entryStatus) << h.images[i].name;
    }
    ASSERT_EQ(t.esrt.has_value(), h.esrt.has_value());
    if (h.esrt) {
      EXPECT_EQ(t.esrt->entries.size(), h.esrt->entries.size());
      EXPECT_EQ(EsrtJson(*t.esrt)["entries"], EsrtJson(*h.esrt)["entries"]);
    }
    EXPECT_EQ(t.romImageCheck, h.romImageCheck);
    auto targetDevices = DeviceEvents(target.Tracer());
    // The first event that differs, rather than both lists whole.
    auto differ = std::mismatch(targetDevices.begin(), targetDevices.end(), hostDevices.begin(), hostDevices.end());
    EXPECT_TRUE(differ.first == targetDevices.end() && differ.second == hostDevices.end())
        << "device event " << (differ.first - targetDevices.begin()) << " of " << targetDevices.size() << " (host "
        << hostDevices.size() << "): target "
        << (differ.first == targetDevices.end() ? std::string("none") : differ.first->dump()) << ", host "
        << (differ.second == hostDevices.end() ? std::string("none") : differ.second->dump());
    if (c.mailbox) {
      auto commands = std::count_if(hostDevices.begin(), hostDevices.end(),
                                    [](const Json& e) { return e["src"] == "mailbox" && e["ev"] == "command"; });
      EXPECT_GT(commands, 0) << "the comparison saw no mailbox command";
    }
    if (c.pcdSets) {
      auto sets = std::count_if(targetDevices.begin(), targetDevices.end(),
                                [](const Json& e) { return e["src"] == "pcd" && e["ev"] == "set"; });
      EXPECT_GT(sets, 0) << "the comparison saw no PCD set";
    }
    if (c.nvramEvent) {
      auto seen = std::count_if(targetDevices.begin(), targetDevices.end(),
                                [&](const Json& e) { return e["src"] == "nvram" && e["ev"] == c.nvramEvent; });
      EXPECT_GT(seen, 0) << "no nvram " << c.nvramEvent << " event";
    }
    if (c.displayEvent) {
      auto seen = std::count_if(targetDevices.begin(), targetDevices.end(),
                                [&](const Json& e) { return e["src"] == "display" && e["ev"] == c.displayEvent; });
      EXPECT_GT(seen, 0) << "no display " << c.displayEvent << " event";
    }
    if (c.runtimeWrite) {
      // Written to flash by the driver and verified, after the OS's map.
      auto written = std::count_if(targetDevices.begin(), targetDevices.end(), [](const Json& e) {
        return e["src"] == "nvram" && e["ev"] == "write" && e["fields"]["status"] == 0 && e["fields"]["in_step"] == true;
      });
      EXPECT_GT(written, 0) << "no variable reached the flash through the driver";
      std::vector<Json> os;
      for (const auto& e : target.Tracer().Events())
        if (e.src == "os" && e.ev == "get-variable") os.push_back(e.fields);
      ASSERT_EQ(os.size(), 1u);
      EXPECT_EQ(os[0]["data"], "0100");
    }
  }
}

// Presets whose boots run in target mode as in host mode, every boot of a
// run: a first boot that rebuilds the SPI store and resets, the dock's
// keyboard typing on the console, a second display, the board add-on's
// prompts on the text console, answered by a key or ending in resets, and
// the touch and EC updates, whose updater spins on PAUSE until the system
// controller's reset takes the board down, and a capsule the board add-on
// reads from the system partition and hands to UpdateCapsule.
TEST(TargetMode, PresetsRunAsInHostMode) {
  const char* const presets[] = {"factory-fresh", "dock-typing",   "hdmi-monitor", "rpmb-clear", "security-engine-error",
                                 "touch-recovery", "ec-update", "capsule-on-esp"};
  for (const char* name : presets) {
    SCOPED_TRACE(name);
    BoardConfig config = PresetBoard(*FindPreset(name));
    std::vector<std::string> images = config.peiImages;
    images.insert(images.end(), config.dxeImages.begin(), config.dxeImages.end());
    if (!Built(images)) GTEST_SKIP() << "the host or target images are not built";
    auto host = std::make_unique<Board>(config);
    auto h = host->Run();
    auto hostDevices = DeviceEvents(host->Tracer());
    host.reset();
    config.imageMode = ImageMode::Target;
    Board target(config);
    auto t = target.Run();
    ASSERT_EQ(t.size(), h.size());
    for (std::size_t i = 0; i < h.size(); ++i) {
      EXPECT_EQ(t[i].end, h[i].end) << "boot " << i + 1 << ": " << t[i].text;
      EXPECT_EQ(t[i].requester, h[i].requester) << "boot " << i + 1;
      EXPECT_EQ(t[i].console, h[i].console) << "boot " << i + 1;
      EXPECT_TRUE(t[i].faults.empty()) << "boot " << i + 1 << ": " << t[i].faults.front().what;
    }
    auto targetDevices = DeviceEvents(target.Tracer());
    auto differ = std::mismatch(targetDevices.begin(), targetDevices.end(), hostDevices.begin(), hostDevices.end());
    EXPECT_TRUE(differ.first == targetDevices.end() && differ.second == hostDevices.end())
        << "device event " << (differ.first - targetDevices.begin()) << ": target "
        << (differ.first == targetDevices.end() ? std::string("none") : differ.first->dump()) << ", host "
        << (differ.second == hostDevices.end() ? std::string("none") : differ.second->dump());
  }
}

std::vector<std::uint8_t> TargetFile(const std::string& name) {
  std::ifstream in(std::string(KP_TARGET_IMAGE_DIR) + "/" + name + ".efi", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The image's file with an invalid instruction (UD2) at its entry point, and
// "NAME+0xENTRY " as a fault names that place.
std::vector<std::uint8_t> BrokenAtEntry(const std::string& name, std::string& where) {
  auto broken = TargetFile(name);
  emu::Pe32Layout layout;
  if (emu::ReadPe32Layout(broken, layout) != "") return {};
  char text[64];
  std::snprintf(text, sizeof text, "%s+0x%X ", name.c_str(), layout.entryRva);
  where = text;
  // The entry's file offset: the section holding it maps RVA to file.
  std::uint32_t pe;
  std::memcpy(&pe, &broken[0x3C], 4);
  std::uint16_t sections, optSize;
  std::memcpy(&sections, &broken[pe + 6], 2);
  std::memcpy(&optSize, &broken[pe + 20], 2);
  for (std::uint16_t i = 0; i < sections; ++i) {
    std::size_t at = pe + 24 + optSize + 40u * i;
    std::uint32_t size, rva, raw;
    std::memcpy(&size, &broken[at + 8], 4);
    std::memcpy(&rva, &broken[at + 12], 4);
    std::memcpy(&raw, &broken[at + 20], 4);
    if (layout.entryRva >= rva && layout.entryRva - rva < size) {
      broken[raw + layout.entryRva - rva] = 0x0F;
      broken[raw + layout.entryRva - rva + 1] = 0x0B;
      return broken;
    }
  }
  return {};
}

TEST(TargetMode, WhatCannotRunEndsTheBootByName) {
  if (!Built({"HashServiceDxe", "OvmfCheck", "SpiNvStorePei", "RomImageCheckDxe"}))
    GTEST_SKIP() << "the images are not built";
  // The damaged image's fault text shows its bytes, disassembled as well
  // where Capstone is installed.
  struct Case {
    const char* what;
    std::vector<std::string> pei, dxe;
    const char* broken;  // the image damaged at its entry point
    std::vector<std::string> texts;
    const char* requester;
    const char* preset = nullptr;  // a preset board instead of the stock one with these images
  };
  const Case cases[] = {
      {"an invalid instruction", {}, {"RomImageCheckDxe", "HashServiceDxe"}, "HashServiceDxe", {"guest stopped", "0F 0B"},
       "HashServiceDxe"},
      // The boot application on the system partition is a host image: the
      // guest hash service it looks up is refused by name, not called.
      {"a host image that looks up a guest's protocol", {}, {}, nullptr,
       {"target mode: BOOTIA32.EFI is a host image and finds protocol ", "which host code cannot call"}, "BOOTIA32.EFI",
       "esp-script"},
      {"an invalid instruction in a PEI module", {"SpiNvStorePei"}, {"HashServiceDxe"}, "SpiNvStorePei",
       {"guest stopped", "0F 0B"}, "SpiNvStorePei"},
      // The check application calls boot services no firmware image of the board calls.
      {"a service not served yet", {}, {"OvmfCheck"}, nullptr, {"target mode: OvmfCheck calls ", ", not served yet"},
       "OvmfCheck"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir scratch;
    BoardConfig config = Config(c.dxe, ImageMode::Target);
    config.peiImages = c.pei;
    if (c.preset) {
      config = PresetBoard(*FindPreset(c.preset));
      config.imageMode = ImageMode::Target;
      config.maxBoots = 1;
    }
    std::vector<std::string> texts = c.texts;
    if (c.broken) {
      for (const auto& list : {c.pei, c.dxe})
        for (const auto& name : list) scratch.Put(name + ".efi", TargetFile(name));
      std::string where;
      auto broken = BrokenAtEntry(c.broken, where);
      ASSERT_FALSE(broken.empty());
      texts.push_back(where);
      scratch.Put(std::string(c.broken) + ".efi", broken);
      config.targetImageDirectory = scratch.path().string();
    }
    Board board(config);
    BootResult boot = board.Boot();
    EXPECT_EQ(boot.end, EndKind::Halt);
    for (const auto& text : texts) EXPECT_NE(boot.text.find(text), std::string::npos) << boot.text;
    EXPECT_EQ(boot.requester, c.requester);
  }
}

}  // namespace
}  // namespace vboard
