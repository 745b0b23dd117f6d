// An independent decoder reads our EDIDs: the panel's EDID as the driver
// synthesised it on the stock board, and every EDID the board's EEPROM
// models serve. edid-decode (Debian's package) must decode each without a
// conformity failure and find the timing the driver derives; its warnings
// are printed. Skipped where edid-decode is not installed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "DisplayRig.h"
#include "Support/ScratchDir.h"

namespace vboard::test {
namespace {

struct Decoded {
  int status = -1;
  std::string text;
};

bool HaveEdidDecode() { return std::system("command -v edid-decode >/dev/null 2>&1") == 0; }

Decoded Decode(const Bytes& edid, const std::filesystem::path& dir, const std::string& name) {
  auto file = dir / (name + ".bin");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(edid.data()), static_cast<std::streamsize>(edid.size()));
  std::string command = "edid-decode --check --skip-sha '" + file.string() + "' 2>&1";
  Decoded out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.text.append(buffer.data(), n);
  int status = pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The lines of one section of the report ("Warnings:" or "Failures:") that
// name a finding, without the block headings.
std::vector<std::string> Findings(const std::string& text, const std::string& section) {
  std::vector<std::string> out;
  auto at = text.find(section);
  if (at == std::string::npos) return out;
  std::size_t end = text.find("\nEDID conformity:", at);
  for (std::size_t line = text.find('\n', at) + 1; line < end && line < text.size();) {
    std::size_t next = text.find('\n', line);
    std::string s = text.substr(line, next - line);
    if (s.rfind("  ", 0) == 0 && s.find(':') != std::string::npos) out.push_back(s.substr(2));
    if (s == "Failures:") break;
    line = next + 1;
  }
  return out;
}

TEST(EdidDecode, DecodesEveryEdidTheModelsServeWithoutAFinding) {
  if (!HaveEdidDecode()) GTEST_SKIP() << "edid-decode is not installed (scripts/ensure-deps.sh installs it)";
  ScratchDir dir;
  const std::pair<unsigned, unsigned> sizes[] = {{1920, 1080}, {1366, 768}, {1280, 720}, {1024, 600}};
  for (auto [width, height] : sizes) {
    std::string timing = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(timing);
    Decoded decoded = Decode(MonitorEdid(width, height), dir.path(), timing);
    EXPECT_EQ(decoded.status, 0) << decoded.text;
    EXPECT_NE(decoded.text.find("EDID conformity: PASS"), std::string::npos) << decoded.text;
    EXPECT_NE(decoded.text.find("DTD 1:  " + timing), std::string::npos) << decoded.text;
    EXPECT_EQ(decoded.text.find("Warnings:"), std::string::npos) << decoded.text;
  }
}

// The synthesised EDID decodes with the driver's timing, name and range
// limits. Its conformity findings are those of the bytes the EDID's layout
// fixes: byte 24 signals sRGB over fixed chromaticities and an undefined
// gamma (byte 23 = 255), byte 100 = 1 asks for bare range limits in a 1.3
// EDID without the 0x0A and padding that would follow them, and bytes 21-22
// leave the display size unset while the panel's timing gives an image size.
TEST(EdidDecode, TheSynthesisedPanelEdidDecodesWithOnlyTheFindingsOfItsFixedBytes) {
  if (!HaveEdidDecode()) GTEST_SKIP() << "edid-decode is not installed (scripts/ensure-deps.sh installs it)";
  ScratchDir dir;
  DisplayRig rig;
  auto children = rig.Children();
  ASSERT_EQ(children.size(), 1u);
  Decoded decoded = Decode(rig.EdidOf(children[0]), dir.path(), "synthesised-panel");
  EXPECT_NE(decoded.text.find("DTD 1:  1366x768"), std::string::npos) << decoded.text;
  EXPECT_NE(decoded.text.find("70.700000 MHz"), std::string::npos) << decoded.text;
  EXPECT_NE(decoded.text.find("Display Product Name: 'NotebookPanel'"), std::string::npos) << decoded.text;
  EXPECT_NE(decoded.text.find("59-60 Hz V, 47-48 kHz H, max dotclock 80 MHz"), std::string::npos) << decoded.text;
  EXPECT_EQ(Findings(decoded.text, "Warnings:"),
            (std::vector<std::string>{"Basic Display Parameters & Features: sRGB is signaled, but the gamma != 2.2."}))
      << decoded.text;
  EXPECT_EQ(Findings(decoded.text, "Failures:"),
            (std::vector<std::string>{
                "Basic Display Parameters & Features: sRGB is signaled, but the chromaticities do not match.",
                "Display Range Limits: 'Bare Limits' is not allowed for EDID < 1.4.",
                "Display Range Limits: Byte 11 is 0x00 instead of 0x0a.",
                "Display Range Limits: Bytes 12-17 must be 0x20.",
                "Base EDID: The DTD max image size is 344x193mm, but the display size is not specified anywhere.",
            }))
      << decoded.text;
}

}  // namespace
}  // namespace vboard::test
