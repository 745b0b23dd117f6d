// The GPIO device's board-file settings: the panel identity pins and other
// input levels reach the controller the board makes, and bad values are
// refused naming the key.
#include <gtest/gtest.h>
#include <Platform/GpioControllerRegisters.h>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Devices/GpioController.h"

namespace vboard {
namespace {

// Both tests pass board-file text through ParseBoardFile. The first builds a Board from the result
// and reads the pin levels back from its GpioController, while the second expects the parse itself
// to throw, before a board exists.
TEST(GpioSettings, PanelAndLevelsFromTheBoardFileReachThePins) {
  struct Case {
    const char* text;
    bool pin76, pin77, pin45;
  };
  // A panel array gives ID0 first, then ID1, as numbers or booleans: [0, 1] leaves pin 76 low and
  // pin 77 high. "wintek" gives the same identity levels as no setting at all, so what that case
  // adds is the override of pin 45, which is otherwise high.
  for (const auto& c : {Case{R"({})", false, false, true},
                        Case{R"({"devices": {"gpio": {"panel": "cando"}}})", true, true, true},
                        Case{R"({"devices": {"gpio": {"panel": "wintek", "levels": {"45": 0}}}})", false, false, false},
                        Case{R"({"devices": {"gpio": {"panel": [0, 1]}}})", false, true, true},
                        Case{R"({"devices": {"gpio": {"panel": [true, false]}}})", true, false, true}}) {
    SCOPED_TRACE(c.text);
    Board board(ParseBoardFile(c.text, "board.json", "."));
    auto& gpio = board.Devices().Get<GpioController>("gpio");
    EXPECT_EQ(gpio.Level(GPIO_PIN_PANEL_ID0), c.pin76);
    EXPECT_EQ(gpio.Level(GPIO_PIN_PANEL_ID1), c.pin77);
    EXPECT_EQ(gpio.Level(GPIO_PIN_EC_ANSWER), c.pin45);
  }
}

TEST(GpioSettings, BadValuesNameTheKey) {
  struct Case {
    const char* text;
    const char* key;
    const char* problem;
  };
  // 96 is the first number past the last pin, 95, and 2 the first value past a high level.
  for (const auto& c : {Case{R"({"devices": {"gpio": {"panel": "sharp"}}})", "devices.gpio.panel", "\"wintek\", \"cando\""},
                        Case{R"({"devices": {"gpio": {"panel": [0]}}})", "devices.gpio.panel", "two identity pins"},
                        Case{R"({"devices": {"gpio": {"levels": {"96": 1}}}})", "devices.gpio.levels.96", "pins 0 to 95"},
                        Case{R"({"devices": {"gpio": {"levels": {"4": 2}}}})", "devices.gpio.levels.4", "from 0 to 1"}}) {
    SCOPED_TRACE(c.text);
    try {
      ParseBoardFile(c.text, "board.json", ".");
      ADD_FAILURE() << "accepted";
    } catch (const BoardFileError& e) {
      // For a bad level the key goes down to the single pin, as in devices.gpio.levels.96.
      EXPECT_EQ(e.Key(), c.key);
      EXPECT_NE(e.Problem().find(c.problem), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vboard
