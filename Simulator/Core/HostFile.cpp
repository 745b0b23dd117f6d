#include "Core/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

template <typename Buffer>
Buffer Read(const std::filesystem::path& file, const std::string& what, std::uint64_t limit) {
  auto fail = [&](const std::string& problem) -> HostFileError {
    return HostFileError("cannot read " + what + " " + Quoted(file) + ": " + problem, problem);
  };
  // Non-blocking, so that opening a FIFO with no writer does not wait; the
  // kind is checked on the open file before a byte is read.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) throw fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) throw fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw fail(std::string("it is ") + KindOf(info.st_mode) + ", not a file");
  auto size = static_cast<std::uint64_t>(info.st_size);
  auto tooLarge = [&] {
    return fail("it is larger than " + std::to_string(limit) + " bytes, more than it can be");
  };
  if (size > limit) throw tooLarge();
  Buffer bytes(static_cast<std::size_t>(size), 0);
  std::size_t done = 0;
  // One byte more than the size: a file that grows while it is read is
  // seen, and read no further than the limit.
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > limit) throw tooLarge();
      bytes.resize(bytes.size() + 1);
    }
    ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail(std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> ReadRegularFile(const std::filesystem::path& file, const std::string& what,
                                          std::uint64_t limit) {
  return Read<std::vector<std::uint8_t>>(file, what, limit);
}

std::string ReadRegularText(const std::filesystem::path& file, const std::string& what, std::uint64_t limit) {
  return Read<std::string>(file, what, limit);
}

void ReplaceFile(const std::filesystem::path& directory, const std::string& name, std::span<const std::uint8_t> bytes,
                 const std::string& what) {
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
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      discard();
      throw fail(std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // As a file created by open(2) would be: 0666 less the process's umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd.Get(), 0666 & ~mask) != 0 || ::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0) {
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
}

}  // namespace vboard
