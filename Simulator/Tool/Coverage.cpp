/*
 * Runs gcovr over the counter files of a build tree and gathers its line totals into an HTML
 * index. The functions share no state in memory: what links them is the .gcda files on disk, so
 * ResetCoverage belongs before the run to be measured and WriteCoverageReport after it. For each
 * image, ImageFolder finds the sources, Report spawns gcovr and reads back its JSON summary, and
 * the result becomes a table row. An image without a report is marked in its row and the others
 * still go ahead.
 */
#include "Tool/Coverage.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "Core/ImageLoader.h"
#include "Core/ImageManifest.h"
#include "Core/Trace.h"

#ifndef VBOARD_SOURCE_DIR
// Lets the file compile when the build defines no source folder.
#define VBOARD_SOURCE_DIR ""
#endif

// POSIX leaves this declaration to the program; it is passed on so that the child inherits the
// environment.
extern char** environ;

namespace vboard::tool {

namespace fs = std::filesystem;

namespace {
// The firmware's folders: images and their libraries (the simulator is not counted).
const char* const kFirmwareFolders[] = {"Platform", "Library", "Tests/Images"};

// Run a program with these arguments (no shell); its stdout goes nowhere.
int Spawn(const std::vector<std::string>& args) {
  // The pointers refer to the strings in args, which outlive the call, and the list must end in a
  // null pointer.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is redirected in the child alone; stderr is left as it is, so the program's error
  // messages still show.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // A child ended by a signal counts as -1, like one that never started. A child that could not
  // execute the program may instead exit with 127, so callers should treat any nonzero value as
  // failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The source folder of an image: the folder of that name under the firmware's folders.
fs::path ImageFolder(const fs::path& source, const std::string& name) {
  // The first match in folder order wins. A top folder that does not exist sets error, which skips
  // its loop.
  for (const char* top : kFirmwareFolders) {
    std::error_code error;
    fs::recursive_directory_iterator it(source / top, error), end;
    for (; !error && it != end; it.increment(error)) {
      // The folder whose CMakeLists.txt declares the image (a folder of
      // images may bear the name of one of them).
      if (!it->is_directory(error) || it->path().filename() != name) continue;
      std::ifstream list(it->path() / "CMakeLists.txt");
      std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
      if (text.find("kp_firmware_image(" + name) != std::string::npos) return it->path();
    }
  }
  // An empty path tells the caller that no folder declares the image.
  return {};
}

// ok separates a missing report from a report that counted zero lines.
struct Summary {
  bool ok = false;
  std::uint64_t covered = 0, total = 0;
};

// gcovr over the counters of one build folder, for the sources of one folder.
Summary Report(const CoverageBuild& build, const fs::path& sources, const fs::path& out, const std::string& title) {
  // The object tree mirrors the source tree, so sources in <source>/Library have their counters
  // under <build>/Library.
  fs::path objects = build.build / fs::relative(sources, build.source);
  fs::create_directories(out);
  // Joining with "" ends the filter in a slash, so that a folder A does not also take in a sibling
  // named AB.
  int status = Spawn({"gcovr", "--root", build.source.string(), "--filter", (sources / "").string(), "--html-details",
                      (out / "index.html").string(), "--html-title", title, "--json-summary",
                      (out / "summary.json").string(), objects.string()});
  Summary summary;
  if (status != 0) return summary;
  // A missing or malformed summary makes the parser throw. Since ok is set last, the caller then
  // sees no report.
  try {
    std::ifstream in(out / "summary.json");
    auto json = nlohmann::json::parse(in);
    summary.covered = json.value("line_covered", 0ull);
    summary.total = json.value("line_total", 0ull);
    summary.ok = true;
  } catch (const std::exception&) {
  }
  return summary;
}

// Works character by character, so the & of an entity just written is not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c".
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}
}  // namespace

CoverageBuild CurrentCoverageBuild() {
  return {fs::path(ImageLoader::DefaultImageDirectory()).parent_path(), VBOARD_SOURCE_DIR};
}

std::string CheckCoverageBuild(const CoverageBuild& build) {
  for (const char* top : kFirmwareFolders) {
    std::error_code error;
    fs::recursive_directory_iterator it(build.build / top, error), end;
    for (; !error && it != end; it.increment(error)) {
      // The compiler writes .gcno files when it builds with coverage, so one is proof enough even
      // before any image has run.
      if (it->path().extension() == ".gcno") return {};
    }
  }
  return "the images of " + build.build.string() +
         " do not count their lines; build them for coverage: cmake --preset coverage && cmake --build --preset "
         "coverage, then run build/coverage/vboard";
}

void ResetCoverage(const CoverageBuild& build) {
  for (const char* top : kFirmwareFolders) {
    std::error_code error;
    fs::recursive_directory_iterator it(build.build / top, error), end;
    for (; !error && it != end; it.increment(error)) {
      // Only the counts go; the .gcno files describe the code the counters belong to, and the
      // report still needs them.
      if (it->path().extension() == ".gcda") fs::remove(it->path(), error);
    }
  }
}

int WriteCoverageReport(const CoverageBuild& build, const fs::path& out, std::ostream& err) {
  if (std::string problem = CheckCoverageBuild(build); !problem.empty()) {
    err << "vboard: --coverage: " << problem << "\n";
    return 2;
  }
  std::vector<ImageManifest> images;
  try {
    // The manifests come from the default image directory whatever build says, so the two agree
    // when build came from CurrentCoverageBuild.
    images = ReadImageManifests(ImageLoader::DefaultImageDirectory());
  } catch (const std::exception& e) {
    err << "vboard: " << e.what() << "\n";
    return 1;
  }
  std::error_code error;
  // Made here with an error code so that a bad output path ends in a message; the call in Report
  // would throw.
  fs::create_directories(out, error);
  if (error) {
    err << "vboard: --coverage: cannot make " << out.string() << ": " << error.message() << "\n";
    return 1;
  }
  // An empty link marks an image without a source folder, which the index words differently from a
  // failed report.
  struct Row {
    std::string name, link;
    Summary summary;
  };
  std::vector<Row> rows;
  for (const auto& image : images) {
    fs::path folder = ImageFolder(build.source, image.name);
    Row row{image.name, image.name + "/index.html", {}};
    // A test image built from another image's folder has no folder of its own:
    // it is listed, its lines are counted on that image's page.
    if (folder.empty()) {
      row.link.clear();
      rows.push_back(std::move(row));
      continue;
    }
    row.summary = Report(build, folder, out / image.name, image.name + " (firmware image)");
    if (!row.summary.ok) err << "vboard: --coverage: gcovr made no report for image " << image.name << "\n";
    rows.push_back(std::move(row));
  }
  Row libraries{"firmware libraries", "libraries/index.html",
                Report(build, build.source / "Library", out / "libraries", "firmware libraries")};
  rows.push_back(std::move(libraries));

  std::ofstream index(out / "index.html", std::ios::trunc);
  index << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Firmware coverage</title>\n"
        << "<style>body{font-family:sans-serif} td,th{padding:2px 12px;text-align:left} td.n{text-align:right}</style>"
        << "</head><body>\n<h1>Firmware lines run, per image</h1>\n"
        << "<table>\n<tr><th>Image</th><th>Lines run</th><th>Lines</th><th>Share</th></tr>\n";
  for (const auto& row : rows) {
    // The dash stays when there is no report or no line to count, which also avoids dividing by
    // zero. With 45 of 60 lines run the share reads 75.0%.
    char share[16] = "-";
    if (row.summary.ok && row.summary.total) {
      std::snprintf(share, sizeof share, "%.1f%%", 100.0 * static_cast<double>(row.summary.covered) /
                                                        static_cast<double>(row.summary.total));
    }
    index << "<tr><td>";
    if (row.summary.ok) index << "<a href=\"" << Escaped(row.link) << "\">" << Escaped(row.name) << "</a>";
    else if (row.link.empty()) index << Escaped(row.name) << " (no sources of its own: built from another image's)";
    else index << Escaped(row.name) << " (no report)";
    index << "</td><td class=\"n\">" << row.summary.covered << "</td><td class=\"n\">" << row.summary.total
          << "</td><td class=\"n\">" << share << "</td></tr>\n";
  }
  index << "</table>\n<p>A library's lines are counted over every image that links it.</p>\n</body></html>\n";
  // Stream errors stick, so this one test after the flush also catches a failed open or an earlier
  // failed write.
  if (!index.flush()) {
    err << "vboard: --coverage: cannot write " << (out / "index.html").string() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace vboard::tool
