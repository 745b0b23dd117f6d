// The image boot services: LoadImage, StartImage, Exit and UnloadImage, with
// the statuses the UEFI specification gives them. The images this board runs
// are host images of the firmware (shared objects); LoadImage takes one as
// the bytes of a buffer, or reads it from a file of a simple-file-system
// volume that a device path names, and loads it like the dispatcher's images,
// with globals of its own.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Core/AddressSpace.h"
#include "Core/DevicePathWalk.h"
#include "Core/ImageExit.h"
#include "Core/ImageLoader.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/Variables.h"

#include <Library/PeCoffLib.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

namespace vboard {

namespace {
EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID gFileInfoGuid = EFI_FILE_INFO_ID;
EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// The largest image LoadImage reads through a device path.
constexpr std::uint64_t kMaxImageFileBytes = 64ull << 20;

#if defined(__x86_64__)
constexpr unsigned char kHostElfClass = ELFCLASS64;
constexpr std::uint16_t kHostElfMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned char kHostElfClass = ELFCLASS32;
constexpr std::uint16_t kHostElfMachine = EM_386;
#elif defined(__aarch64__)
constexpr unsigned char kHostElfClass = ELFCLASS64;
constexpr std::uint16_t kHostElfMachine = EM_AARCH64;
#else
#error "the host's ELF machine is not known"
#endif

// What the bytes are, before anything loads them: empty when they can be
// a host image of this machine; else why not, and the status for it.
struct Verdict {
  EFI_STATUS status = EFI_SUCCESS;
  std::string why;
};

Verdict Examine(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    return {EFI_UNSUPPORTED, "a PE/COFF image; this board runs the host images of the firmware"};
  }
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    return {EFI_LOAD_ERROR, "not an image (no PE/COFF or ELF header)"};
  }
  // e_type and e_machine follow e_ident in both ELF classes.
  if (bytes.size() < EI_NIDENT + 4) return {EFI_LOAD_ERROR, "a truncated ELF header"};
  std::uint16_t type = 0, machine = 0;
  std::memcpy(&type, bytes.data() + EI_NIDENT, 2);
  std::memcpy(&machine, bytes.data() + EI_NIDENT + 2, 2);
  if (bytes[EI_CLASS] != kHostElfClass || bytes[EI_DATA] != ELFDATA2LSB || machine != kHostElfMachine) {
    return {EFI_UNSUPPORTED, "an ELF object for another machine"};
  }
  if (type != ET_DYN) return {EFI_LOAD_ERROR, "an ELF object that is not a shared object"};
  return {};
}

std::string Ucs2Text(const CHAR16* text, std::size_t maxChars) {
  std::u16string out;
  for (std::size_t i = 0; i < maxChars && text[i] != 0; ++i) out.push_back(static_cast<char16_t>(text[i]));
  return ToUtf8(out);
}

// The file path of a device path's media file-path nodes, joined as the
// firmware joins them ("\EFI" + "BOOT\X.EFI"); nullopt when a node that is
// not a file path follows.
std::optional<std::u16string> FilePathOf(const EFI_DEVICE_PATH_PROTOCOL* remaining) {
  auto nodes = DevicePathNodes(remaining);
  if (!nodes) return std::nullopt;
  std::u16string path;
  for (const auto& node : *nodes) {
    if (node.data[0] != MEDIA_DEVICE_PATH || node.data[1] != MEDIA_FILEPATH_DP) return std::nullopt;
    std::u16string part;
    for (std::size_t i = kDevicePathHeaderBytes; i + 1 < node.length; i += 2) {
      char16_t c = static_cast<char16_t>(node.data[i] | (node.data[i + 1] << 8));
      if (c == 0) break;
      part.push_back(c);
    }
    if (!path.empty() && path.back() != u'\\' && !part.empty() && part.front() != u'\\') path.push_back(u'\\');
    path += part;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

// An image's name from its file: the last part, without ".efi".
std::string NameOfFile(const std::u16string& path) {
  std::string name = ToUtf8(path.substr(path.find_last_of(u"\\/") == std::u16string::npos
                                            ? 0
                                            : path.find_last_of(u"\\/") + 1));
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tail == ".efi") name.resize(name.size() - 4);
  }
  return name;
}
}  // namespace

EFI_STATUS ImageLoader::LoadImageService(BOOLEAN, EFI_HANDLE parent, const EFI_DEVICE_PATH_PROTOCOL* devicePath,
                                         const void* buffer, UINTN size, EFI_HANDLE* handle) {
  if (!handle) return EFI_INVALID_PARAMETER;
  LoadedImage* parentImage = FindByHandle(parent);
  if (!parentImage || !parentImage->loadedImage) return EFI_INVALID_PARAMETER;
  if (!buffer && !devicePath) return EFI_NOT_FOUND;

  // The volume and the file the device path names, when it names one.
  EFI_HANDLE device = nullptr;
  std::optional<std::u16string> file;
  if (devicePath) {
    auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(devicePath);
    if (!EFI_ERROR(platform_.Protocols().LocateDevicePath(&gFileSystemGuid, &remaining, &device))) {
      file = FilePathOf(remaining);
    } else {
      device = nullptr;
      remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(devicePath);
      platform_.Protocols().LocateDevicePath(&gDevicePathGuid, &remaining, &device);
      file = FilePathOf(remaining);
    }
  }

  std::vector<std::uint8_t> bytes;
  if (buffer) {
    if (size == 0) return EFI_LOAD_ERROR;
    const auto* from = static_cast<const std::uint8_t*>(buffer);
    bytes.assign(from, from + size);
  } else {
    EFI_STATUS status = ReadImageFile(device, file, bytes);
    if (EFI_ERROR(status)) return status;
  }

  std::string name = file ? NameOfFile(*file) : "image-" + std::to_string(++bufferLoads_);
  Verdict verdict = Examine(bytes);
  LoadedImage* image = nullptr;
  if (!EFI_ERROR(verdict.status)) {
    try {
      image = &LoadBytes(name, std::nullopt, file ? ToUtf8(*file) : std::string("(buffer)"), bytes);
    } catch (const ImageRefused& e) {
      verdict = {e.Status(), e.what()};
    } catch (const std::exception& e) {
      verdict = {EFI_LOAD_ERROR, e.what()};
    }
  }
  if (EFI_ERROR(verdict.status)) {
    platform_.Tracer().Emit("loader", "refused", {{"image", name}, {"status", verdict.status}, {"why", verdict.why}});
    return verdict.status;
  }
  image->parent = parent;
  image->loadedImage->ParentHandle = parent;
  image->loadedImage->DeviceHandle = device;
  if (file) {
    // The file part of the path, as a device path of its own in RAM.
    std::size_t nodeBytes = kDevicePathHeaderBytes + (file->size() + 1) * sizeof(CHAR16);
    auto* path = static_cast<std::uint8_t*>(platform_.AllocateStatic(nodeBytes + kDevicePathHeaderBytes));
    path[0] = MEDIA_DEVICE_PATH;
    path[1] = MEDIA_FILEPATH_DP;
    path[2] = static_cast<std::uint8_t>(nodeBytes);
    path[3] = static_cast<std::uint8_t>(nodeBytes >> 8);
    std::memcpy(path + kDevicePathHeaderBytes, file->data(), file->size() * sizeof(CHAR16));
    std::uint8_t* end = path + nodeBytes;
    end[0] = END_DEVICE_PATH_TYPE;
    end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    end[2] = static_cast<std::uint8_t>(kDevicePathHeaderBytes);
    end[3] = 0;
    image->loadedImage->FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  }
  *handle = image->handle;
  return EFI_SUCCESS;
}

EFI_STATUS ImageLoader::ReadImageFile(EFI_HANDLE device, const std::optional<std::u16string>& file,
                                      std::vector<std::uint8_t>& bytes) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
  if (!device || !file ||
      EFI_ERROR(platform_.Protocols().HandleProtocol(device, &gFileSystemGuid, reinterpret_cast<void**>(&volume)))) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL* root = nullptr;
  if (EFI_ERROR(volume->OpenVolume(volume, &root))) return EFI_DEVICE_ERROR;
  std::u16string name = *file;
  EFI_FILE_PROTOCOL* opened = nullptr;
  EFI_STATUS status = root->Open(root, &opened, reinterpret_cast<CHAR16*>(name.data()), EFI_FILE_MODE_READ, 0);
  root->Close(root);
  if (EFI_ERROR(status)) return EFI_NOT_FOUND;
  // The information record: its fixed part and a file name of bounded length.
  std::vector<std::uint8_t> info(SIZE_OF_EFI_FILE_INFO + 512 * sizeof(CHAR16));
  UINTN infoSize = info.size();
  status = opened->GetInfo(opened, &gFileInfoGuid, &infoSize, info.data());
  UINT64 fileSize = 0;
  if (!EFI_ERROR(status)) {
    EFI_FILE_INFO record;
    std::memcpy(&record, info.data(), SIZE_OF_EFI_FILE_INFO);
    fileSize = record.FileSize;
    if (record.Attribute & EFI_FILE_DIRECTORY) status = EFI_NOT_FOUND;
    else if (fileSize > kMaxImageFileBytes) status = EFI_LOAD_ERROR;
  }
  if (!EFI_ERROR(status)) {
    bytes.resize(static_cast<std::size_t>(fileSize));
    UINTN read = bytes.size();
    status = opened->Read(opened, &read, bytes.data());
    if (!EFI_ERROR(status) && read != bytes.size()) status = EFI_DEVICE_ERROR;
    else if (EFI_ERROR(status)) status = EFI_DEVICE_ERROR;
  }
  opened->Close(opened);
  return status;
}

EFI_STATUS ImageLoader::StartImageService(EFI_HANDLE handle, UINTN* exitDataSize, CHAR16** exitData) {
  LoadedImage* image = FindByHandle(handle);
  // Not an image handle, or one whose entry point ran already.
  if (!image || image->kind == ImageKind::Peim || image->started) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = Start(*image);
  CHAR16* data = image->exitData;
  UINTN dataSize = image->exitDataSize;
  image->exitData = nullptr;
  image->exitDataSize = 0;
  if (exitData) {
    *exitData = data;
    if (exitDataSize) *exitDataSize = dataSize;
  } else if (data) {
    // Nobody takes the data: it goes back to the pool.
    platform_.Mem().FreePool(data, image->name);
  }
  // An application is gone once it returns; so is a driver that failed.
  if (image->kind == ImageKind::UefiApplication || EFI_ERROR(status)) Retire(*image, status);
  return status;
}

EFI_STATUS ImageLoader::ExitService(EFI_HANDLE handle, EFI_STATUS status, UINTN exitDataSize, CHAR16* exitData) {
  LoadedImage* image = FindByHandle(handle);
  if (!image || image->kind == ImageKind::Peim) return EFI_INVALID_PARAMETER;
  if (!image->started) {
    // Loaded, never started: Exit unloads it.
    Retire(*image, EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  // Only the image whose entry point is running may leave through Exit.
  if (running_.empty() || running_.back() != image) return EFI_INVALID_PARAMETER;
  Json fields = {{"image", image->name}, {"status", status}};
  image->exitData = nullptr;
  image->exitDataSize = 0;
  if (exitData && exitDataSize >= sizeof(CHAR16)) {
    // The data must be the image's pool memory, which the caller of
    // StartImage frees: a buffer outside the board's RAM is not passed on.
    auto& memory = platform_.Memory();
    auto first = memory.PhysicalOfPointer(exitData);
    auto last = memory.PhysicalOfPointer(reinterpret_cast<const std::uint8_t*>(exitData) + exitDataSize - 1);
    if (first && last && *last - *first == exitDataSize - 1) {
      image->exitData = exitData;
      image->exitDataSize = exitDataSize;
      fields["data"] = Ucs2Text(exitData, exitDataSize / sizeof(CHAR16));
    } else {
      platform_.ReportFault(image->name, "Exit with data outside the board's memory");
    }
  }
  platform_.Tracer().Emit("loader", "exit", std::move(fields));
  throw ImageExited{image, status};
}

EFI_STATUS ImageLoader::Unload(EFI_HANDLE handle) {
  LoadedImage* image = FindByHandle(handle);
  if (!image || !image->loadedImage) return EFI_INVALID_PARAMETER;
  if (!image->started) {
    Retire(*image, EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  if (!image->loadedImage->Unload) return EFI_UNSUPPORTED;
  EFI_STATUS status = image->loadedImage->Unload(handle);
  if (!EFI_ERROR(status)) {
    Retire(*image, status);
  } else {
    platform_.Tracer().Emit("loader", "unload", {{"image", image->name}, {"status", status}});
  }
  return status;
}

void ImageLoader::Retire(LoadedImage& image, EFI_STATUS status) {
  // The handle loses its loaded-image protocol and is no image handle any
  // more. The code stays mapped until the platform goes: an event or an
  // interface the image left behind must not lead into unmapped memory.
  if (image.handle && image.loadedImage) {
    platform_.Protocols().UninstallProtocolInterface(image.handle, &gLoadedImageGuid, image.loadedImage);
  }
  image.unloaded = true;
  platform_.Tracer().Emit("loader", "unload", {{"image", image.name}, {"status", status}});
}

}  // namespace vboard
