// libFuzzer harness of the board-file loader: any bytes given as a board
// file are either a board or a BoardFileError. Anything else that escapes
// (another exception, a crash, a sanitizer report) is a fault of the loader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "Board/Files/BoardFile.h"

namespace {
// Relative paths of a board file start in an empty directory of its own,
// removed at exit (kept on the heap, so that it outlives static destructors).
const std::filesystem::path& Scratch() {
  static const std::filesystem::path* path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vboard-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    auto* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Scratch(), ignored);
    });
    return made;
  }();
  return *path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    vboard::ParseBoardFile(text, "fuzz.json", Scratch());
  } catch (const vboard::BoardFileError&) {
  }
  return 0;
}
