// Runs the built vboard program through the shell, in a scratch directory of
// the test's own, and keeps what it wrote to stdout and stderr.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vboard::tooltest {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ToolRig : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vboard-tool19-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path In(const std::string& name) const { return dir_ / name; }
  fs::path WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(In(name)) << text;
    return In(name);
  }

  // `vboard ARGS` run by sh in the scratch directory.
  ToolRun Run(const std::string& args) const { return Shell(std::string("'") + VBOARD_TOOL + "' " + args); }

  // A shell command line run in the scratch directory, with `vboard` on PATH.
  ToolRun Shell(const std::string& line) const {
    std::string tool = fs::path(VBOARD_TOOL).parent_path().string();
    std::string command = "cd '" + dir_.string() + "' && PATH='" + tool + "':\"$PATH\" && { " + line + " ; } >'" +
                          In(".stdout").string() + "' 2>'" + In(".stderr").string() + "'";
    int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadText(In(".stdout"));
    run.err = ReadText(In(".stderr"));
    return run;
  }

 private:
  fs::path dir_;
};

}  // namespace vboard::tooltest
