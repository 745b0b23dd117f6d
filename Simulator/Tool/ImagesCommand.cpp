// vboard images: the manifests of the built images.
#include <algorithm>
#include <ostream>

#include "Tool/Commands.h"
#include "Core/ImageManifest.h"
#include "Tool/Report.h"

namespace vboard::tool {

namespace {
Json ManifestJson(const ImageManifest& m) {
  return {{"name", m.name},
          {"kind", ToString(m.kind)},
          {"entry", m.entry},
          {"libraries", m.libraries},
          {"constructors", m.constructors},
          {"destructors", m.destructors},
          {"pcds", m.pcds},
          {"consumes", m.consumes},
          {"produces", m.produces}};
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : " ") + item;
  return text.empty() ? "-" : text;
}
}  // namespace

int ListImages(const std::string& directory, bool json, std::ostream& out, std::ostream& err) {
  std::vector<ImageManifest> manifests;
  try {
    manifests = ReadImageManifests(directory);
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return kExitFailure;
  }
  if (json) {
    Json list = Json::array();
    for (const auto& m : manifests) list.push_back(ManifestJson(m));
    out << JsonLine({{"images", list}}) << "\n";
    return kExitOk;
  }
  std::size_t name = 4, kind = 4, entry = 5;
  for (const auto& m : manifests) {
    name = std::max(name, m.name.size());
    kind = std::max(kind, std::string(ToString(m.kind)).size());
    entry = std::max(entry, m.entry.size());
  }
  auto column = [](const std::string& text, std::size_t width) { return text + std::string(width + 2 - text.size(), ' '); };
  out << column("NAME", name) << column("KIND", kind) << column("ENTRY", entry) << "PRODUCES\n";
  for (const auto& m : manifests) {
    out << column(m.name, name) << column(ToString(m.kind), kind) << column(m.entry, entry) << Joined(m.produces)
        << "\n";
  }
  return kExitOk;
}

}  // namespace vboard::tool
