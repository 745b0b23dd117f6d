#include "Core/ImageManifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "Core/FileCache.h"
#include "Core/HostFile.h"

namespace vboard {

namespace {
ImageKind KindNamed(const std::string& text, const std::string& name) {
  for (ImageKind kind : {ImageKind::Peim, ImageKind::DxeDriver, ImageKind::DxeRuntimeDriver, ImageKind::UefiDriver,
                         ImageKind::UefiApplication}) {
    if (text == ToString(kind)) return kind;
  }
  throw ImageManifestError("image " + name + ": its manifest names an unknown kind \"" + text + "\"");
}

ImageManifest ParseText(const std::string& name, const std::string& path, const std::string& text);

ImageManifest Parse(const std::string& name, const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    throw ImageManifestError("image " + name + ": no manifest '" + path + "' (is it built?)");
  }
  // A boot reads the manifest of every image it dispatches; parsed once per
  // process while the file stays as it was.
  static FileCache<ImageManifest> parsed(256, [](const ImageManifest&) { return 1; });
  constexpr std::uint64_t kLimit = 1u << 20;
  try {
    RegularFile file(path, "the manifest of image " + name, kLimit);
    auto m = parsed.Get(path, file, [&](RegularFile& f) {
      auto bytes = ReadRest(f, kLimit);
      return ParseText(name, path, std::string(bytes.begin(), bytes.end()));
    });
    if (m->name != name) {
      throw ImageManifestError("image " + name + ": the manifest '" + path + "' describes " + m->name);
    }
    return *m;
  } catch (const HostFileError& e) {
    throw ImageManifestError(e.what());
  }
}

ImageManifest ParseText(const std::string& name, const std::string& path, const std::string& text) {
  ImageManifest m;
  try {
    auto j = nlohmann::json::parse(text);
    m.name = j.at("name").get<std::string>();
    m.kind = KindNamed(j.at("kind").get<std::string>(), name);
    m.entry = j.at("entry").get<std::string>();
    m.libraries = j.at("libraries").get<std::vector<std::string>>();
    m.constructors = j.at("constructors").get<std::vector<std::string>>();
    m.destructors = j.at("destructors").get<std::vector<std::string>>();
    m.pcds = j.at("pcds").get<std::vector<std::uint64_t>>();
    m.consumes = j.at("consumes").get<std::vector<std::string>>();
    m.produces = j.at("produces").get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& e) {
    throw ImageManifestError("image " + name + ": the manifest '" + path + "' cannot be read: " + e.what());
  }
  return m;
}
}  // namespace

std::string ManifestPathOf(const std::string& name, const std::string& directory) {
  std::filesystem::path dir = directory.empty() ? ImageLoader::DefaultImageDirectory() : directory;
  return (dir / (name + ".json")).string();
}

ImageManifest ReadImageManifest(const std::string& name, const std::string& directory) {
  return Parse(name, ManifestPathOf(name, directory));
}

std::vector<ImageManifest> ReadImageManifests(const std::string& directory) {
  std::filesystem::path dir = directory.empty() ? ImageLoader::DefaultImageDirectory() : directory;
  std::vector<ImageManifest> manifests;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() != ".json") continue;
    manifests.push_back(Parse(entry.path().stem().string(), entry.path().string()));
  }
  if (error) throw ImageManifestError("cannot list the images in '" + dir.string() + "': " + error.message());
  std::sort(manifests.begin(), manifests.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return manifests;
}

}  // namespace vboard
