// Whole boots of the stock board inside one process, as `vboard boot` runs
// them (the trace streamed to no one), so that the host time of a boot is
// seen without the process start around it:
// - FirstBoot: a new board (its devices made and provisioned) and its boot;
// - FurtherBoot: one more boot of a board that has booted (a new platform,
//   every image loaded afresh, the persistent devices kept);
// - DirectoryBoot: one more boot of a board kept in a board directory (its
//   state files saved after the boot), next to FurtherBoot.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Board/Board.h"
#include "Board/Files/BoardDirectory.h"
#include "Board/Files/BoardFile.h"
#include "Board/Files/Presets.h"

namespace vboard {
namespace {

BoardConfig Stock() { return PresetBoard(*FindPreset("stock")); }

void Check(const std::vector<BootResult>& boots) {
  if (boots.size() != 1 || boots[0].end != EndKind::Handoff) throw std::runtime_error("the stock board did not boot");
}

void FirstBoot(benchmark::State& state) {
  for (auto _ : state) {
    Board board(Stock());
    board.Tracer().SetKeepInMemory(false);
    Check(board.Run(1));
  }
}

void FurtherBoot(benchmark::State& state) {
  Board board(Stock());
  board.Tracer().SetKeepInMemory(false);
  Check(board.Run(1));
  for (auto _ : state) Check(board.Run(1));
}

class Directory {
 public:
  Directory() : path_(std::filesystem::temp_directory_path() / ("vboard-bench-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    CreateBoardDirectory(*FindPreset("stock"), path_);
  }
  ~Directory() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void DirectoryBoot(benchmark::State& state) {
  Directory directory;
  Board board(LoadBoardFile(directory.Path()));
  board.Tracer().SetKeepInMemory(false);
  Check(board.Run(1));
  for (auto _ : state) Check(board.Run(1));
}

BENCHMARK(FirstBoot)->Unit(benchmark::kMillisecond);
BENCHMARK(FurtherBoot)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectoryBoot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vboard

BENCHMARK_MAIN();
