#include "Board/Files/PlatformSchemas.h"
#include "Core/HostFile.h"

#include <filesystem>

#include "Board/Storage/TestCapsule.h"

namespace vboard {

namespace {
// A path inside a folder: relative, '/' between components, no "." or "..".
std::string InsidePath(const BoardValue& v, const std::string& what) {
  std::string text = v.NonEmptyString();
  std::filesystem::path path(text);
  bool ok = path.is_relative() && text.find('\\') == std::string::npos;
  for (const auto& part : path) ok = ok && part != "." && part != "..";
  if (!ok) v.Expected(what + " (relative, '/' between names, no . or ..)");
  return text;
}

const BoardSchema<capsule::TestCapsule> kTestCapsuleSchema(
    "a test capsule",
    {
        {"version", [](const BoardValue& v, capsule::TestCapsule& c) { c.version = static_cast<std::uint32_t>(v.Unsigned(0, 0xFFFFFFFF, true)); }, true},
        {"payload", [](const BoardValue& v, capsule::TestCapsule& c) { c.payload = v.Hex(); }},
        {"flags", [](const BoardValue& v, capsule::TestCapsule& c) { c.flags = static_cast<std::uint32_t>(v.Unsigned(0, 0xFFFFFFFF, true)); }},
    });

// A file's content: hex bytes, or {"test_capsule": {...}}.
std::vector<std::uint8_t> FileContent(const BoardValue& v) {
  if (v.Json().is_string()) return v.Hex();
  std::vector<std::uint8_t> bytes;
  BoardSchema<std::vector<std::uint8_t>>(
      "a file's content",
      {
          {"test_capsule",
           [](const BoardValue& m, std::vector<std::uint8_t>& out) {
             capsule::TestCapsule c;
             kTestCapsuleSchema.Apply(m, c);
             out = capsule::Build(c);
           },
           true},
      })
      .Apply(v, bytes);
  return bytes;
}

const BoardSchema<VolumeConfig> kVolumeSchema(
    "a volume",
    {
        {"folder",
         [](const BoardValue& v, VolumeConfig& c) {
           std::string text = v.NonEmptyString();
           if (std::filesystem::path(text).is_relative()) text = InsidePath(v, "a folder inside the board directory, or an absolute one");
           c.folder = text;
         },
         true},
        {"read_only", [](const BoardValue& v, VolumeConfig& c) { c.readOnly = v.Bool(); }},
        {"device_path", [](const BoardValue& v, VolumeConfig& c) { c.devicePath = v.Bool(); }},
        {"removable", [](const BoardValue& v, VolumeConfig& c) { c.removable = v.Bool(); }},
        {"label", [](const BoardValue& v, VolumeConfig& c) { c.label = v.String(); }},
        {"files",
         [](const BoardValue& v, VolumeConfig& c) {
           c.files.clear();
           for (const auto& [name, content] : v.Members("an object of files by path")) {
             nlohmann::ordered_json nameJson = name;
             BoardValue nameValue(nameJson, content.Context(), content.Path());
             c.files[InsidePath(nameValue, "a file path inside the folder")] = FileContent(content);
           }
         }},
    });

const BoardSchema<BdsSettings> kBdsSchema(
    "bds", {
               {"all_drivers_connected",
                [](const BoardValue& v, BdsSettings& b) {
                  std::string mode = v.String();
                  if (mode == "after_connect") b.allDriversConnected = AllDriversConnected::AfterConnect;
                  else if (mode == "before_dxe") b.allDriversConnected = AllDriversConnected::BeforeDxe;
                  else if (mode == "never") b.allDriversConnected = AllDriversConnected::Never;
                  else v.Expected("one of after_connect, before_dxe and never");
                }},
           });
}  // namespace

std::vector<VolumeConfig> VolumesSection(const BoardValue& value) {
  std::vector<VolumeConfig> volumes;
  for (const auto& element : value.Elements("an array of volumes")) {
    VolumeConfig volume;
    kVolumeSchema.Apply(element, volume);
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

void BdsSection(const BoardValue& value, BoardConfig& config) { kBdsSchema.Apply(value, config.bds); }

namespace {
// A firmware-volume file: the name of a host file (a relative one starts at
// the board file's directory), read now to say early when it cannot be, and
// again at each boot; or {"hex": "..."}, its bytes.
FirmwareFile FirmwareFileContent(const BoardValue& v) {
  FirmwareFile file;
  if (v.Json().is_string()) {
    std::filesystem::path path = v.NonEmptyString();
    if (path.is_relative()) path = v.Context().directory / path;
    try {
      ReadRegularFile(path, "the firmware-volume file");
    } catch (const HostFileError& e) {
      v.Fail("cannot read the firmware-volume file '" + path.string() + "': " + e.Problem());
    }
    file.path = std::filesystem::absolute(path);
    return file;
  }
  BoardSchema<FirmwareFile>("a firmware-volume file: the name of a host file or {\"hex\": ...}",
                            {{"hex", [](const BoardValue& m, FirmwareFile& f) { f.bytes = m.Hex(); }, true}})
      .Apply(v, file);
  return file;
}

const BoardSchema<FirmwareVolumeConfig> kFirmwareVolumeSchema(
    "a firmware volume",
    {
        {"files",
         [](const BoardValue& v, FirmwareVolumeConfig& c) {
           c.files.clear();
           for (const auto& [name, content] : v.Members("an object of files by GUID")) {
             nlohmann::ordered_json nameJson = name;
             BoardValue nameValue(nameJson, content.Context(), content.Path());
             FirmwareFile file = FirmwareFileContent(content);
             file.name = nameValue.Guid();
             c.files.push_back(std::move(file));
           }
         }},
    });
}  // namespace

std::vector<FirmwareVolumeConfig> FirmwareVolumesSection(const BoardValue& value) {
  std::vector<FirmwareVolumeConfig> volumes;
  for (const auto& element : value.Elements("an array of firmware volumes")) {
    FirmwareVolumeConfig volume;
    kFirmwareVolumeSchema.Apply(element, volume);
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

}  // namespace vboard
