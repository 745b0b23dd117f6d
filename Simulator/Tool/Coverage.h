// Coverage of the firmware lines the images ran, in a build whose images
// count them (the `coverage` preset: gcov counters merged into the .gcda
// files of the build tree as each loaded image is closed). The report is
// gcovr's HTML, one page per image (its own folder's sources) and one for
// the firmware libraries, under an index of every image.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace vboard::tool {

struct CoverageBuild {
  std::filesystem::path build;   // the build tree (holds images/ and the counters)
  std::filesystem::path source;  // the source tree
};

// The build of the images this program loads (the parent of their folder).
CoverageBuild CurrentCoverageBuild();
// Empty when the build counts lines; else why not, and what to do.
std::string CheckCoverageBuild(const CoverageBuild& build);
// Forget the counts so far (the .gcda files of the firmware's objects).
void ResetCoverage(const CoverageBuild& build);
// Write `out`/index.html and a folder per image. Returns an exit status;
// problems go to `err`.
int WriteCoverageReport(const CoverageBuild& build, const std::filesystem::path& out, std::ostream& err);

}  // namespace vboard::tool
