// Where the Io library of an image lands: every MMIO, port, and shared-memory
// access an image makes comes here, costs a fixed slice of virtual time, is
// dispatched to RAM or a device model, and feeds the livelock guard.
#pragma once

#include <cstdint>
#include <functional>
#include <array>
#include <string>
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
  // RAM shared with another processor, which the firmware reaches only
  // through the Io library: a watch with no callback (the access is charged
  // and guarded as any bus access).
  void ShareRam(std::uint64_t base, std::uint64_t size) { WatchRam(base, size, {}); }
  // The watched ranges, (base, size), in the order they were added.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> WatchedRam() const;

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
  // The (address, value) pairs seen since the last progress: at most
  // kLimit of them, then the set starts over. Open addressing in a fixed
  // table; a generation number empties it in one step.
  class PairSet {
   public:
    static constexpr std::size_t kLimit = 256;
    // True when the pair was not in the set (it is now).
    bool Insert(std::uint64_t address, std::uint64_t value);
    void Clear() {
      ++generation_;
      size_ = 0;
    }

   private:
    struct Slot {
      std::uint64_t address = 0, value = 0;
      std::uint64_t generation = 0;
    };
    static constexpr unsigned kSlotBits = 10;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;  // well above kLimit
    std::array<Slot, kSlots> slots_{};
    std::uint64_t generation_ = 1;
    std::size_t size_ = 0;
  };
  PairSet seen_;
  PairSet written_;
};

}  // namespace vboard
