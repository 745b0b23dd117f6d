#include "Board/Files/BoardFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "Board/Files/DeviceSchemas.h"
#include "Core/HostFile.h"
#include "Board/Files/PlatformSchemas.h"
#include "Board/Files/Presets.h"
#include "Board/Storage/SettingsRecord.h"
#include "Core/StatusNames.h"
#include "Core/Events.h"
#include "Core/GuidText.h"
#include "Core/Hex.h"

#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>

namespace vboard {

namespace {

constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;
// Board files are a few KiB; a file far larger than any is a mistake.
constexpr std::uint64_t kBoardFileLimit = 4ull << 20;

// ---- value readers shared by several sections ----

std::string ImageName(const BoardValue& v) {
  std::string name = v.String();
  bool ok = !name.empty();
  for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (!ok) v.Expected("an image name (letters, digits and _)");
  return name;
}

std::vector<std::string> ImageList(const BoardValue& v) {
  std::vector<std::string> names;
  for (const auto& element : v.Elements("an array of image names")) names.push_back(ImageName(element));
  return names;
}

struct ScanName {
  const char* name;
  UINT16 code;
};

// The volume buttons of the tablet report these scan codes; the rest are the
// UEFI scan codes of a keyboard.
const ScanName kScanNames[] = {
    {"VOL_UP", 0x0003},  {"VOL_DOWN", 0x0002},  {"UP", 0x0001},  {"DOWN", 0x0002},   {"RIGHT", 0x0003},
    {"LEFT", 0x0004},    {"HOME", 0x0005},      {"END", 0x0006}, {"INSERT", 0x0007}, {"DELETE", 0x0008},
    {"PAGE_UP", 0x0009}, {"PAGE_DOWN", 0x000A}, {"F1", 0x000B},  {"F2", 0x000C},     {"F3", 0x000D},
    {"F4", 0x000E},      {"F5", 0x000F},        {"F6", 0x0010},  {"F7", 0x0011},     {"F8", 0x0012},
    {"F9", 0x0013},      {"F10", 0x0014},       {"F11", 0x0015}, {"F12", 0x0016},    {"ESC", 0x0017},
};

std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

UINT16 ScanCode(const BoardValue& v) {
  if (v.Json().is_string() && v.Json().get_ref<const std::string&>().rfind("0x", 0) != 0) {
    std::string name = Upper(v.String());
    for (const auto& scan : kScanNames) {
      if (name == scan.name) return scan.code;
    }
    std::vector<std::string> names;
    for (const auto& scan : kScanNames) names.push_back(scan.name);
    v.Fail("unknown scan code name " + v.Got() + "; names are " + JoinNames(names) + ", or give a number");
  }
  return static_cast<UINT16>(v.Unsigned(0, 0xFFFF, true));
}

// One UTF-8 character of the Basic Multilingual Plane (UEFI keys are UCS-2).
CHAR16 OneCharacter(const BoardValue& v) {
  const char* what = "one character";
  std::string text = v.String();
  auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t length = text.size();
  std::uint32_t code = 0;
  std::size_t need = 0;
  if (length == 0) v.Expected(what);
  if (bytes[0] < 0x80) {
    code = bytes[0], need = 1;
  } else if ((bytes[0] & 0xE0) == 0xC0) {
    code = bytes[0] & 0x1F, need = 2;
  } else if ((bytes[0] & 0xF0) == 0xE0) {
    code = bytes[0] & 0x0F, need = 3;
  } else {
    v.Expected("one character of the Basic Multilingual Plane");
  }
  if (length != need) v.Expected(what);
  for (std::size_t i = 1; i < need; ++i) code = code << 6 | (bytes[i] & 0x3F);
  if (code >= 0xD800 && code <= 0xDFFF) v.Expected(what);
  return static_cast<CHAR16>(code);
}

std::uint32_t Status(const BoardValue& v) {
  if (v.Json().is_string() && v.Json().get_ref<const std::string&>().rfind("0x", 0) != 0) {
    if (auto status = StatusFromMnemonic(v.String())) return *status;
    v.Fail("unknown status name " + v.Got() + "; write it as EFI_OUT_OF_RESOURCES and the like, or as a number");
  }
  return static_cast<std::uint32_t>(v.Unsigned(0, kU32Max, true));
}

// ---- sections ----

const BoardSchema<PlatformConfig> kPlatformSchema(
    "platform",
    {
        {"ram_mb",
         [](const BoardValue& v, PlatformConfig& p) {
           // The firmware's fixed areas reach past 32 MiB (the SPI bounce
           // buffer of the early NVRAM selection), so a board has at least 64.
           auto mb = v.Unsigned(64, 2048);
           for (auto& region : p.ram) {
             if (region.name == "ram") region.size = mb << 20;
           }
         }},
        {"io_cost_ns", [](const BoardValue& v, PlatformConfig& p) { p.ioCostNs = v.Unsigned(1, 1'000'000); }},
        {"livelock_ms",
         [](const BoardValue& v, PlatformConfig& p) { p.livelockWindowNs = v.Unsigned(1, 3'600'000) * 1'000'000; }},
        {"input_wait_ms",
         [](const BoardValue& v, PlatformConfig& p) { p.inputWaitNs = v.Unsigned(1, 3'600'000) * 1'000'000; }},
        {"budget_s",
         [](const BoardValue& v, PlatformConfig& p) { p.budgetNs = v.Unsigned(1, 86'400) * 1'000'000'000; }},
        {"timer_tick_us",
         [](const BoardValue& v, PlatformConfig& p) { p.timerTickNs = v.Unsigned(1, 1'000'000) * 1'000; }},
        {"strict", [](const BoardValue& v, PlatformConfig& p) { p.strict = v.Bool(); }},
        {"system_table_revision",
         [](const BoardValue& v, PlatformConfig& p) {
           p.systemTableRevision = static_cast<std::uint32_t>(v.Unsigned(0, kU32Max, true));
         }},
    });

const BoardSchema<CpuConfig> kCpuSchema(
    "cpu", {
               {"stepping",
                [](const BoardValue& v, CpuConfig& c) { c.stepping = static_cast<std::uint32_t>(v.Unsigned(0, 15)); }},
               {"mtrr", [](const BoardValue& v, CpuConfig& c) { c.mtrrSupported = v.Bool(); }},
           });

const BoardSchema<BoardConfig> kImagesSchema(
    "images",
    {
        {"pei", [](const BoardValue& v, BoardConfig& c) { c.peiImages = ImageList(v); }},
        {"dxe", [](const BoardValue& v, BoardConfig& c) { c.dxeImages = ImageList(v); }},
        {"directory", [](const BoardValue& v, BoardConfig& c) { c.imageDirectory = v.ExistingDirectory().string(); }},
        {"mode",
         [](const BoardValue& v, BoardConfig& c) {
           std::string mode = v.String();
           if (mode == "host") c.imageMode = ImageMode::Host;
           else if (mode == "target") c.imageMode = ImageMode::Target;
           else v.Expected("one of host and target");
         }},
        {"target_directory",
         [](const BoardValue& v, BoardConfig& c) { c.targetImageDirectory = v.ExistingDirectory().string(); }},
    });

struct KeyDraft {
  KeyPress press;
  bool scan = false, character = false;
};

const BoardSchema<KeyDraft> kKeySchema(
    "a key press",
    {
        {"boot", [](const BoardValue& v, KeyDraft& k) { k.press.boot = static_cast<unsigned>(v.Unsigned(0, 100)); }},
        {"at_ms", [](const BoardValue& v, KeyDraft& k) { k.press.key.atUs = v.Unsigned(0, 86'400'000) * 1000; }},
        {"scan",
         [](const BoardValue& v, KeyDraft& k) {
           k.press.key.scanCode = ScanCode(v);
           k.scan = true;
         }},
        {"char",
         [](const BoardValue& v, KeyDraft& k) {
           k.press.key.unicodeChar = OneCharacter(v);
           k.character = true;
         }},
    });

std::vector<KeyPress> Keys(const BoardValue& v) {
  std::vector<KeyPress> keys;
  for (const auto& element : v.Elements("an array of key presses")) {
    KeyDraft draft;
    kKeySchema.Apply(element, draft);
    if (!draft.scan && !draft.character) element.Fail("a key press needs \"scan\", \"char\" or both");
    keys.push_back(draft.press);
  }
  return keys;
}

FaultRule Fault(const BoardValue& v) {
  auto members = v.Members("an object (a fault rule)");
  std::string point;
  for (const auto& [key, member] : members) {
    if (key == "point") point = member.NonEmptyString();
  }
  if (point.empty()) throw BoardFileError(v.Context().file, v.MemberPath("point"), "missing; a fault rule needs it");

  std::vector<BoardField<nlohmann::json>> fields = {
      {"point", [](const BoardValue& m, nlohmann::json& r) { r["point"] = m.String(); }},
      {"nth", [](const BoardValue& m, nlohmann::json& r) { r["nth"] = m.Unsigned(1, kU32Max); }},
      {"count", [](const BoardValue& m, nlohmann::json& r) { r["count"] = m.Unsigned(0, kU32Max); }},
      {"status", [](const BoardValue& m, nlohmann::json& r) { r["status"] = Status(m); }},
      {"boots",
       [](const BoardValue& m, nlohmann::json& r) {
         auto boots = nlohmann::json::array();
         for (const auto& b : m.Elements("an array of boot numbers")) boots.push_back(b.Unsigned(1, kU32Max));
         r["boots"] = boots;
       }},
      {"once", [](const BoardValue& m, nlohmann::json& r) { r["once"] = m.Bool(); }},
  };
  for (const auto& schema : FaultPointSchemas()) {
    if (schema.point == point)
      fields.insert(fields.end(), schema.params.Fields().begin(), schema.params.Fields().end());
  }
  nlohmann::json rule = nlohmann::json::object();
  BoardSchema<nlohmann::json>("a fault rule for " + point, fields).Apply(v, rule);
  try {
    return FaultPlan::FromJson(rule);
  } catch (const std::exception& e) {
    v.Fail(e.what());
  }
}

std::vector<FaultRule> Faults(const BoardValue& v) {
  std::vector<FaultRule> rules;
  for (const auto& element : v.Elements("an array of fault rules")) rules.push_back(Fault(element));
  return rules;
}

const BoardSchema<OsAction> kSetVariableSchema(
    "set_variable",
    {
        {"name", [](const BoardValue& v, OsAction& a) { a.name = v.NonEmptyString(); }, true},
        {"guid", [](const BoardValue& v, OsAction& a) { a.guid = GuidToString(v.Guid()); }, true},
        {"attributes", [](const BoardValue& v,
                          OsAction& a) { a.attributes = static_cast<std::uint32_t>(v.Unsigned(0, 0x7F, true)); }},
        {"data", [](const BoardValue& v, OsAction& a) { a.data = v.Hex(); }, true},
    });

const BoardSchema<OsAction> kGetVariableSchema(
    "get_variable",
    {
        {"name", [](const BoardValue& v, OsAction& a) { a.name = v.NonEmptyString(); }, true},
        {"guid", [](const BoardValue& v, OsAction& a) { a.guid = GuidToString(v.Guid()); }, true},
    });

std::vector<OsAction> OsRuntime(const BoardValue& v) {
  std::vector<OsAction> actions;
  for (const auto& element : v.Elements("an array of OS actions")) {
    const char* shape = "an object with one action, such as {\"set_variable\": {...}}";
    auto members = element.Members(shape);
    if (members.size() != 1)
      element.Fail(std::string("expected ") + shape + ", got " + std::to_string(members.size()) + " keys");
    const auto& [kind, body] = members.front();
    OsAction action;
    if (kind == "set_variable") {
      action.kind = OsAction::Kind::SetVariable;
      action.attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
      kSetVariableSchema.Apply(body, action);
    } else if (kind == "get_variable") {
      action.kind = OsAction::Kind::GetVariable;
      kGetVariableSchema.Apply(body, action);
    } else {
      body.Fail("unknown action; an OS action is set_variable or get_variable");
    }
    actions.push_back(std::move(action));
  }
  return actions;
}

const BoardSchema<IpcLockConfig> kIpcLockSchema(
    "os.ipc_lock",
    {
        {"install", [](const BoardValue& v, IpcLockConfig& l) { l.install = v.Bool(); }},
        {"lock_mode", [](const BoardValue& v, IpcLockConfig& l) { l.lockMode = static_cast<std::uint8_t>(v.Unsigned(0, 0xFF, true)); }},
        {"fw_pending", [](const BoardValue& v, IpcLockConfig& l) { l.fwPending = static_cast<std::uint8_t>(v.Unsigned(0, 0xFF, true)); }},
        {"clears_pending", [](const BoardValue& v, IpcLockConfig& l) { l.clearsPending = v.Bool(); }},
        {"clear_after_us", [](const BoardValue& v, IpcLockConfig& l) { l.clearAfterUs = v.Unsigned(0, 60'000'000); }},
    });

const BoardSchema<BoardConfig> kOsSchema(
    "os", {
              {"runtime", [](const BoardValue& v, BoardConfig& c) { c.osRuntime = OsRuntime(v); }},
              {"ipc_lock", [](const BoardValue& v, BoardConfig& c) { kIpcLockSchema.Apply(v, c.ipcLock); }},
              {"power_cycle", [](const BoardValue& v, BoardConfig& c) { c.osPowerCycle = v.Bool(); }},
              {"keep_running", [](const BoardValue& v, BoardConfig& c) { c.osKeepsRunning = v.Bool(); }},
          });

const BoardSchema<NvramHobSettings> kNvramHobSchema(
    "nvram_hob", {
                     {"present", [](const BoardValue& v, NvramHobSettings& h) { h.present = v.Bool(); }},
                     {"nv_size", [](const BoardValue& v, NvramHobSettings& h) { h.nvSize = static_cast<std::uint32_t>(v.Unsigned(0, NVRAM_STORE_SIZE, true)); }},
                     {"mode", [](const BoardValue& v, NvramHobSettings& h) { h.mode = static_cast<std::uint32_t>(v.Unsigned(0, kU32Max, true)); }},
                 });

struct PcdTypeName {
  const char* name;
  PcdType type;
  std::uint64_t max;
};

const PcdTypeName kPcdTypes[] = {
    {"u8", PcdType::U8, 0xFF},      {"u16", PcdType::U16, 0xFFFF},
    {"u32", PcdType::U32, kU32Max}, {"u64", PcdType::U64, std::numeric_limits<std::uint64_t>::max()},
    {"bool", PcdType::Bool, 1},     {"ptr", PcdType::Pointer, 0},
};

const PcdTypeName& PcdTypeOf(PcdType type) {
  for (const auto& t : kPcdTypes) {
    if (t.type == type) return t;
  }
  return kPcdTypes[2];
}

// The value of a token of a known type.
PcdToken PcdValue(const BoardValue& v, PcdType type) {
  PcdToken token;
  token.type = type;
  if (type == PcdType::Bool) {
    token.value = v.Bool() ? 1 : 0;
  } else if (type == PcdType::Pointer) {
    token.buffer = v.Hex();
  } else {
    token.value = v.Unsigned(0, PcdTypeOf(type).max, true);
  }
  return token;
}

std::uint64_t TokenNumber(const std::string& key, const BoardValue& v) {
  bool hex = key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X');
  const char* first = key.data() + (hex ? 2 : 0);
  const char* last = key.data() + key.size();
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(first, last, number, hex ? 16 : 10);
  if (key.empty() || error != std::errc() || end != last || number < 1 || number > kU32Max) {
    v.Fail("not a token number; write it in decimal or as 0x hex, from 1 to 0xFFFFFFFF");
  }
  return number;
}

void Pcds(const BoardValue& v, BoardConfig& config) {
  for (const auto& [key, value] : v.Members("an object of PCD tokens by number")) {
    auto number = TokenNumber(key, value);
    auto base = config.pcds.find(number);
    if (value.Json().is_object()) {
      std::optional<PcdType> type;
      for (const auto& [field, member] : value.Members()) {
        if (field != "type") continue;
        std::string name = member.String();
        for (const auto& t : kPcdTypes) {
          if (name == t.name) type = t.type;
        }
        if (!type) member.Expected("one of u8, u16, u32, u64, bool and ptr");
      }
      if (!type)
        throw BoardFileError(value.Context().file, value.MemberPath("type"), "missing; a typed PCD value needs it");
      PcdToken token;
      BoardSchema<PcdToken>("a typed PCD value",
                            {
                                {"type", [](const BoardValue&, PcdToken&) {}, true},
                                {"value", [&](const BoardValue& m, PcdToken& t) { t = PcdValue(m, *type); }, true},
                            })
          .Apply(value, token);
      config.pcds[number] = std::move(token);
    } else {
      // A plain value keeps the type of the token it replaces; a new token
      // is a bool for true or false and a u32 otherwise.
      PcdType type = value.Json().is_boolean() ? PcdType::Bool : PcdType::U32;
      if (base != config.pcds.end()) type = base->second.type;
      config.pcds[number] = PcdValue(value, type);
    }
    if (auto problem = SettingsTokenProblem(number, config.pcds[number])) value.Fail(*problem);
  }
}

void Devices(const BoardValue& v, BoardConfig& config) {
  const auto schemas = DeviceSchemas();
  std::vector<std::string> names;
  for (const auto& schema : schemas) names.push_back(schema.name);
  for (const auto& [name, settings] : v.Members("an object of device settings by device")) {
    const DeviceSchema* found = nullptr;
    for (const auto& schema : schemas) {
      if (schema.name == name) found = &schema;
    }
    if (!found) {
      settings.Fail(names.empty() ? std::string("unknown device; no device takes board-file settings yet")
                                  : "unknown device; devices are " + JoinNames(names));
    }
    found->apply(settings, config);
  }
}

const BoardSchema<BoardConfig> kBoardSchema(
    "a board file",
    {
        // Read before everything else, by the loader.
        {"base", [](const BoardValue& v, BoardConfig&) { v.String(); }},
        {"description", [](const BoardValue& v, BoardConfig& c) { c.description = v.String(); }},
        {"boots", [](const BoardValue& v, BoardConfig& c) { c.maxBoots = static_cast<unsigned>(v.Unsigned(1, 100)); }},
        {"platform", [](const BoardValue& v, BoardConfig& c) { kPlatformSchema.Apply(v, c.platform); }},
        {"cpu", [](const BoardValue& v, BoardConfig& c) { kCpuSchema.Apply(v, c.platform.cpu); }},
        {"images", [](const BoardValue& v, BoardConfig& c) { kImagesSchema.Apply(v, c); }},
        {"pcd", Pcds},
        {"keys", [](const BoardValue& v, BoardConfig& c) { c.keys = Keys(v); }},
        {"faults", [](const BoardValue& v, BoardConfig& c) { c.faults = Faults(v); }},
        {"seed", [](const BoardValue& v, BoardConfig& c) { c.faultSeed = v.Unsigned(0, ~std::uint64_t{0}); }},
        {"os", [](const BoardValue& v, BoardConfig& c) { kOsSchema.Apply(v, c); }},
        {"nvram_hob", [](const BoardValue& v, BoardConfig& c) { kNvramHobSchema.Apply(v, c.nvramHob); }},
        {"devices", Devices},
        {"volumes", [](const BoardValue& v, BoardConfig& c) { c.volumes = VolumesSection(v); }},
        {"bds", BdsSection},
        {"firmware_volumes", [](const BoardValue& v, BoardConfig& c) { c.firmwareVolumes = FirmwareVolumesSection(v); }},
    });

// Duplicate keys: JSON parsers keep one of them silently; a board file that
// names a setting twice is a mistake. Nesting is bounded too: no board file
// goes deeper than a few levels, and values are copied recursively.
class DuplicateKeyCheck {
 public:
  static constexpr std::size_t kMaxDepth = 64;

  explicit DuplicateKeyCheck(const std::string& file) : file_(file) {}

  bool operator()(int, BoardJson::parse_event_t event, BoardJson& parsed) {
    using E = BoardJson::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        CountElement();
        if (frames_.size() >= kMaxDepth) {
          throw BoardFileError(file_, Path(), "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        frames_.push_back({event == E::object_start, {}, {}, 0});
        break;
      case E::object_end:
      case E::array_end:
        frames_.pop_back();
        break;
      case E::key: {
        auto& frame = frames_.back();
        frame.key = parsed.get<std::string>();
        if (!frame.keys.insert(frame.key).second) throw BoardFileError(file_, Path(), "given twice");
        break;
      }
      case E::value:
        CountElement();
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;
    std::size_t elements;
  };

  void CountElement() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().elements;
  }

  std::string Path() const {
    std::string path;
    for (const auto& frame : frames_) {
      if (frame.object) {
        path += (path.empty() ? "" : ".") + frame.key;
      } else {
        path += "[" + std::to_string(frame.elements - 1) + "]";
      }
    }
    return path;
  }

  const std::string& file_;
  std::vector<Frame> frames_;
};

std::string BoardNameOf(const std::filesystem::path& file) {
  auto absolute = NormalDirectory(file);
  if (absolute.filename() == "board.json" && absolute.has_parent_path()) {
    auto parent = absolute.parent_path().filename().string();
    if (!parent.empty()) return parent;
  }
  return file.stem().string();
}

std::uint64_t RamTop(const PlatformConfig& platform) {
  for (const auto& region : platform.ram) {
    if (region.name == "ram") return region.base + region.size;
  }
  return 0;
}

// The security engine's status page must be a page of RAM that no other
// fixed area of the firmware uses. A board file that leaves its PCD alone
// keeps the preset's page where RAM has it; a RAM too small for that page
// gets it 64 KiB below the SPI bounce buffer, which every RAM size holds.
// A board file that names the token must put the page in RAM.
void PlaceStatusPage(const BoardValue& root, BoardConfig& config, const BoardConfig& preset) {
  auto found = config.pcds.find(PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE);
  if (found == config.pcds.end()) return;
  auto* token = &found->second;
  std::uint64_t top = RamTop(config.platform);
  std::uint64_t page = token->value;
  bool named = false;
  if (root.Json().contains("pcd")) {
    for (const auto& [key, value] : BoardValue(root.Json()["pcd"], root.Context(), "pcd").Members()) {
      named = named || TokenNumber(key, value) == PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE;
    }
  }
  if (!named && page == SecurityEngineStatusPage(preset)) {
    if (page + SECURITY_ENGINE_STATUS_PAGE_SIZE > top) page = SECURITY_ENGINE_STATUS_PAGE_LOW;
    token->value = page;
    config.securityEngine.statusPage = page;
    return;
  }
  std::string key = "pcd." + std::to_string(PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE);
  auto fail = [&](const std::string& problem) { throw BoardFileError(root.Context().file, key, problem); };
  if (page % SECURITY_ENGINE_STATUS_PAGE_SIZE != 0) fail("the security engine's status page must be 4 KiB aligned");
  if (page < 0x100000 || page > top || top - page < SECURITY_ENGINE_STATUS_PAGE_SIZE) {
    fail("the security engine's status page must lie in RAM above 1 MiB, below " + Hex(top) + " (platform.ram_mb)");
  }
  for (const auto& area : FirmwareFixedAreas()) {
    if (page < area.base + area.size && area.base < page + SECURITY_ENGINE_STATUS_PAGE_SIZE) {
      fail(std::string("the security engine's status page overlaps ") + area.name);
    }
  }
  config.securityEngine.statusPage = page;
}

BoardConfig Parse(std::string_view text, const std::string& file, const std::filesystem::path& directory,
                  const std::string& name) {
  BoardJson json = ParseBoardJson(text, file);
  BoardFileContext context{file, directory};
  BoardValue root(json, context);
  root.Members("a JSON object at the top level");
  const Preset* preset = FindPreset(kDefaultPreset);
  if (json.contains("base")) {
    BoardValue base(json["base"], context, "base");
    preset = FindPreset(base.String());
    if (!preset) base.Fail("unknown preset " + base.Got() + "; presets are " + PresetNames());
  }
  BoardConfig config = PresetBoard(*preset);
  config.name = name;
  ApplyBoardFile(root, config);
  PlaceStatusPage(root, config, PresetBoard(*preset));
  return config;
}

// The folders of a board directory that the board writes into (the volumes'
// relative folders and the pending capsules) are its own: one that is a
// symlink out of the directory would let a boot write elsewhere.
void CheckFoldersStayInside(const BoardConfig& config, const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  auto root = fs::weakly_canonical(config.directory, error);
  if (error) return;
  auto inside = [&](const fs::path& folder) {
    auto real = fs::weakly_canonical(folder, error);
    if (error) return true;  // not there yet: the board makes it inside
    auto [end, unused] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return end == root.end();
  };
  for (std::size_t i = 0; i < config.volumes.size(); ++i) {
    const auto& folder = config.volumes[i].folder;
    if (fs::path(folder).is_absolute()) continue;
    if (!inside(fs::path(config.directory) / folder)) {
      throw BoardFileError(file, "volumes[" + std::to_string(i) + "].folder",
                           "'" + folder + "' leads out of the board directory (a symlink); give the folder's own path "
                           "as an absolute one instead");
    }
  }
  if (!inside(fs::path(config.directory) / "capsules")) {
    throw BoardFileError(file, "", "the board directory's capsules folder leads out of it (a symlink)");
  }
}

}  // namespace

BoardJson ParseBoardJson(std::string_view text, const std::string& file) {
  try {
    return BoardJson::parse(text.begin(), text.end(), DuplicateKeyCheck(file), true, true);
  } catch (const BoardJson::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 3, column 5: ...",
    // "[json.exception.out_of_range.406] number overflow parsing '1e400'"
    std::string what = e.what();
    auto start = what.find("] ");
    throw BoardFileError(file, "", start == std::string::npos ? what : what.substr(start + 2));
  }
}

void ApplyBoardFile(const BoardValue& root, BoardConfig& config) { kBoardSchema.Apply(root, config); }

BoardConfig ParseBoardFile(std::string_view text, const std::string& file, const std::filesystem::path& directory) {
  return Parse(text, file, directory, std::filesystem::path(file).stem().string());
}

BoardConfig LoadBoardFile(const std::filesystem::path& fileOrDirectory) {
  std::error_code error;
  std::filesystem::path file = fileOrDirectory;
  bool isDirectory = std::filesystem::is_directory(file, error);
  if (isDirectory) {
    file /= "board.json";
    if (!std::filesystem::exists(file, error)) {
      throw BoardFileError(fileOrDirectory.string(), "", "this board directory has no board.json");
    }
  }
  std::string text;
  try {
    text = ReadRegularText(file, "the board file", kBoardFileLimit);
  } catch (const HostFileError& e) {
    throw BoardFileError(file.string(), "", "cannot read the board file: " + e.Problem());
  }
  auto config = Parse(text, file.string(), file.parent_path().empty() ? "." : file.parent_path(), BoardNameOf(file));
  if (isDirectory) {
    config.directory = NormalDirectory(fileOrDirectory).string();
    CheckFoldersStayInside(config, file.string());
  }
  return config;
}

}  // namespace vboard
