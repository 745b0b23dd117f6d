#include "Core/ImageLoader.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "Core/BootEnd.h"
#include "Core/FileCache.h"
#include "Core/HostFile.h"
#include "Core/ImageExit.h"
#include "Core/ImagePort.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"

#include <Library/PeCoffLib.h>

#ifndef VBOARD_IMAGE_DIR
#define VBOARD_IMAGE_DIR ""
#endif

namespace vboard {

namespace {
EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

struct RangeQuery {
  std::string name;
  std::uintptr_t low = UINTPTR_MAX, high = 0;
  // The writable segments, and the range the dynamic loader made read-only
  // again after relocating (RELRO, whole pages).
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> writable;
  std::uintptr_t relroLow = 0, relroHigh = 0;
  bool threadLocal = false;
};

int CollectRange(struct dl_phdr_info* info, size_t, void* data) {
  auto* q = static_cast<RangeQuery*>(data);
  if (!info->dlpi_name || q->name != info->dlpi_name) return 0;
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    std::uintptr_t hi = lo + ph.p_memsz;
    if (ph.p_type == PT_TLS) q->threadLocal = true;
    if (ph.p_type == PT_GNU_RELRO) {
      q->relroLow = lo & ~(page - 1);
      q->relroHigh = hi & ~(page - 1);
    }
    if (ph.p_type != PT_LOAD) continue;
    if (lo < q->low) q->low = lo;
    if (hi > q->high) q->high = hi;
    if (ph.p_flags & PF_W) q->writable.emplace_back(lo, hi);
  }
  return 1;
}

}  // namespace

// The writable bytes of an object as the dynamic loader left them (relocated,
// nothing run yet), and the bytes it was opened from.
struct FreshObject {
  std::shared_ptr<const std::vector<std::uint8_t>> source;
  struct Range {
    std::uintptr_t address;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Range> ranges;

  bool Holds(const std::vector<std::uint8_t>& bytes) const {
    return source.get() == &bytes ||
           (source->size() == bytes.size() && std::memcmp(source->data(), bytes.data(), bytes.size()) == 0);
  }
  void PutBack() const {
    for (const auto& r : ranges) std::memcpy(reinterpret_cast<void*>(r.address), r.bytes.data(), r.bytes.size());
  }
};

namespace {

// An object may serve later loads when nothing of its own runs at load or
// unload and nothing else is linked in: no initialisers or finalisers (a
// coverage build's counters are written by one, a sanitizer build registers
// its globals by one), no needed libraries, no thread-local storage. Then its
// writable segments are all its state.
bool MayServeLaterLoads(void* library, const RangeQuery& ranges) {
  if (ranges.threadLocal || ranges.writable.empty()) return false;
  struct link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return false;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_NEEDED: case DT_INIT: case DT_FINI: case DT_INIT_ARRAY: case DT_FINI_ARRAY: case DT_PREINIT_ARRAY:
        return false;
      default: break;
    }
  }
  return true;
}

std::shared_ptr<const FreshObject> TakeFresh(const RangeQuery& ranges, const std::vector<std::uint8_t>& bytes,
                                             std::shared_ptr<const std::vector<std::uint8_t>> shared) {
  auto fresh = std::make_shared<FreshObject>();
  fresh->source = shared && shared.get() == &bytes ? std::move(shared)
                                                   : std::make_shared<const std::vector<std::uint8_t>>(bytes);
  for (auto [lo, hi] : ranges.writable) {
    // Less what is read-only again: it cannot change.
    if (ranges.relroLow < ranges.relroHigh && lo < ranges.relroHigh && ranges.relroLow < hi) {
      if (lo < ranges.relroLow) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(lo);
        fresh->ranges.push_back({lo, std::vector<std::uint8_t>(p, p + (ranges.relroLow - lo))});
      }
      lo = std::max(lo, ranges.relroHigh);
    }
    if (lo >= hi) continue;
    const auto* p = reinterpret_cast<const std::uint8_t*>(lo);
    fresh->ranges.push_back({lo, std::vector<std::uint8_t>(p, p + (hi - lo))});
  }
  return fresh;
}

// Objects whose loader is gone, each free for one new load of its bytes.
struct KeptObject {
  void* library;
  int memfd;
  std::uintptr_t codeLow, codeHigh;
  std::shared_ptr<const FreshObject> fresh;
};
constexpr std::size_t kKeptLimit = 256;  // a few boards' worth of images
std::mutex gKeptLock;
std::vector<KeptObject>& Kept() {
  static auto* kept = new std::vector<KeptObject>;  // reachable to the end, never closed
  return *kept;
}

std::optional<KeptObject> TakeKept(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(gKeptLock);
  auto& kept = Kept();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it->fresh->Holds(bytes)) {
      KeptObject found = std::move(*it);
      kept.erase(std::next(it).base());
      return found;
    }
  }
  return std::nullopt;
}

// True when kept; false: the caller closes it.
bool Keep(KeptObject object) {
  std::lock_guard lock(gKeptLock);
  if (Kept().size() >= kKeptLimit) return false;
  Kept().push_back(std::move(object));
  return true;
}

// Image files as they were last read: the boots of one process read each
// image file once while it stays as it was. Each load still opens the file
// (a file that became a FIFO or a directory is refused as before) and stages
// a copy of its own.
FileCache<std::vector<std::uint8_t>>& ImageFiles() {
  static FileCache<std::vector<std::uint8_t>> cache(64u << 20, [](const auto& bytes) { return bytes.size(); });
  return cache;
}

// --debug-images: where loads are staged as real files (empty: memory files).
std::mutex gDebugCopyLock;
std::filesystem::path gDebugCopyDirectory;
std::set<std::string> gDebugCopiesMade;  // every file this process has opened: each load is a new one

std::filesystem::path DebugCopyDirectory() {
  std::lock_guard lock(gDebugCopyLock);
  return gDebugCopyDirectory;
}

// DIR/bootN/NAME.so, or NAME-2.so, ... when this process opened that one
// already (the dynamic loader would hand back the loaded object and its
// globals). A file there from an earlier run is replaced.
std::string StageDebugCopy(const std::string& name, unsigned boot, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(gDebugCopyLock);
  std::filesystem::path folder = gDebugCopyDirectory / ("boot" + std::to_string(boot));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error("image " + name + ": cannot make " + folder.string() + ": " + error.message());
  std::string file = name + ".so";
  for (unsigned n = 2; gDebugCopiesMade.count((folder / file).string()); ++n) file = name + "-" + std::to_string(n) + ".so";
  try {
    ReplaceFile(folder, file, bytes, "the debug copy of image " + name);
  } catch (const std::exception& e) {
    throw std::runtime_error("image " + name + ": " + e.what());
  }
  std::string path = std::filesystem::absolute(folder / file).string();
  gDebugCopiesMade.insert((folder / file).string());
  return path;
}

// Values of gKpImageKind, set by the entry glue of the image.
std::uint32_t KindCode(ImageKind kind) { return kind == ImageKind::Peim ? 1 : 2; }
}  // namespace

const char* ToString(ImageKind kind) {
  switch (kind) {
    case ImageKind::Peim: return "PEIM";
    case ImageKind::DxeDriver: return "DXE_DRIVER";
    case ImageKind::DxeRuntimeDriver: return "DXE_RUNTIME_DRIVER";
    case ImageKind::UefiDriver: return "UEFI_DRIVER";
    case ImageKind::UefiApplication: return "UEFI_APPLICATION";
  }
  return "?";
}

void* LoadedImage::RawSymbol(const char* symbolName) const { return library ? dlsym(library, symbolName) : nullptr; }

ImageLoader::ImageLoader(Platform& platform) : platform_(platform) {}

ImageLoader::~ImageLoader() {
  for (auto it = images_.rbegin(); it != images_.rend(); ++it) {
    auto& image = **it;
    if (image.library && image.fresh && image.memfd >= 0 &&
        Keep({image.library, image.memfd, image.codeLow, image.codeHigh, image.fresh})) {
      continue;
    }
    if (image.library) dlclose(image.library);
    if (image.memfd >= 0) close(image.memfd);
  }
}

void ImageLoader::SetDebugCopyDirectory(const std::filesystem::path& directory) {
  std::lock_guard lock(gDebugCopyLock);
  gDebugCopyDirectory = directory;
}

std::string ImageLoader::DefaultImageDirectory() {
  if (const char* env = std::getenv("VBOARD_IMAGES")) return env;
  return VBOARD_IMAGE_DIR;
}

std::string ImageLoader::PathOf(const std::string& name, const std::string& directory) {
  std::filesystem::path dir = directory.empty() ? DefaultImageDirectory() : directory;
  return (dir / (name + ".so")).string();
}

LoadedImage& ImageLoader::Load(const std::string& name, ImageKind kind, const std::string& pathIn) {
  std::string path = pathIn.empty() ? PathOf(name) : pathIn;
  // A regular file only: a directory or a FIFO named as an image is refused
  // before anything is read from it.
  std::shared_ptr<const std::vector<std::uint8_t>> file;
  try {
    RegularFile opened(path, "image " + name);
    file = ImageFiles().Get(path, opened, [](RegularFile& f) { return ReadRest(f); });
  } catch (const HostFileError& e) {
    throw std::runtime_error("image " + name + ": cannot read '" + path + "': " + e.Problem());
  }
  return LoadBytes(name, kind, path, *file, file);
}

LoadedImage& ImageLoader::LoadBytes(const std::string& name, std::optional<ImageKind> builtAs, const std::string& path,
                                    const std::vector<std::uint8_t>& bytes,
                                    std::shared_ptr<const std::vector<std::uint8_t>> shared) {
  auto image = std::make_unique<LoadedImage>();
  image->name = name;
  image->path = path;
  image->kind = builtAs.value_or(ImageKind::DxeDriver);
  image->platform = &platform_;
  // A private copy: the same file opened twice gives two images with their
  // own globals. The descriptor stays open while the image is loaded so that
  // its name stays unique among the loaded objects.
  const bool debugCopy = !DebugCopyDirectory().empty();
  std::optional<KeptObject> kept;
  if (!debugCopy) kept = TakeKept(bytes);
  if (kept) {
    // An object this process opened from the same bytes, its loader gone:
    // back to the globals of a new load.
    kept->fresh->PutBack();
    image->library = kept->library;
    image->memfd = kept->memfd;
    image->codeLow = kept->codeLow;
    image->codeHigh = kept->codeHigh;
    image->fresh = std::move(kept->fresh);
  } else {
    std::string procPath;
    if (debugCopy) {
      // For debuggers and profilers: a real file of its own, so that they can
      // read the image's symbols and lines (a memory file has no path they open).
      procPath = StageDebugCopy(name, platform_.Tracer().Boot(), bytes);
      image->debugFile = procPath;
    } else {
      image->memfd = memfd_create(name.c_str(), MFD_CLOEXEC);
      if (image->memfd < 0) throw std::runtime_error("image " + name + ": memfd_create failed");
      if (WriteAll(image->memfd, bytes) != 0) {
        close(image->memfd);
        throw std::runtime_error("image " + name + ": cannot stage the image");
      }
      procPath = "/proc/self/fd/" + std::to_string(image->memfd);
    }
    image->library = dlopen(procPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!image->library) {
      std::string error = dlerror();
      if (image->memfd >= 0) close(image->memfd);
      throw std::runtime_error("image " + name + ": " + error);
    }
    RangeQuery query{procPath};
    dl_iterate_phdr(CollectRange, &query);
    image->codeLow = query.low;
    image->codeHigh = query.high;
    if (!debugCopy && MayServeLaterLoads(image->library, query)) image->fresh = TakeFresh(query, bytes, std::move(shared));
  }

  auto** portSlot = image->Symbol<IO_HOST_PORT*>("gIoHostPort");
  image->entry = image->RawSymbol("_ModuleEntryPoint");
  auto* kindCode = image->Symbol<const UINT32>("gKpImageKind");
  auto fail = [&](const std::string& why, EFI_STATUS status = EFI_LOAD_ERROR) {
    dlclose(image->library);
    if (image->memfd >= 0) close(image->memfd);
    throw ImageRefused("image " + name + ": " + why, status);
  };
  if (!portSlot) fail("no Io port (gIoHostPort): not an image of this firmware");
  if (!image->entry) fail("no entry point (_ModuleEntryPoint)");
  if (!builtAs) {
    // What the image was built as, from the subsystem its glue carries.
    auto* subsystem = image->Symbol<const UINT32>("gKpImageSubsystem");
    if (kindCode && *kindCode == KindCode(ImageKind::Peim)) fail("a PEI module", EFI_UNSUPPORTED);
    if (!subsystem) fail("no subsystem (gKpImageSubsystem)");
    switch (*subsystem) {
      case PE_COFF_SUBSYSTEM_EFI_APPLICATION: image->kind = ImageKind::UefiApplication; break;
      case PE_COFF_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER: image->kind = ImageKind::DxeDriver; break;
      case PE_COFF_SUBSYSTEM_EFI_RUNTIME_DRIVER: image->kind = ImageKind::DxeRuntimeDriver; break;
      default: fail("subsystem " + std::to_string(*subsystem), EFI_UNSUPPORTED);
    }
  }
  const ImageKind kind = image->kind;
  // The entry glue says whether the image was built for PEI or for DXE.
  if (kindCode && (*kindCode == KindCode(ImageKind::Peim)) != (kind == ImageKind::Peim)) {
    fail(std::string("built for the other phase, not as ") + ToString(kind), EFI_UNSUPPORTED);
  }
  InitImagePort(image->port, image.get());
  *portSlot = &image->port;

  if (kind != ImageKind::Peim) {
    auto* li = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(platform_.AllocateStatic(sizeof(EFI_LOADED_IMAGE_PROTOCOL)));
    std::memset(li, 0, sizeof *li);
    li->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    li->SystemTable = platform_.SystemTable();
    li->ImageBase = reinterpret_cast<void*>(image->codeLow);
    li->ImageSize = image->codeHigh - image->codeLow;
    bool runtime = kind == ImageKind::DxeRuntimeDriver;
    li->ImageCodeType = runtime ? EfiRuntimeServicesCode : EfiBootServicesCode;
    li->ImageDataType = runtime ? EfiRuntimeServicesData : EfiBootServicesData;
    image->loadedImage = li;
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = platform_.Protocols().InstallProtocolInterface(&handle, &gLoadedImageGuid, li);
    if (EFI_ERROR(status)) fail("cannot install the loaded-image protocol", EFI_OUT_OF_RESOURCES);
    image->handle = handle;
  }
  Json loadFields = {{"image", name}, {"kind", ToString(kind)}};
  if (!image->debugFile.empty()) loadFields["file"] = image->debugFile;
  platform_.Tracer().Emit("loader", "load", std::move(loadFields));
  images_.push_back(std::move(image));
  return *images_.back();
}

EFI_STATUS ImageLoader::Start(LoadedImage& image) {
  return StartWith(image, [&]() -> EFI_STATUS {
    if (image.kind == ImageKind::Peim) {
      auto entry = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(image.entry);
      return entry(reinterpret_cast<EFI_PEI_FILE_HANDLE>(&image), platform_.PeiServicesPointer());
    }
    auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(image.entry);
    return entry(image.handle, platform_.SystemTable());
  });
}

LoadedImage& ImageLoader::Record(const std::string& name, ImageKind kind, const std::string& path, EFI_HANDLE handle) {
  auto image = std::make_unique<LoadedImage>();
  image->name = name;
  image->path = path;
  image->kind = kind;
  image->platform = &platform_;
  image->handle = handle;
  platform_.Tracer().Emit("loader", "load", {{"image", name}, {"kind", ToString(kind)}});
  images_.push_back(std::move(image));
  return *images_.back();
}

EFI_STATUS ImageLoader::StartWith(LoadedImage& image, const std::function<EFI_STATUS()>& entry) {
  if (image.started) return EFI_ALREADY_STARTED;
  image.started = true;
  EFI_STATUS status;
  // While the entry point runs the image is the one Exit may name.
  struct RunningGuard {
    std::vector<LoadedImage*>& running;
    ~RunningGuard() { running.pop_back(); }
  } guard{running_};
  running_.push_back(&image);
  try {
    status = entry();
  } catch (ImageExited& exited) {
    if (exited.image != &image) throw;
    status = exited.status;
  } catch (BootEnded& end) {
    image.endedBoot = ToString(end.kind);
    if (end.requester.empty()) end.requester = image.name;
    throw;
  }
  image.entryStatus = status;
  platform_.Tracer().Emit("loader", "entry", {{"image", image.name}, {"status", status}});
  return status;
}

EFI_STATUS ImageLoader::LoadAndStart(const std::string& name, ImageKind kind, const std::string& path) {
  return Start(Load(name, kind, path));
}

LoadedImage* ImageLoader::Find(const std::string& name) {
  for (auto& image : images_) {
    if (image->name == name) return image.get();
  }
  return nullptr;
}

LoadedImage* ImageLoader::FindByHandle(EFI_HANDLE handle) {
  if (!handle) return nullptr;
  for (auto& image : images_) {
    if (image->handle == handle && !image->unloaded) return image.get();
  }
  return nullptr;
}

const LoadedImage* ImageLoader::FindByAddress(std::uintptr_t address) const {
  for (auto& image : images_) {
    if (address >= image->codeLow && address < image->codeHigh) return image.get();
  }
  return nullptr;
}

}  // namespace vboard
