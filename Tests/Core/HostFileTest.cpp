// Replacing a host file: a new file renamed over the old one, a symlink at
// the name replaced and never followed, and a file that already holds the
// bytes left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/HostFile.h"

namespace vboard {
namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ino_t Inode(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0);
  return info.st_ino;
}

TEST(HostFile, ReplacingWritesOnlyWhatDiffersAndFollowsNoSymlink) {
  auto dir = fs::temp_directory_path() / ("vboard-hostfile-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto put = [&](const std::string& text) {
    ReplaceFile(dir, "state.bin", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, "the state");
  };
  const auto file = dir / "state.bin";
  put("first");
  EXPECT_EQ(Text(file), "first");
  auto first = Inode(file);
  put("first");  // the same bytes: left as it is
  EXPECT_EQ(Inode(file), first);
  struct Case {
    const char* what;
    std::string text;
  };
  for (const auto& c : {Case{"same size, other bytes", "fires"}, Case{"longer", "firstly"}, Case{"shorter", "fir"},
                        Case{"empty", ""}}) {
    SCOPED_TRACE(c.what);
    auto before = Inode(file);
    put(c.text);
    EXPECT_EQ(Text(file), c.text);
    EXPECT_NE(Inode(file), before);
  }

  // A symlink at the name to a file with the very bytes: replaced by a file
  // of its own, the target untouched.
  std::ofstream(dir / "victim", std::ios::binary) << "kept";
  fs::remove(file);
  fs::create_symlink(dir / "victim", file);
  put("kept");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(Text(file), "kept");
  put("changed");
  EXPECT_EQ(Text(dir / "victim"), "kept");
  EXPECT_EQ(Text(file), "changed");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vboard
