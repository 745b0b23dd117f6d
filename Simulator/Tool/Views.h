// The inspection views, modelled on the UEFI Shell's commands: what a boot
// left at its hand-off (or a board directory holds), as JSON and as text.
//
//   variables  dmpstore   every variable: name, GUID, attributes, size, data in hex and text
//   handles    dh         the protocol database, handle by handle
//   drivers    drivers,   each driver binding's image and version, the controllers it
//              devtree    manages and their children; the tree of controllers
//   memmap     memmap     the UEFI memory map and its totals by type
//   tables     (none)     the system table's configuration tables, the ESRT decoded
//   devices    (none)     each device model's state, as its registration shows it
//                         (DeviceHooks::state): the flash map, and what later models add
//
// A view's text is drawn from its JSON, so the two never disagree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Core/Trace.h"

namespace vboard {
class Board;
class Platform;
struct BoardInspection;
}  // namespace vboard

namespace vboard::tool {

// Where a view looks: a boot (its platform at the hand-off, and its board's
// devices), or a board directory read without booting.
struct ViewSource {
  Platform* platform = nullptr;
  Board* board = nullptr;
  const BoardInspection* directory = nullptr;
};

struct View {
  const char* name;
  const char* description;
  bool needsBoot;  // only a boot has it (the protocol database, the memory map, ...)
  Json (*collect)(const ViewSource& source);
  std::string (*text)(const Json& view);
};

const std::vector<View>& Views();
const View* FindView(std::string_view name);
std::vector<std::string> ViewNames();

// Check a list of view names: empty when every one is known, else the message.
std::string CheckViewNames(const std::vector<std::string>& names);
// {"NAME": view JSON, ...} in the order given.
Json TakeViews(const std::vector<std::string>& names, const ViewSource& source);
// Each view's text under a heading line ("-- handles --").
std::string ViewsText(const Json& views);

}  // namespace vboard::tool
