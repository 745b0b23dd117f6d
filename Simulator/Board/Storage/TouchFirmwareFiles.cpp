#include "Board/Storage/TouchFirmwareFiles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vboard::touchfiles {

namespace {

// A small deterministic byte source, so the same seed gives the same files.
class Bytes {
 public:
  explicit Bytes(std::uint32_t seed) : x_(seed * 2654435761u + 0x9E3779B9u) {}
  std::uint8_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return static_cast<std::uint8_t>(x_ >> 8);
  }

 private:
  std::uint32_t x_;
};

constexpr std::uint8_t kUserData = 38;

}  // namespace

std::vector<std::uint8_t> FirmwareImage(const FirmwareLayout& layout) {
  constexpr std::size_t kOverhead = 2 + 3;
  if (layout.frameBytes < kOverhead + TouchController::kFirmwareHeaderSize || layout.frameBytes > 0xFFFF + 2) {
    throw std::invalid_argument("touch firmware: a frame of " + std::to_string(layout.frameBytes) + " bytes cannot hold the header");
  }
  if (layout.imageBytes < layout.frameBytes) throw std::invalid_argument("touch firmware: the image is shorter than one frame");
  std::size_t frames = (layout.imageBytes + layout.frameBytes - 1) / layout.frameBytes;
  // A last frame too short for its length field and CRC is folded into the one before.
  std::size_t last = layout.imageBytes - (frames - 1) * layout.frameBytes;
  if (frames > 1 && last < kOverhead + 1) --frames;
  if (frames > 0xFFFF) throw std::invalid_argument("touch firmware: too many frames");
  std::vector<std::uint8_t> image;
  image.reserve(layout.imageBytes);
  Bytes fill(layout.version << 8 | layout.build);
  for (std::size_t f = 0; f < frames; ++f) {
    std::size_t size = f + 1 < frames ? layout.frameBytes : layout.imageBytes - image.size();
    std::size_t at = image.size();
    std::size_t length = size - 2;
    image.push_back(static_cast<std::uint8_t>(length >> 8));
    image.push_back(static_cast<std::uint8_t>(length));
    std::size_t payload = size - kOverhead;
    std::size_t i = 0;
    if (f == 0) {
      const std::uint8_t header[] = {TouchController::kFirmwareMagic[0], TouchController::kFirmwareMagic[1],
                                     layout.family, layout.variant, layout.version, layout.build,
                                     static_cast<std::uint8_t>(frames >> 8), static_cast<std::uint8_t>(frames)};
      for (auto b : header) image.push_back(b);
      i = sizeof header;
    }
    for (; i < payload; ++i) image.push_back(fill.Next());
    auto crc = TouchCrc24(std::span<const std::uint8_t>(image).subspan(at, size - 3));
    image.push_back(static_cast<std::uint8_t>(crc >> 16));
    image.push_back(static_cast<std::uint8_t>(crc >> 8));
    image.push_back(static_cast<std::uint8_t>(crc));
  }
  return image;
}

std::string FirmwareText(std::span<const std::uint8_t> image, bool lowerCase) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string text;
  text.reserve(image.size() * 2);
  for (auto b : image) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::vector<std::uint8_t> ConfigMemory(std::uint32_t checksum, std::uint32_t seed) {
  std::vector<std::uint8_t> config(TouchController::ConfigSize());
  Bytes fill(seed);
  for (auto& b : config) b = fill.Next();
  // The checksum is affine in the data: with the three free bytes at zero it
  // is c0, and each free bit adds its own column. Solve for the bits that
  // turn c0 into the target (Gaussian elimination over GF(2)).
  std::size_t free = TouchController::ConfigOffset(kUserData);
  for (int i = 0; i < 3; ++i) config[free + i] = 0;
  std::uint32_t c0 = TouchCrc24(config);
  std::array<std::uint32_t, 24> column{};
  for (int bit = 0; bit < 24; ++bit) {
    config[free + bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
    column[bit] = TouchCrc24(config) ^ c0;
    config[free + bit / 8] = 0;
  }
  // Rows: 24 equations (checksum bits), 24 unknowns + right-hand side.
  std::array<std::uint32_t, 24> row{};  // bits 0-23 unknowns, bit 24 the right-hand side
  std::uint32_t want = (checksum & 0xFFFFFF) ^ c0;
  for (int r = 0; r < 24; ++r) {
    for (int bit = 0; bit < 24; ++bit) {
      if (column[bit] >> r & 1) row[r] |= 1u << bit;
    }
    if (want >> r & 1) row[r] |= 1u << 24;
  }
  for (int c = 0; c < 24; ++c) {
    int pivot = -1;
    for (int r = c; r < 24; ++r) {
      if (row[r] >> c & 1) {
        pivot = r;
        break;
      }
    }
    if (pivot < 0) throw std::logic_error("touch configuration: the checksum cannot be reached through the free bytes");
    std::swap(row[c], row[pivot]);
    for (int r = 0; r < 24; ++r) {
      if (r != c && (row[r] >> c & 1)) row[r] ^= row[c];
    }
  }
  for (int bit = 0; bit < 24; ++bit) {
    if (row[bit] >> 24 & 1) config[free + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  if (TouchCrc24(config) != (checksum & 0xFFFFFF)) throw std::logic_error("touch configuration: checksum not reached");
  return config;
}

std::string RawConfigHeader(const std::string& lineEnd) {
  return "OBP_RAW V1" + lineEnd + "A2 01 11 AA 20 34 08" + lineEnd + "000000" + lineEnd + "000000" + lineEnd;
}

std::string RawConfigLine(std::uint8_t type, unsigned instance, std::span<const std::uint8_t> data,
                          const std::string& lineEnd) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04X %04X %04zX", type, instance, data.size());
  std::string line = buf;
  for (auto b : data) {
    std::snprintf(buf, sizeof buf, " %02X", b);
    line += buf;
  }
  return line + lineEnd;
}

std::string RawConfigFile(std::span<const std::uint8_t> config, const std::string& lineEnd) {
  if (config.size() != TouchController::ConfigSize()) throw std::invalid_argument("touch configuration: wrong size");
  std::string text = RawConfigHeader(lineEnd);
  for (const auto& o : TouchController::Objects()) {
    if (o.type == TOUCH_OBJECT_MESSAGE_PROCESSOR || o.type == TOUCH_OBJECT_COMMAND_PROCESSOR ||
        o.type == TOUCH_OBJECT_SERIAL_DATA) {
      continue;
    }
    for (unsigned i = 0; i < o.instances; ++i) {
      text += RawConfigLine(o.type, i, config.subspan(TouchController::ConfigOffset(o.type, i), o.size), lineEnd);
    }
  }
  return text;
}

std::vector<std::uint8_t> SerialDataFile(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> file(size);
  Bytes fill(seed + 0x5E);
  for (auto& b : file) b = fill.Next();
  return file;
}

std::vector<std::uint8_t> SerialStream(std::uint16_t productId, std::span<const std::uint8_t> file) {
  std::size_t length = file.size() + 3;
  const std::uint8_t header[TOUCH_SERIAL_HEADER_SIZE] = {
      static_cast<std::uint8_t>(productId >> 8), static_cast<std::uint8_t>(productId), static_cast<std::uint8_t>(length),
      static_cast<std::uint8_t>(length >> 8), TOUCH_SERIAL_HEADER_MARK};
  std::vector<std::uint8_t> s(sizeof header + file.size());
  std::copy(std::begin(header), std::end(header), s.begin());
  std::copy(file.begin(), file.end(), s.begin() + sizeof header);
  return s;
}

PanelFiles ForPanel(Panel panel) {
  PanelFiles files;
  bool wintek = panel == Panel::Wintek;
  files.checksum = wintek ? TOUCH_WINTEK_CONFIG_CHECKSUM : TOUCH_CANDO_CONFIG_CHECKSUM;
  files.productId = wintek ? TOUCH_WINTEK_PRODUCT_ID : TOUCH_CANDO_PRODUCT_ID;
  files.config = ConfigMemory(files.checksum, wintek ? 1 : 2);
  files.rawConfig = RawConfigFile(files.config);
  files.serialData = SerialDataFile(wintek ? 150 : 130, wintek ? 1 : 2);
  return files;
}

TouchControllerState UpToDateState(Panel panel) {
  auto files = ForPanel(panel);
  TouchControllerState s;
  s.config = files.config;
  s.serialData = SerialStream(files.productId, files.serialData);
  return s;
}

TouchControllerState FactoryState(std::uint8_t variant, std::uint8_t version, std::uint8_t build) {
  TouchControllerState s;
  s.variant = variant;
  s.version = version;
  s.build = build;
  s.config.assign(TouchController::ConfigSize(), 0);
  return s;
}

FirmwareLayout DefaultFirmware() {
  FirmwareLayout layout;
  layout.imageBytes = 32 * 276;
  return layout;
}

FirmwareVolumeConfig TouchFirmwareVolume(const FirmwareLayout& layout) {
  const EFI_GUID fw = TOUCH_FW_FILE_GUID;
  const EFI_GUID cfgWintek = TOUCH_CFG_WINTEK_FILE_GUID;
  const EFI_GUID serialWintek = TOUCH_SERIAL_WINTEK_FILE_GUID;
  const EFI_GUID cfgCando = TOUCH_CFG_CANDO_FILE_GUID;
  const EFI_GUID serialCando = TOUCH_SERIAL_CANDO_FILE_GUID;
  auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  auto wintek = ForPanel(Panel::Wintek);
  auto cando = ForPanel(Panel::Cando);
  FirmwareVolumeConfig volume;
  volume.files.push_back({fw, {}, bytes(FirmwareText(FirmwareImage(layout)))});
  volume.files.push_back({cfgWintek, {}, bytes(wintek.rawConfig)});
  volume.files.push_back({serialWintek, {}, wintek.serialData});
  volume.files.push_back({cfgCando, {}, bytes(cando.rawConfig)});
  volume.files.push_back({serialCando, {}, cando.serialData});
  return volume;
}

void PutVolumeFile(std::vector<FirmwareVolumeConfig>& volumes, const EFI_GUID& name, std::vector<std::uint8_t> bytes) {
  for (auto& volume : volumes) {
    for (auto& file : volume.files) {
      if (std::memcmp(&file.name, &name, sizeof name) == 0) {
        file.path.clear();
        file.bytes = std::move(bytes);
        return;
      }
    }
  }
  if (volumes.empty()) volumes.emplace_back();
  volumes.back().files.push_back({name, {}, std::move(bytes)});
}

}  // namespace vboard::touchfiles
