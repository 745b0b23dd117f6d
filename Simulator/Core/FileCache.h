// What the platform made of a host file (its bytes, a parsed manifest), kept
// by path for the rest of the process while the file stays as it was: the
// same file, size and modification time (Core/HostFile.h, FileStamp). The
// caller opens the file every time, so the checks on what it is (a regular
// file of bounded size) are made every time; only the reading and the making
// are saved. Bounded: past `limit` units of weight the older entries go.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Core/HostFile.h"

namespace vboard {

template <typename T>
class FileCache {
 public:
  using Weigh = std::function<std::size_t(const T&)>;
  FileCache(std::size_t limit, Weigh weigh) : limit_(limit), weigh_(std::move(weigh)) {}

  // The value kept for `path` when `file` (open at `path`) has the stamp it
  // was made from; otherwise make(file), kept unless making it throws.
  std::shared_ptr<const T> Get(const std::string& path, RegularFile& file, const std::function<T(RegularFile&)>& make) {
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(path);
      if (it != entries_.end() && it->second.stamp == file.Stamp()) return it->second.value;
    }
    auto value = std::make_shared<const T>(make(file));
    std::lock_guard lock(mutex_);
    Drop(path);
    std::size_t weight = weigh_(*value);
    order_.push_back(path);
    entries_[path] = {file.Stamp(), value, weight, std::prev(order_.end())};
    held_ += weight;
    while (held_ > limit_ && order_.size() > 1) {
      std::string oldest = order_.front();
      Drop(oldest);
    }
    return value;
  }

 private:
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const T> value;
    std::size_t weight = 0;
    std::list<std::string>::iterator place;
  };
  void Drop(const std::string& path) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return;
    held_ -= it->second.weight;
    order_.erase(it->second.place);
    entries_.erase(it);
  }

  std::size_t limit_;
  Weigh weigh_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::list<std::string> order_;  // oldest first
  std::size_t held_ = 0;
};

}  // namespace vboard
