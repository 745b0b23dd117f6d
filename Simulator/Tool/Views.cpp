/*
 * Shows the state of a simulated board as named views. Each view pairs a collector, which puts the
 * state into JSON, with a renderer, which makes text from that JSON alone; the member names are
 * therefore the contract between the two and must change together. Views() is the table that joins
 * them and FindView searches it. TakeViews runs the collectors for a list of names, and ViewsText
 * later picks the renderer by each key. TakeViews skips unknown names silently, so CheckViewNames
 * has to run first where an error message is wanted.
 */
#include "Tool/Views.h"

#include <Uefi/Uefi.h>
#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/LoadedImage.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "Board/Board.h"
#include "Board/Files/BoardDirectory.h"
#include "Board/Services/EsrtSnapshot.h"
#include "Core/ConfigTables.h"
#include "Core/GuidText.h"
#include "Core/ImageLoader.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/StatusNames.h"
#include "Core/Variables.h"
#include "Tool/GuidNames.h"

namespace vboard::tool {

namespace {

// Uppercase, without a prefix. digits is a minimum width filled with zeros and never cuts: 0x1F
// gives "1F" by default and "0000001F" with 8.
std::string HexText(std::uint64_t value, int digits = 0) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

std::string Pad(std::string text, std::size_t width, bool right = false) {
  // Returning early also keeps the unsigned subtraction below from wrapping around when the text
  // is longer than the column.
  if (text.size() >= width) return text;
  std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

// Expects pairs of hex digits with nothing between them; other characters are not detected, and an
// odd last digit is ignored. VariablesText uses it to get the bytes back out of the JSON.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 'f' - 'a' + 10 = 15.
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return bytes;
}

// ---- variables (dmpstore) ----

// dmpstore's attribute names, in its order.
std::string AttributeNames(std::uint32_t attributes) {
  static const struct {
    std::uint32_t bit;
    const char* name;
  } kBits[] = {{EFI_VARIABLE_NON_VOLATILE, "NV"},
               {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
               {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
               {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
               {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
               {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
               {EFI_VARIABLE_APPEND_WRITE, "AP"}};
  std::string text;
  for (const auto& entry : kBits) {
    if (attributes & entry.bit) text += (text.empty() ? "" : "+") + std::string(entry.name);
  }
  return text.empty() ? "none" : text;
}

// The data as text: printable ASCII kept, every other byte a dot; a
// UCS-2 string (every second byte zero) is read as such.
std::string DataText(const std::vector<std::uint8_t>& data) {
  // Four bytes is the least taken for UCS-2, that is one character and its terminator. The loop
  // below gives up at the first odd-numbered byte that is not zero.
  bool ucs2 = data.size() >= 4 && data.size() % 2 == 0;
  for (std::size_t i = 1; ucs2 && i < data.size(); i += 2) ucs2 = data[i] == 0;
  std::string text;
  // For 41 00 42 00 00 00 the loop steps by two, keeps "AB" and stops at the last zero pair. A
  // small number such as 01 00 00 00 also passes as UCS-2 and gives a single dot.
  for (std::size_t i = 0; i < data.size(); i += ucs2 ? 2 : 1) {
    std::uint8_t c = data[i];
    if (ucs2 && c == 0 && i + 2 >= data.size()) break;  // the terminating NUL
    text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
  }
  return text;
}

// The namespace is an empty string when the GUID has no short name. The data is stored as hex
// because JSON strings cannot carry arbitrary bytes.
Json VariableJson(const Variable& v) {
  return {{"name", ToUtf8(v.name)},
          {"guid", GuidToString(v.guid)},
          {"namespace", GuidName(v.guid)},
          {"attributes", v.attributes},
          {"attribute_names", AttributeNames(v.attributes)},
          {"size", v.data.size()},
          {"data", HexBytes(v.data)},
          {"text", DataText(v.data)}};
}

Json CollectVariables(const ViewSource& source) {
  Json list = Json::array();
  // A platform, when there is one, is the source of the variables; otherwise they come from the
  // board directory, which must then be set.
  if (source.platform) {
    for (const auto& v : source.platform->Variables().All()) list.push_back(VariableJson(v));
  } else {
    for (const auto& v : source.directory->variables) list.push_back(VariableJson(v));
  }
  return {{"variables", list}};
}

// dmpstore's dump: offset, 16 bytes in hex, the same as text.
std::string HexDump(const std::vector<std::uint8_t>& data) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    std::string hex, text;
    for (std::size_t i = at; i < at + 16; ++i) {
      if (i < data.size()) {
        // Each byte takes three characters: two digits and a separator, which is a dash after the
        // eighth byte to split the row in half.
        hex += HexText(data[i], 2) + (i == at + 7 ? "-" : " ");
        text.push_back(data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.');
      } else {
        // Three blanks stand for each byte missing from a short last row, so that its text column
        // stays under the others.
        hex += "   ";
      }
    }
    out += "  " + HexText(at, 8) + ": " + hex + " *" + text + "*\n";
  }
  return out;
}

// Works from the JSON alone and turns the hex back into bytes for the dump. Empty data prints just
// the heading line.
std::string VariablesText(const Json& view) {
  std::string out;
  for (const auto& v : view["variables"]) {
    out += "Variable " + v["attribute_names"].get<std::string>() + " '" + v["guid"].get<std::string>() + ":" +
           v["name"].get<std::string>() + "' DataSize = 0x" + HexText(v["size"].get<std::uint64_t>()) + "\n";
    out += HexDump(FromHex(v["data"].get<std::string>()));
  }
  if (view["variables"].empty()) out += "no variables\n";
  return out;
}

// ---- handles (dh) ----

// Handles are numbered as the Shell numbers them: by creation, from 1.
std::map<EFI_HANDLE, unsigned> HandleNumbers(Platform& p) {
  std::map<EFI_HANDLE, unsigned> numbers;
  unsigned next = 1;
  for (EFI_HANDLE handle : p.Protocols().Handles()) numbers[handle] = next++;
  return numbers;
}

// An empty result means that the handle is not an image handle; both callers test for that.
std::string ImageOfHandle(Platform& p, EFI_HANDLE handle) {
  const LoadedImage* image = p.Images().FindByHandle(handle);
  return image ? image->name : std::string();
}

Json CollectHandles(const ViewSource& source) {
  Platform& p = *source.platform;
  auto numbers = HandleNumbers(p);
  Json list = Json::array();
  for (EFI_HANDLE handle : p.Protocols().Handles()) {
    Json protocols = Json::array();
    for (const auto& guid : p.Protocols().ProtocolsOn(handle)) {
      protocols.push_back({{"guid", GuidToString(guid)}, {"name", GuidName(guid)}});
    }
    Json entry = {{"handle", numbers[handle]}, {"protocols", protocols}};
    // Present only on image handles, so HandlesText checks for the member before reading it.
    if (auto image = ImageOfHandle(p, handle); !image.empty()) entry["image"] = image;
    list.push_back(std::move(entry));
  }
  return {{"handles", list}};
}

std::string HandlesText(const Json& view) {
  std::string out;
  for (const auto& h : view["handles"]) {
    // Handle numbers are printed in hex, as in the other views: the 26th handle shows as 1A, while
    // the JSON holds 26.
    out += Pad(HexText(h["handle"].get<unsigned>()), 4, true) + ":";
    for (const auto& protocol : h["protocols"]) {
      std::string name = protocol["name"].get<std::string>();
      out += " " + (name.empty() ? protocol["guid"].get<std::string>() : name);
      if (name == "LoadedImage" && h.contains("image")) out += "(" + h["image"].get<std::string>() + ")";
    }
    out += "\n";
  }
  return out;
}

// ---- drivers (drivers, devtree) ----

Json CollectDrivers(const ViewSource& source) {
  Platform& p = *source.platform;
  auto& db = p.Protocols();
  auto numbers = HandleNumbers(p);
  const EFI_GUID bindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  // Who manages what: a driver (its binding's handle as the agent) holds a
  // protocol of a controller BY_DRIVER; a child holds its parent's BY_CHILD_CONTROLLER.
  std::map<EFI_HANDLE, std::set<EFI_HANDLE>> managed, children;
  std::map<EFI_HANDLE, std::set<EFI_HANDLE>> managers;  // controller -> driver handles
  // Remembers every handle that appears as someone's child, so that the tree does not start at it
  // as well.
  std::set<EFI_HANDLE> isChild;
  for (EFI_HANDLE handle : db.Handles()) {
    for (const auto& guid : db.ProtocolsOn(handle)) {
      for (const auto& open : db.OpensOf(handle, guid)) {
        if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && open.controller == handle) {
          managed[open.agent].insert(handle);
          managers[handle].insert(open.agent);
        }
        // In this kind of open, the controller field names the child and the handle being walked
        // is the parent. A null child or a handle opened as its own child is ignored.
        if ((open.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && open.controller && open.controller != handle) {
          children[handle].insert(open.controller);
          isChild.insert(open.controller);
        }
      }
    }
  }
  auto numbered = [&](const std::set<EFI_HANDLE>& handles) {
    Json list = Json::array();
    for (EFI_HANDLE h : handles) {
      // Skips handles that are no longer in the database; indexing the map with one would add it
      // under number 0.
      if (numbers.count(h)) list.push_back(numbers[h]);
    }
    // The sets are ordered by handle value, not by number, so the numbers need sorting for
    // display.
    std::sort(list.begin(), list.end());
    return list;
  };
  Json drivers = Json::array();
  for (EFI_HANDLE handle : db.Handles()) {
    void* interface = db.InterfaceOn(handle, bindingGuid);
    // Only handles that carry a driver binding are drivers.
    if (!interface) continue;
    Json entry = {{"handle", numbers[handle]}};
    // The binding is a structure of its image; read it only when it lies in
    // one, or in RAM.
    const LoadedImage* owner = p.Images().FindByAddress(reinterpret_cast<std::uintptr_t>(interface));
    std::string image = ImageOfHandle(p, handle);
    // A binding may sit on a handle of its own rather than on the image handle. The driver is then
    // named after the image whose memory holds the binding structure.
    if (image.empty() && owner) image = owner->name;
    entry["image"] = image;
    // When the structure cannot be read, "version" is left out and DriversText prints "-" in its
    // place.
    if (owner || p.Memory().PhysicalOfPointer(interface)) {
      entry["version"] = static_cast<const EFI_DRIVER_BINDING_PROTOCOL*>(interface)->Version;
    }
    entry["controllers"] = numbered(managed[handle]);
    Json childList = Json::array();
    for (EFI_HANDLE controller : managed[handle]) {
      for (auto c : numbered(children[controller])) childList.push_back(c);
    }
    entry["children"] = childList;
    drivers.push_back(std::move(entry));
  }
  // The tree: controllers nobody made, each with the children drivers made.
  std::map<EFI_HANDLE, std::string> driverImage;
  for (const auto& d : drivers) {
    for (EFI_HANDLE h : db.Handles()) {
      if (numbers[h] == d["handle"].get<unsigned>()) driverImage[h] = d["image"].get<std::string>();
    }
  }
  // A std::function, since the lambda has to call itself through a name it can capture.
  std::function<Json(EFI_HANDLE, unsigned)> node = [&](EFI_HANDLE controller, unsigned depth) {
    Json drivenBy = Json::array();
    // An agent without a driver binding is not in the driver list and gets an empty name.
    for (EFI_HANDLE agent : managers[controller]) drivenBy.push_back(driverImage.count(agent) ? driverImage[agent] : "");
    Json kids = Json::array();
    // The opens may form a loop, such as A below B and B below A, which would recurse without end.
    // Nodes at depth 16 are still shown, but without their children.
    if (depth < 16) {
      // The recursion may add entries to children while this set is being walked. That works
      // because std::map leaves references to its other elements valid on insertion; a container
      // that moves its elements would break it.
      for (EFI_HANDLE child : children[controller]) kids.push_back(node(child, depth + 1));
    }
    return Json{{"handle", numbers[controller]}, {"drivers", drivenBy}, {"children", kids}};
  };
  Json tree = Json::array();
  for (EFI_HANDLE handle : db.Handles()) {
    // Handles that are someone's child appear below their parent instead, and handles with neither
    // a manager nor children are no part of the tree.
    if (isChild.count(handle) || (!managers.count(handle) && !children.count(handle))) continue;
    tree.push_back(node(handle, 0));
  }
  return {{"drivers", drivers}, {"devtree", tree}};
}

// Hex numbers separated by spaces; "-" keeps an empty column visible.
std::string NumberList(const Json& list) {
  std::string text;
  for (const auto& n : list) text += (text.empty() ? "" : " ") + HexText(n.get<unsigned>());
  return text.empty() ? "-" : text;
}

// Appends to out and calls itself for the children, each level two spaces further in. The nodes
// are those built by CollectDrivers, whose depth limit bounds this recursion too.
void TreeText(const Json& node, unsigned depth, std::string& out) {
  out += std::string(2 + depth * 2, ' ') + "Ctrl[" + HexText(node["handle"].get<unsigned>()) + "]";
  std::string by;
  for (const auto& d : node["drivers"]) by += (by.empty() ? "" : ", ") + d.get<std::string>();
  if (!by.empty()) out += " driven by " + by;
  out += "\n";
  for (const auto& child : node["children"]) TreeText(child, depth + 1, out);
}

std::string DriversText(const Json& view) {
  std::string out = "   H  VERSION   IMAGE               CONTROLLERS  CHILDREN\n";
  for (const auto& d : view["drivers"]) {
    // The widths match the fixed header above. Longer names or lists are printed in full and shift
    // the rest of their row.
    out += Pad(HexText(d["handle"].get<unsigned>()), 4, true) + "  " +
           Pad(d.contains("version") ? HexText(d["version"].get<std::uint32_t>(), 8) : "-", 8) + "  " +
           Pad(d["image"].get<std::string>(), 18) + "  " + Pad(NumberList(d["controllers"]), 11) + "  " +
           NumberList(d["children"]) + "\n";
  }
  if (view["drivers"].empty()) out += "  no driver binding is installed\n";
  out += "devtree:\n";
  for (const auto& node : view["devtree"]) TreeText(node, 0, out);
  if (view["devtree"].empty()) out += "  no controller is managed by a driver\n";
  return out;
}

// ---- memmap ----

const char* MemoryTypeName(std::uint32_t type) {
  // Indexed by the UEFI memory type number, so the order is fixed: type 7, conventional memory, is
  // "Available". Types past the last entry, including the OEM and OS ranges, fall through to
  // "Unknown".
  static const char* kNames[] = {"Reserved",  "LoaderCode", "LoaderData", "BS_Code",   "BS_Data",
                                 "RT_Code",   "RT_Data",    "Available",  "Unusable",  "ACPI_Recl",
                                 "ACPI_NVS",  "MMIO",       "MMIO_Port",  "PalCode",   "Persistent"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "Unknown";
}

Json CollectMemmap(const ViewSource& source) {
  Json entries = Json::array();
  // Keyed by type number and not by name, so totals come out in type order and two types both
  // named "Unknown" keep separate rows.
  std::map<std::uint32_t, std::uint64_t> pages;
  for (const auto& d : source.platform->Mem().MemoryMap()) {
    entries.push_back({{"type", d.Type},
                       {"type_name", MemoryTypeName(d.Type)},
                       {"start", d.PhysicalStart},
                       {"end", d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE - 1},
                       {"pages", d.NumberOfPages},
                       {"attribute", d.Attribute}});
    pages[d.Type] += d.NumberOfPages;
  }
  Json totals = Json::array();
  for (const auto& [type, count] : pages) {
    totals.push_back({{"type_name", MemoryTypeName(type)}, {"pages", count}, {"bytes", count * EFI_PAGE_SIZE}});
  }
  return {{"entries", entries}, {"totals", totals}};
}

std::string MemmapText(const Json& view) {
  std::string out = "Type       Start            End              # Pages          Attributes\n";
  for (const auto& e : view["entries"]) {
    out += Pad(e["type_name"].get<std::string>(), 11) + HexText(e["start"].get<std::uint64_t>(), 16) + "-" +
           HexText(e["end"].get<std::uint64_t>(), 16) + " " + HexText(e["pages"].get<std::uint64_t>(), 16) + " " +
           HexText(e["attribute"].get<std::uint64_t>(), 16) + "\n";
  }
  out += "\n";
  for (const auto& t : view["totals"]) {
    std::uint64_t bytes = t["bytes"].get<std::uint64_t>();
    char mib[32];
    // A megabyte here is 1024 * 1024 bytes, so 256 pages of 4096 bytes print as 1.00 MB.
    std::snprintf(mib, sizeof mib, "%.2f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    out += "  " + Pad(t["type_name"].get<std::string>(), 11) + ": " +
           Pad(std::to_string(t["pages"].get<std::uint64_t>()), 8, true) + " Pages (" + std::to_string(bytes) +
           " bytes, " + mib + ")\n";
  }
  return out;
}

// ---- tables ----

Json CollectTables(const ViewSource& source) {
  Platform& p = *source.platform;
  Json tables = Json::array();
  for (const auto& entry : p.ConfigTables().Entries()) {
    Json t = {{"guid", GuidToString(entry.VendorGuid)}, {"name", GuidName(entry.VendorGuid)}};
    // Where a table lies decides which members it gets: an address in simulated RAM, an image with
    // an offset, or a null address. RAM is tried first, so a table found there is shown by its
    // address.
    if (auto phys = p.Memory().PhysicalOfPointer(entry.VendorTable)) {
      t["address"] = *phys;
    } else if (const LoadedImage* image = p.Images().FindByAddress(reinterpret_cast<std::uintptr_t>(entry.VendorTable))) {
      t["image"] = image->name;
      // Relative to the image's low code address, which TablesText prints as name+0xoffset.
      t["offset"] = reinterpret_cast<std::uintptr_t>(entry.VendorTable) - image->codeLow;
    } else {
      t["address"] = nullptr;  // the platform's own, outside simulated RAM
    }
    tables.push_back(std::move(t));
  }
  auto esrt = ReadEsrt(p);
  return {{"tables", tables}, {"esrt", esrt ? EsrtJson(*esrt) : Json(nullptr)}};
}

std::string TablesText(const Json& view) {
  std::string out;
  for (const auto& t : view["tables"]) {
    // "image" has to be tested first: entries with an image have no "address" member, and reading
    // a missing key through a const JSON value is undefined.
    std::string where = t.contains("image") ? t["image"].get<std::string>() + "+0x" + HexText(t["offset"].get<std::uint64_t>())
                        : t["address"].is_null() ? "(platform)"
                                                 : "0x" + HexText(t["address"].get<std::uint64_t>(), 8);
    std::string name = t["name"].get<std::string>();
    out += "  " + t["guid"].get<std::string>() + "  " + Pad(where, 12) + "  " + (name.empty() ? "-" : name) + "\n";
  }
  const Json& esrt = view["esrt"];
  // Everything after this point reads members of the decoded table, so the null case has to leave
  // here.
  if (esrt.is_null()) {
    out += "ESRT: none installed\n";
    return out;
  }
  out += "ESRT at 0x" + HexText(esrt["address"].get<std::uint64_t>(), 8) + ": " +
         std::to_string(esrt["fw_resource_count"].get<std::uint64_t>()) + " of " +
         std::to_string(esrt["fw_resource_count_max"].get<std::uint64_t>()) + " entries, version " +
         std::to_string(esrt["fw_resource_version"].get<std::uint64_t>()) + "\n";
  for (const auto& e : esrt["entries"]) {
    EFI_GUID cls{};
    // The JSON carries the class as text, so it is parsed back into a GUID to look up its short
    // name.
    if (auto g = GuidFromString(e["fw_class"].get<std::string>())) cls = *g;
    std::string name = GuidName(cls);
    out += "  FwClass " + e["fw_class"].get<std::string>() + (name.empty() ? "" : " (" + name + ")") + "\n";
    out += "    FwType " + std::to_string(e["fw_type"].get<std::uint64_t>()) + "  FwVersion 0x" +
           HexText(e["fw_version"].get<std::uint64_t>(), 8) + "  LowestSupported 0x" +
           HexText(e["lowest_supported_fw_version"].get<std::uint64_t>(), 8) + "  CapsuleFlags 0x" +
           HexText(e["capsule_flags"].get<std::uint64_t>(), 8) + "\n";
    out += "    LastAttemptVersion 0x" + HexText(e["last_attempt_version"].get<std::uint64_t>(), 8) +
           "  LastAttemptStatus " + std::to_string(e["last_attempt_status"].get<std::uint64_t>()) + "\n";
  }
  if (esrt.contains("problem")) out += "  problem: " + esrt["problem"].get<std::string>() + "\n";
  return out;
}

// ---- devices ----

Json CollectDevices(const ViewSource& source) {
  Json list = Json::array();
  // The test is on the board here, not on the platform as in CollectVariables. Without a board
  // only the flash can be shown, because its state is worked out from the directory.
  if (source.board) {
    for (auto& [name, state] : source.board->Devices().States()) list.push_back({{"name", name}, {"state", state}});
  } else {
    list.push_back({{"name", "spi_flash"}, {"state", FlashStateJson(*source.directory)}});
  }
  return {{"devices", list}};
}

// Numbers of these members are addresses or sizes: shown in hex.
bool HexMember(const std::string& key) {
  for (const char* word : {"offset", "size", "address", "base", "used", "mask", "start", "end", "length"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string Scalar(const std::string& key, const Json& value) {
  // A member "size" of 4096 prints as 0x1000, but "count" of 4096 stays decimal. Negative numbers
  // stay decimal too, as the conversion to unsigned would turn them into huge values.
  if (value.is_number_integer() && HexMember(key) && value.get<std::int64_t>() >= 0) {
    return "0x" + HexText(value.get<std::uint64_t>());
  }
  if (value.is_string()) return value.get<std::string>();
  // Covers booleans, null, other numbers and whatever is nested, in compact JSON form.
  return value.dump();
}

// A device's state drawn generically: members as "key: value", arrays of
// objects as tables with a column per member.
void StateText(const Json& state, unsigned indent, std::string& out) {
  std::string pad(indent, ' ');
  for (auto it = state.begin(); it != state.end(); ++it) {
    const Json& value = it.value();
    // Empty arrays and arrays of plain values do not qualify as tables and are printed on one line
    // by Scalar.
    if (value.is_array() && !value.empty() && value.front().is_object()) {
      out += pad + it.key() + ":\n";
      std::vector<std::string> columns;
      // The first row alone decides the columns; a later row that lacks one of them gets an empty
      // cell.
      for (auto c = value.front().begin(); c != value.front().end(); ++c) columns.push_back(c.key());
      std::vector<std::size_t> widths;
      for (const auto& column : columns) {
        std::size_t width = column.size();
        for (const auto& row : value) {
          // Measures the text Scalar will print, not the raw value, since hex and decimal forms
          // differ in length.
          if (row.contains(column)) width = std::max(width, Scalar(column, row[column]).size());
        }
        widths.push_back(width);
      }
      std::string header = pad + "  ";
      for (std::size_t i = 0; i < columns.size(); ++i) header += Pad(columns[i], widths[i] + 2);
      while (!header.empty() && header.back() == ' ') header.pop_back();
      out += header + "\n";
      for (const auto& row : value) {
        std::string line = pad + "  ";
        for (std::size_t i = 0; i < columns.size(); ++i) {
          line += Pad(row.contains(columns[i]) ? Scalar(columns[i], row[columns[i]]) : "", widths[i] + 2);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
      }
    } else if (value.is_object()) {
      out += pad + it.key() + ":\n";
      StateText(value, indent + 2, out);
    } else {
      out += pad + it.key() + ": " + Scalar(it.key(), value) + "\n";
    }
  }
}

std::string DevicesText(const Json& view) {
  std::string out;
  for (const auto& device : view["devices"]) {
    out += device["name"].get<std::string>() + ":\n";
    StateText(device["state"], 2, out);
  }
  return out;
}

}  // namespace

const std::vector<View>& Views() {
  // Built on the first call and never changed afterwards, which is why FindView can hand out
  // pointers into it. The flag is false for the two views that can do with a board directory
  // alone; the collectors of the others use source.platform without a null check.
  static const std::vector<View> views = {
      {"variables", "every variable: name, GUID, attributes, size, data in hex and text (dmpstore)", false,
       CollectVariables, VariablesText},
      {"handles", "the protocol database, handle by handle (dh)", true, CollectHandles, HandlesText},
      {"drivers", "driver bindings, the controllers they manage and their children (drivers, devtree)", true,
       CollectDrivers, DriversText},
      {"memmap", "the UEFI memory map and its totals by type (memmap)", true, CollectMemmap, MemmapText},
      {"tables", "the configuration tables, the ESRT decoded", true, CollectTables, TablesText},
      {"devices", "each device model's state: the flash map, and what other models show", false, CollectDevices,
       DevicesText},
  };
  return views;
}

// The comparison is exact and case-sensitive; an unknown name gives null.
const View* FindView(std::string_view name) {
  for (const auto& view : Views()) {
    if (name == view.name) return &view;
  }
  return nullptr;
}

std::vector<std::string> ViewNames() {
  std::vector<std::string> names;
  for (const auto& view : Views()) names.push_back(view.name);
  return names;
}

// Stops at the first unknown name and lists the valid ones in the message. An empty result means
// that every name is known, which includes an empty list.
std::string CheckViewNames(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (!FindView(name)) {
      std::string known;
      for (const auto& view : Views()) known += (known.empty() ? "" : ", ") + std::string(view.name);
      return "unknown view \"" + name + "\"; views are " + known;
    }
  }
  return {};
}

// Results are keyed by name, so a repeated name is collected again and overwrites its earlier
// entry.
Json TakeViews(const std::vector<std::string>& names, const ViewSource& source) {
  Json views = Json::object();
  for (const auto& name : names) {
    const View* view = FindView(name);
    if (view) views[name] = view->collect(source);
  }
  return views;
}

std::string ViewsText(const Json& views) {
  std::string out;
  // Follows the order of the JSON object's members. Keys that name no view are passed over.
  for (auto it = views.begin(); it != views.end(); ++it) {
    const View* view = FindView(it.key());
    if (!view) continue;
    out += "-- " + it.key() + " --\n" + view->text(it.value());
  }
  return out;
}

}  // namespace vboard::tool
