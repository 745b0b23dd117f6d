// The image loader: every image is a shared object opened privately from an
// in-memory copy, so each load has its own globals, and a new boot (or a new
// test) starts from fresh ones. An object whose image runs no code of its own
// at load or unload is kept when its loader goes and serves a later load of
// the same bytes, its globals put back as a new load leaves them. The loader gives each image its Io port, an
// image handle with the loaded-image protocol, and calls its entry point.
#pragma once

#include <Uefi/Uefi.h>
#include <Uefi/Protocol/LoadedImage.h>
#include <Pi/PiPeiCis.h>
#include <Library/IoHostPort.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

class Platform;

enum class ImageKind { Peim, DxeDriver, DxeRuntimeDriver, UefiDriver, UefiApplication };
const char* ToString(ImageKind kind);

// What a new load of an object leaves in its writable segments, kept to
// start a later load of the same bytes from (ImageLoader.cpp).
struct FreshObject;

struct LoadedImage {
  std::string name;
  std::string path;
  ImageKind kind = ImageKind::DxeDriver;
  void* library = nullptr;
  int memfd = -1;
  std::string debugFile;  // the real file it was opened from (SetDebugCopyDirectory), or empty
  std::uintptr_t codeLow = 0, codeHigh = 0;  // address range of the mapped object
  std::shared_ptr<const FreshObject> fresh;  // set when the object may serve a later load
  IO_HOST_PORT port{};
  Platform* platform = nullptr;
  EFI_HANDLE handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* loadedImage = nullptr;  // in simulated RAM
  void* entry = nullptr;
  bool started = false;
  bool unloaded = false;  // UnloadImage, or an application that returned: the handle is gone
  EFI_HANDLE parent = nullptr;  // LoadImage's ParentImageHandle
  std::optional<EFI_STATUS> entryStatus;
  // What the image passed to Exit, until StartImage hands it to its caller
  // (a pool buffer of exitDataSize bytes).
  UINTN exitDataSize = 0;
  CHAR16* exitData = nullptr;
  std::string endedBoot;  // the image ended the boot during its entry point

  template <typename T> T* Symbol(const char* name) const;
  void* RawSymbol(const char* name) const;
};

class ImageLoader {
 public:
  explicit ImageLoader(Platform& platform);
  ~ImageLoader();

  // Load every image from a real file of its own under `directory`
  // (bootN/NAME.so), which stays after the run, instead of a memory file, so
  // that gdb and perf find its symbols and lines; empty: memory files again.
  // Each load is still a new object with its own globals.
  static void SetDebugCopyDirectory(const std::filesystem::path& directory);

  // Directory that holds the built images (NAME.so).
  static std::string DefaultImageDirectory();
  static std::string PathOf(const std::string& name, const std::string& directory = {});

  // Open an image; the loaded-image protocol is installed on a new handle
  // (DXE images only). Throws std::runtime_error when the file cannot be used.
  LoadedImage& Load(const std::string& name, ImageKind kind, const std::string& path = {});
  // Run the entry point of a DXE image (image handle, system table) or of a
  // PEIM (file handle, PEI services). Returns the entry status.
  EFI_STATUS Start(LoadedImage& image);
  EFI_STATUS LoadAndStart(const std::string& name, ImageKind kind, const std::string& path = {});

  // An image that runs on the emulated processor (a target PE32 image): the
  // emulator loads it and gives it its handle; the loader keeps its record,
  // traces its load and its entry as for any image. `entry` runs the entry
  // point and gives its status.
  LoadedImage& Record(const std::string& name, ImageKind kind, const std::string& path, EFI_HANDLE handle);
  EFI_STATUS StartWith(LoadedImage& image, const std::function<EFI_STATUS()>& entry);

  const std::vector<std::unique_ptr<LoadedImage>>& Images() const { return images_; }
  LoadedImage* Find(const std::string& name);
  LoadedImage* FindByHandle(EFI_HANDLE handle);
  const LoadedImage* FindByAddress(std::uintptr_t address) const;

  // The image boot services as UEFI defines them (ImageServices.cpp).
  // LoadImage: a host image of this firmware given as bytes (SourceBuffer),
  // or read from a file of a simple-file-system volume named by the device
  // path. A PE/COFF image is a type this board does not run
  // (EFI_UNSUPPORTED); bytes that are no image at all are EFI_LOAD_ERROR.
  EFI_STATUS LoadImageService(BOOLEAN bootPolicy, EFI_HANDLE parent, const EFI_DEVICE_PATH_PROTOCOL* devicePath,
                              const void* buffer, UINTN size, EFI_HANDLE* handle);
  // StartImage: the entry point's status or the one given to Exit, with
  // Exit's data; an application, and a driver that fails, is unloaded.
  EFI_STATUS StartImageService(EFI_HANDLE handle, UINTN* exitDataSize, CHAR16** exitData);
  // Exit: returns to the StartImage of the running image (does not return
  // here then); unloads an image that was loaded but not started.
  EFI_STATUS ExitService(EFI_HANDLE handle, EFI_STATUS status, UINTN exitDataSize, CHAR16* exitData);
  // UnloadImage: an image not started is unloaded; a started one through
  // its Unload member, if it has one.
  EFI_STATUS Unload(EFI_HANDLE handle);

  // The images whose entry point is running, innermost last.
  const std::vector<LoadedImage*>& Running() const { return running_; }

 private:
  // Loads an image from its bytes; without a kind, the kind the image was
  // built as. Throws ImageRefused (or std::runtime_error) when it cannot.
  LoadedImage& LoadBytes(const std::string& name, std::optional<ImageKind> kind, const std::string& path,
                         const std::vector<std::uint8_t>& bytes,
                         std::shared_ptr<const std::vector<std::uint8_t>> shared = nullptr);
  EFI_STATUS ReadImageFile(EFI_HANDLE device, const std::optional<std::u16string>& file,
                           std::vector<std::uint8_t>& bytes);
  // The image is unloaded: its handle is no image handle any more.
  void Retire(LoadedImage& image, EFI_STATUS status);

  Platform& platform_;
  std::vector<std::unique_ptr<LoadedImage>> images_;
  std::vector<LoadedImage*> running_;
  unsigned bufferLoads_ = 0;
};

template <typename T> T* LoadedImage::Symbol(const char* symbolName) const {
  return reinterpret_cast<T*>(RawSymbol(symbolName));
}

}  // namespace vboard
