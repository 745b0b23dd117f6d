// Files of the host that the board reads and writes on a user's behalf:
// board files, the images they name and the state files of a board
// directory. Whatever a user points at, a read takes a regular file of a
// bounded size only (a directory, a device, a FIFO or a file that grows
// while it is read is refused before or instead of being read), and a write
// replaces a file of a directory through a temporary file created
// exclusively in that directory, so a symlink planted at either name is
// never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vboard {

// what(): the problem with the file named ("cannot read the SPI image 'x':
// it is a directory, not a file"); Problem(): the part after the name.
class HostFileError : public std::runtime_error {
 public:
  HostFileError(const std::string& message, std::string problem)
      : std::runtime_error(message), problem_(std::move(problem)) {}
  const std::string& Problem() const { return problem_; }

 private:
  std::string problem_;
};

// Board files and the images and state files they name stay well below this.
inline constexpr std::uint64_t kHostFileLimit = 256ull << 20;

// The bytes of a regular file of at most `limit` bytes. `what` names the file
// in messages ("the board file"). Throws HostFileError.
std::vector<std::uint8_t> ReadRegularFile(const std::filesystem::path& file, const std::string& what,
                                          std::uint64_t limit = kHostFileLimit);
std::string ReadRegularText(const std::filesystem::path& file, const std::string& what,
                            std::uint64_t limit = kHostFileLimit);

// Replace `directory`/`name` with `bytes`: written to a new file created
// exclusively in `directory`, flushed, then renamed over `name` (a symlink at
// `name` is replaced, not followed). Throws HostFileError; on failure the
// old file stays as it was.
void ReplaceFile(const std::filesystem::path& directory, const std::string& name, std::span<const std::uint8_t> bytes,
                 const std::string& what);

}  // namespace vboard
