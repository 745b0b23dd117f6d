#include "Core/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vboard {

namespace {

std::string Quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

FileStamp StampFrom(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

template <typename Buffer>
Buffer ReadAll(RegularFile& in, std::uint64_t limit) {
  Buffer bytes(static_cast<std::size_t>(in.Size()), 0);
  std::size_t done = 0;
  // One byte more than the size: a file that grows while it is read is
  // seen, and read no further than the limit.
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > limit) {
        throw in.Fail("it is larger than " + std::to_string(limit) + " bytes, more than it can be");
      }
      bytes.resize(bytes.size() + 1);
    }
    std::size_t n = in.Read({reinterpret_cast<std::uint8_t*>(bytes.data()) + done, bytes.size() - done});
    if (n == 0) break;
    done += n;
  }
  bytes.resize(done);
  return bytes;
}

template <typename Buffer>
Buffer Read(const std::filesystem::path& file, const std::string& what, std::uint64_t limit) {
  RegularFile in(file, what, limit);
  return ReadAll<Buffer>(in, limit);
}

}  // namespace

std::optional<FileStamp> StampOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return StampFrom(info);
}

RegularFile::RegularFile(const std::filesystem::path& file, const std::string& what, std::uint64_t limit)
    : file_(file), what_(what) {
  // Non-blocking, so that opening a FIFO with no writer does not wait; the
  // kind is checked on the open file before a byte is read.
  fd_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw Fail(std::strerror(errno));
  Descriptor guard(fd_);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw Fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw Fail(std::string("it is ") + KindOf(info.st_mode) + ", not a file");
  stamp_ = StampFrom(info);
  if (stamp_.size > limit) throw Fail("it is larger than " + std::to_string(limit) + " bytes, more than it can be");
  guard.Release();
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

HostFileError RegularFile::Fail(const std::string& problem) const {
  return HostFileError("cannot read " + what_ + " " + Quoted(file_) + ": " + problem, problem);
}

std::size_t RegularFile::Read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Fail(std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::vector<std::uint8_t> ReadRegularFile(const std::filesystem::path& file, const std::string& what,
                                          std::uint64_t limit) {
  return Read<std::vector<std::uint8_t>>(file, what, limit);
}

std::string ReadRegularText(const std::filesystem::path& file, const std::string& what, std::uint64_t limit) {
  return Read<std::string>(file, what, limit);
}

std::vector<std::uint8_t> ReadRest(RegularFile& file, std::uint64_t limit) {
  return ReadAll<std::vector<std::uint8_t>>(file, limit);
}

namespace {
bool HoldsAlready(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  auto stamp = StampOf(file);
  if (!stamp || stamp->size != bytes.size()) return false;
  try {
    RegularFile in(file, "", bytes.size());
    if (in.Stamp() != *stamp) return false;  // not the file that was looked at
    std::vector<std::uint8_t> chunk(std::min<std::size_t>(bytes.size(), 1u << 20));
    for (std::size_t at = 0; at < bytes.size();) {
      auto n = in.Read({chunk.data(), std::min(chunk.size(), bytes.size() - at)});
      if (n == 0 || std::memcmp(chunk.data(), bytes.data() + at, n) != 0) return false;
      at += n;
    }
    std::uint8_t more = 0;
    return in.Read({&more, 1}) == 0;
  } catch (const HostFileError&) {
    return false;
  }
}
}  // namespace

void ReplaceFile(const std::filesystem::path& directory, const std::string& name, std::span<const std::uint8_t> bytes,
                 const std::string& what) {
  // A regular file that holds these bytes already is left as it is: no
  // write, no flush.
  if (HoldsAlready(directory / name, bytes)) return;
  ReplaceFileWith(directory, name, what, [&](int fd) { return WriteAll(fd, bytes); });
}

FileStamp ReplaceFileWith(const std::filesystem::path& directory, const std::string& name, const std::string& what,
                          const std::function<int(int fd)>& fill) {
  auto target = directory / name;
  auto fail = [&](const std::string& problem) {
    return HostFileError("cannot write " + what + " " + Quoted(target) + ": " + problem, problem);
  };
  // mkstemp creates the file with O_EXCL: a name planted beforehand, as a
  // file or a symlink, makes it pick another rather than open it.
  std::string pattern = (directory / ("." + name + ".XXXXXX")).string();
  Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.Get() < 0) throw fail(std::strerror(errno));
  auto discard = [&] { ::unlink(pattern.c_str()); };
  if (int error = fill(fd.Get()); error != 0) {
    discard();
    throw fail(std::strerror(error));
  }
  // As a file created by open(2) would be: 0666 less the process's umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  if (::fchmod(fd.Get(), 0666 & ~mask) != 0 || ::fsync(fd.Get()) != 0 || ::fstat(fd.Get(), &info) != 0 ||
      ::close(fd.Release()) != 0) {
    int error = errno;
    discard();
    throw fail(std::strerror(error));
  }
  // rename replaces the directory entry `name`, whatever it is, and follows
  // no symlink there.
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int error = errno;
    discard();
    throw fail(std::strerror(error));
  }
  return StampFrom(info);
}

}  // namespace vboard
