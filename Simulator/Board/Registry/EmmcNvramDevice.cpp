// The eMMC's default NVRAM image, which the platform's PEI places at the
// store's memory copy for the early selection. It is the board's persistent
// emmc-nvram.bin; a new board's image is the one the board file gives, or
// built from its store description.

#include "Board/Files/BoardDirectory.h"
#include "Board/Files/DeviceSchemas.h"
#include "Core/HostFile.h"
#include "Board/Storage/NvramImage.h"
#include "Core/Hex.h"

namespace vboard {

namespace {
using Image = std::vector<std::uint8_t>;

// "nvram": a JSON store description, or the name of a raw image file of the
// store's size (a relative name starts at the board file's directory).
const BoardSchema<EmmcSettings> kEmmcSchema(
    "the eMMC settings",
    {
        {"nvram",
         [](const BoardValue& v, EmmcSettings& e) {
           if (v.Json().is_string()) {
             std::filesystem::path path = v.String();
             if (path.is_relative()) path = v.Context().directory / path;
             Image image;
             try {
               image = ReadRegularFile(path, "the eMMC NVRAM image");
             } catch (const HostFileError& e) {
               v.Fail("cannot read the eMMC NVRAM image '" + path.string() + "': " + e.Problem());
             }
             if (image.size() != nvram::kStoreSize) {
               v.Fail("the eMMC NVRAM image '" + path.string() + "' has " + std::to_string(image.size()) +
                      " bytes; it must have " + std::to_string(nvram::kStoreSize) + " (" + Hex(nvram::kStoreSize) + ")");
             }
             e.nvramImage = std::move(image);
             return;
           }
           if (!v.Json().is_object()) v.Expected("a store description (an object) or the name of an image file");
           auto description = nlohmann::json::parse(v.Json().dump());
           try {
             nvram::BuildFromJson(description);
           } catch (const std::exception& error) {
             v.Fail(error.what());
           }
           e.nvramStore = std::move(description);
           e.nvramImage.clear();
         }},
    });

void CheckSize(const Image& image) {
  if (image.size() != nvram::kStoreSize) {
    throw std::runtime_error("the eMMC NVRAM image has " + std::to_string(image.size()) + " bytes; it must have " +
                             std::to_string(nvram::kStoreSize));
  }
}

void Provision(Image& image, const BoardConfig& config) {
  image = !config.emmc.nvramImage.empty()
              ? config.emmc.nvramImage
              : nvram::BuildFromJson(config.emmc.nvramStore, static_cast<std::uint32_t>(nvram::kStoreSize));
  CheckSize(image);
}

void Load(Image& image, const std::filesystem::path& file) {
  Image bytes = ReadRegularFile(file, "the eMMC NVRAM image");
  if (bytes.size() != nvram::kStoreSize) {
    std::string problem =
        "it has " + std::to_string(bytes.size()) + " bytes; it must have " + std::to_string(nvram::kStoreSize);
    throw HostFileError("the eMMC NVRAM image '" + file.string() + "' has " + std::to_string(bytes.size()) +
                            " bytes; it must have " + std::to_string(nvram::kStoreSize),
                        problem);
  }
  image = std::move(bytes);
}

void Save(const Image& image, const std::filesystem::path& file) {
  ReplaceFile(file.parent_path(), file.filename().string(), image, "the eMMC NVRAM image");
}
}  // namespace

DeviceRegistration EmmcNvramDevice() {
  return {
      .name = "emmc",
      .settings = SettingsIn(&BoardConfig::emmc, kEmmcSchema),
      .make =
          [](const BoardConfig&, BoardDevices&) {
            return MakeDevice(std::make_unique<Image>(), {.provision = Provision, .load = Load, .save = Save});
          },
      .stateFile = kEmmcNvramName,
  };
}

}  // namespace vboard
