// The manifest the build writes beside every image (NAME.json in the image
// directory): what the image's declaration says about it. The board takes an
// image's kind from it; `vboard images` lists them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/ImageLoader.h"

namespace vboard {

struct ImageManifest {
  std::string name;
  ImageKind kind = ImageKind::DxeDriver;
  std::string entry;
  std::vector<std::string> libraries;     // every library linked, dependencies first
  std::vector<std::string> constructors;  // in the order the entry glue calls them
  std::vector<std::string> destructors;
  std::vector<std::uint64_t> pcds;         // PCD tokens the image's own sources use
  std::vector<std::string> consumes;       // protocols (PPIs for a PEIM) it locates
  std::vector<std::string> produces;       // and installs
};

// An image the board names that has no usable manifest, or that sits in the
// wrong dispatch list: a fault of the board, not of the image.
class ImageManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// NAME.json in `directory` (empty: the built images).
std::string ManifestPathOf(const std::string& name, const std::string& directory = {});
// Throws ImageManifestError naming the image when there is no manifest or it
// cannot be read.
ImageManifest ReadImageManifest(const std::string& name, const std::string& directory = {});
// Every manifest in `directory`, by name.
std::vector<ImageManifest> ReadImageManifests(const std::string& directory = {});

}  // namespace vboard
