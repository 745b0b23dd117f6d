// Where the Io library of an image lands: every MMIO, port, and shared-memory
// access an image makes comes here, costs a fixed slice of virtual time, is
// dispatched to RAM or a device model, and feeds the livelock guard.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vboard {

class Platform;

class IoBus {
 public:
  explicit IoBus(Platform& platform);

  std::uint64_t Read(const std::string& who, std::uint64_t address, unsigned width);
  void Write(const std::string& who, std::uint64_t address, unsigned width, std::uint64_t value);
  std::uint32_t PortRead(const std::string& who, std::uint16_t port, unsigned width);
  void PortWrite(const std::string& who, std::uint16_t port, unsigned width, std::uint32_t value);

  // Something happened that is not a poll (a platform service call that
  // changes state, a console key): the livelock guard starts over.
  void NoteProgress();
  // A poll that is not a bus access (a console read that found no key).
  void NotePoll(const std::string& who, const std::string& what);

  std::uint64_t Accesses() const { return accesses_; }
  // The image whose access is being served (for attribution by device models).
  const std::string& CurrentAccessor() const { return accessor_ ? *accessor_ : kNobody; }

  // Watch accesses that images make through the Io library to a RAM range
  // (memory shared with another processor): the callback runs after each
  // access with the physical address, width, value and direction.
  using Watcher = std::function<void(const std::string& who, std::uint64_t phys, unsigned width, std::uint64_t value,
                                     bool write)>;
  void WatchRam(std::uint64_t base, std::uint64_t size, Watcher watcher);

 private:
  void Charge();
  void Observe(const std::string& who, std::uint64_t address, std::uint64_t value, bool write);
  // Ends the boot as a hang when nothing has progressed for too long; the
  // description is only built then.
  bool Stalled() const;
  [[noreturn]] void Hang(const std::string& who, const std::string& what);
  void NotifyWatchers(const std::string& who, std::uint64_t phys, unsigned width, std::uint64_t value, bool write);
  void DrainRevokedAccesses();

  Platform& platform_;
  std::uint64_t accesses_ = 0;
  const std::string* accessor_ = nullptr;  // the caller's string outlives the access
  static inline const std::string kNobody;
  struct Watch {
    std::uint64_t base, size;
    Watcher watcher;
  };
  std::vector<Watch> watches_;
  std::uint64_t lastProgressNs_ = 0;
  struct KeyHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
      return std::hash<std::uint64_t>()(k.first * 1000003u ^ k.second);
    }
  };
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, KeyHash> seen_;
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, KeyHash> written_;
};

}  // namespace vboard
