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
#include <functional>
#include <optional>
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

// What tells one version of a file from another: the file (device, inode),
// its size and its modification time. Two equal stamps of a name mean the
// name still holds the file as it was when the first was taken (short of a
// write in place within one timestamp tick of the clock).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeSec = 0;
  std::int64_t mtimeNsec = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `file` itself (a symlink is not followed); nullopt unless it
// is a regular file.
std::optional<FileStamp> StampOf(const std::filesystem::path& file);

// A regular file of at most `limit` bytes, open for reading from its start,
// checked as ReadRegularFile checks it before a byte is read. `what` names the
// file in messages. Throws HostFileError.
class RegularFile {
 public:
  RegularFile(const std::filesystem::path& file, const std::string& what, std::uint64_t limit = kHostFileLimit);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  std::uint64_t Size() const { return stamp_.size; }  // when it was opened
  const FileStamp& Stamp() const { return stamp_; }
  int Fd() const { return fd_; }
  // Up to out.size() bytes from where the last read ended; fewer only at the
  // end of the file. Throws HostFileError.
  std::size_t Read(std::span<std::uint8_t> out);
  // The error for `problem` with this file ("cannot read WHAT 'FILE': PROBLEM").
  HostFileError Fail(const std::string& problem) const;

 private:
  std::filesystem::path file_;
  std::string what_;
  int fd_ = -1;
  FileStamp stamp_;
};

// The bytes of a regular file of at most `limit` bytes. `what` names the file
// in messages ("the board file"). Throws HostFileError.
std::vector<std::uint8_t> ReadRegularFile(const std::filesystem::path& file, const std::string& what,
                                          std::uint64_t limit = kHostFileLimit);
std::string ReadRegularText(const std::filesystem::path& file, const std::string& what,
                            std::uint64_t limit = kHostFileLimit);
// The rest of an open file, at most `limit` bytes in all. Throws HostFileError.
std::vector<std::uint8_t> ReadRest(RegularFile& file, std::uint64_t limit = kHostFileLimit);

// Replace `directory`/`name` with `bytes`: written to a new file created
// exclusively in `directory`, flushed, then renamed over `name` (a symlink at
// `name` is replaced, not followed). A regular file at `name` that holds
// exactly `bytes` already is left as it is. Throws HostFileError; on failure
// the old file stays as it was.
void ReplaceFile(const std::filesystem::path& directory, const std::string& name, std::span<const std::uint8_t> bytes,
                 const std::string& what);

// ReplaceFile with the new file's bytes written by `fill` on the new file's
// descriptor (0 when all went well, else an errno value, which fails the
// replacement). Returns the stamp the replaced name has afterwards.
FileStamp ReplaceFileWith(const std::filesystem::path& directory, const std::string& name, const std::string& what,
                          const std::function<int(int fd)>& fill);
// Writes all of `bytes` at the descriptor's position: 0, or an errno value.
int WriteAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace vboard
