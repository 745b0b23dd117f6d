/*
 * Serves host folders to the firmware as UEFI volumes. Install publishes a volume's interfaces;
 * OpenVolume and Open then make file handles, each a protocol table whose address is the key of
 * its File record. Calls arrive at static thunks that have only that address to go on: they find
 * the owning HostVolumes in InterfaceRegistry, then the record, and pass the work to Impl. Impl
 * reopens the host file by path for each call, so position and directory listing live in the
 * record. Closed records stay until the object is destroyed, so late use of a handle can be told
 * from a wild pointer.
 */
#include "Board/Services/HostVolumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "Core/Events.h"
#include "Core/InterfaceRegistry.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/Variables.h"

namespace vboard {

namespace fs = std::filesystem;

namespace {
const EFI_GUID kSimpleFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kFileInfoGuid = EFI_FILE_INFO_ID;
const EFI_GUID kFileSystemInfoGuid = EFI_FILE_SYSTEM_INFO_ID;
// Vendor hardware nodes of this board's storage controllers.
const EFI_GUID kEmmcControllerGuid = {0xC3B83DA7, 0xD291, 0x418C, {0x88, 0x6A, 0xEE, 0x24, 0x59, 0xD2, 0xF6, 0xCC}};
const EFI_GUID kSdControllerGuid = {0x113DF909, 0x5588, 0x40C8, {0xA0, 0x17, 0x5B, 0xDC, 0xFE, 0x45, 0xCB, 0x48}};

// The three mode values Open accepts; UEFI allows no other combination, so create without write is
// refused.
constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
constexpr UINT64 kEndOfFile = ~0ull;
constexpr std::size_t kMaxNameChars = 1024;
constexpr std::uint64_t kClusterSize = 4096;
constexpr std::uint32_t kBlockSize = 512;

// EFI_FILE_SYSTEM_INFO.
struct FileSystemInfo {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
};
// Offset 36, where the label starts. sizeof would be 40 because of the padding at the end, so
// lengths are built from this offset and not from the struct size.
constexpr std::size_t kFileSystemInfoFixed = offsetof(FileSystemInfo, VolumeLabel);

#pragma pack(push, 1)
// Packed to the byte layout a device-path node has in memory: 4 + 4 + 8 + 8 + 16 + 1 + 1 = 42.
// Without packing the size would be rounded up to 48 and the next node would no longer follow
// directly.
struct HardDriveNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MbrType;        // 2: GPT
  UINT8 SignatureType;  // 2: GUID
};
#pragma pack(pop)
static_assert(sizeof(HardDriveNode) == 42);

// The length is stored as two bytes, low byte first, and counts the header too: 42 becomes 0x2A,
// 0x00.
void SetLength(EFI_DEVICE_PATH_PROTOCOL& node, std::size_t length) {
  node.Length[0] = static_cast<UINT8>(length & 0xFF);
  node.Length[1] = static_cast<UINT8>(length >> 8);
}

// Folds ASCII letters only, so names that differ in the case of an accented letter do not match.
CHAR16 Fold(CHAR16 c) { return c >= u'a' && c <= u'z' ? static_cast<CHAR16>(c - u'a' + u'A') : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](CHAR16 x, CHAR16 y) { return Fold(x) == Fold(y); });
}

// Characters a FAT name cannot hold.
bool ValidName(const std::u16string& name) {
  // The backslash is absent from the set because Open has already split the name at it. Refusing
  // the slash matters for the host: a token such as "a/b" would otherwise become two path
  // components there.
  for (CHAR16 c : name) {
    if (c < 0x20 || std::u16string_view(u"\"*/:<>?|").find(c) != std::u16string_view::npos) return false;
  }
  return true;
}

bool Visible(const fs::directory_entry& entry) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a symbolic link is neither file nor directory here
  // and stays hidden from the firmware, as do sockets and devices.
  auto status = entry.symlink_status(ec);
  return !ec && (fs::is_regular_file(status) || fs::is_directory(status));
}

EFI_TIME TimeOf(std::time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  EFI_TIME t{};
  // struct tm counts years from 1900 and months from 0; time 0 comes out as 1970-01-01 00:00:00.
  t.Year = static_cast<UINT16>(tm.tm_year + 1900);
  t.Month = static_cast<UINT8>(tm.tm_mon + 1);
  t.Day = static_cast<UINT8>(tm.tm_mday);
  t.Hour = static_cast<UINT8>(tm.tm_hour);
  t.Minute = static_cast<UINT8>(tm.tm_min);
  t.Second = static_cast<UINT8>(tm.tm_sec);
  t.TimeZone = 0;  // UTC
  return t;
}

// A file's EFI_FILE_INFO with `name` (nullopt when the host cannot tell).
std::optional<std::vector<std::uint8_t>> FileInfoOf(const fs::path& host, const std::u16string& name, bool directory) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return std::nullopt;
  // The name follows the fixed part and is closed by a null character, which the zero-filled
  // vector already supplies. For "A.TXT" that is 80 + 6 * 2 = 92 bytes.
  std::size_t size = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * sizeof(CHAR16);
  std::vector<std::uint8_t> bytes(size, 0);
  EFI_FILE_INFO info{};
  info.Size = size;
  info.FileSize = directory ? 0 : static_cast<UINT64>(st.st_size);
  // Rounds up to whole clusters: 5000 bytes occupy 8192, an empty file 0.
  info.PhysicalSize = (info.FileSize + kClusterSize - 1) / kClusterSize * kClusterSize;
  info.CreateTime = TimeOf(st.st_ctime);
  info.LastAccessTime = TimeOf(st.st_atime);
  info.ModificationTime = TimeOf(st.st_mtime);
  info.Attribute = directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  std::memcpy(bytes.data(), &info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(bytes.data() + SIZE_OF_EFI_FILE_INFO, name.data(), name.size() * sizeof(CHAR16));
  return bytes;
}

// Hand an information record to the caller: EFI_BUFFER_TOO_SMALL with the
// size needed when it does not fit.
EFI_STATUS Deliver(const std::vector<std::uint8_t>& bytes, UINTN* size, void* buffer) {
  // The size is tested before the buffer, so a caller may ask for the needed size with a null
  // buffer and size 0.
  if (*size < bytes.size()) {
    *size = bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, bytes.data(), bytes.size());
  *size = bytes.size();
  return EFI_SUCCESS;
}
}  // namespace

// Fills a folder only when it creates it: an existing root returns false and is left as it is, so
// files from earlier runs survive and config.files is not written again. Failures throw
// std::runtime_error.
bool PrepareVolumeFolder(const VolumeConfig& config, const fs::path& root) {
  std::error_code ec;
  if (fs::exists(root, ec)) return false;
  if (!fs::create_directories(root, ec) || ec) {
    throw std::runtime_error("cannot make the volume folder " + root.string() + ": " + ec.message());
  }
  for (const auto& [relative, data] : config.files) {
    fs::path rel(relative);
    bool inside = !relative.empty() && rel.is_relative();
    // Checked for each component, since a ".." further in can climb out too: "a/../../b" is
    // relative but would land beside the folder.
    for (const auto& part : rel) inside = inside && part != ".." && part != ".";
    if (!inside) throw std::runtime_error("volume file \"" + relative + "\" is not a path inside the folder");
    fs::path target = root / rel;
    fs::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write the volume file " + target.string());
  }
  return true;
}

// ---------------------------------------------------------------- state

struct HostVolumes::File {
  // Index into HostVolumes::volumes_; it stays right when Install adds volumes, where a pointer
  // might not.
  std::size_t volume = 0;
  std::vector<std::string> path;  // host names of the components, from the root
  bool directory = false;
  // Set when the handle is made, from the open mode or, for a volume's root, from the volume's
  // read-only setting.
  bool writable = false;
  bool open = true;
  std::uint64_t position = 0;
  std::vector<fs::path> listing;  // a directory's entries, read at its first Read
  bool listed = false;
  std::size_t next = 0;
};

// Holds the records behind the protocol pointers and carries out the file services; the thunks
// below reach it through its owner. Both maps are keyed by the address of the interface handed to
// the firmware.
struct HostVolumes::Impl {
  Impl(Platform& p, HostVolumes& o) : platform(p), owner(o) {}

  Platform& platform;
  HostVolumes& owner;
  std::map<const void*, std::size_t> volumeOf;  // by simple-file-system interface
  // std::map keeps its elements in place, so the File& a service works on stays valid when
  // NewHandle inserts another.
  std::map<const EFI_FILE_PROTOCOL*, File> files;

  const Volume& VolumeOf(const File& f) const { return owner.volumes_[f.volume]; }

  fs::path HostPath(const File& f) const {
    fs::path p = VolumeOf(f).root;
    for (const auto& part : f.path) p /= part;
    return p;
  }

  // Joins components the way the firmware writes them: {"EFI", "BOOT"} gives "\EFI\BOOT", and the
  // root, having none, gives "\".
  static std::string VolumePath(const std::vector<std::string>& path) {
    std::string text;
    for (const auto& part : path) text += "\\" + part;
    return text.empty() ? "\\" : text;
  }

  std::u16string NameOf(const File& f) const { return f.path.empty() ? u"" : FromUtf8(f.path.back()); }

  void Note(const char* ev, const File& f, Json fields, const std::string& who) {
    Json all = {{"volume", VolumeOf(f).config.folder}, {"path", VolumePath(f.path)}};
    for (auto& [key, value] : fields.items()) all[key] = value;
    all["who"] = who;
    platform.Tracer().Emit("volume", ev, std::move(all));
  }

  EFI_FILE_PROTOCOL* NewHandle(File file);

  // The entry of `dir` whose name matches `name` (FAT matches without
  // regard to letter case); its host name, or empty when none.
  std::string Lookup(const fs::path& dir, const std::u16string& name, bool* isDirectory) const {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!Visible(*it)) continue;
      std::string host = it->path().filename().string();
      if (SameName(FromUtf8(host), name)) {
        *isDirectory = it->is_directory(ec);
        return host;
      }
    }
    return {};
  }

  EFI_STATUS Open(File& from, EFI_FILE_PROTOCOL** out, const CHAR16* name, UINT64 mode, UINT64 attributes,
                  const std::string& who);
  EFI_STATUS Read(File& f, UINTN* size, void* buffer, const std::string& who);
  EFI_STATUS Write(File& f, UINTN* size, const void* buffer, const std::string& who);
  EFI_STATUS GetInfo(File& f, const EFI_GUID* type, UINTN* size, void* buffer);
  EFI_STATUS SetInfo(File& f, const EFI_GUID* type, UINTN size, const void* buffer, const std::string& who);
  EFI_STATUS Delete(File& f, const std::string& who);
  // A read-only volume is reported before a read-only handle, so the caller gets
  // EFI_WRITE_PROTECTED even if the handle lacks write access too.
  EFI_STATUS WriteCheck(const File& f) const {
    if (VolumeOf(f).config.readOnly) return EFI_WRITE_PROTECTED;
    return f.writable ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
};

// ---------------------------------------------------------------- thunks

struct VolumeThunks {
  using Impl = HostVolumes::Impl;
  using File = HostVolumes::File;

  // The file behind `This`, or null (reported) for a pointer that is none
  // or a handle that was closed.
  static File* FileOf(EFI_FILE_PROTOCOL* self, const char* service, Impl** impl, const std::string& who) {
    auto& platform = Platform::Current();
    auto* owner = InterfaceRegistry<HostVolumes>::Find(self);
    File* file = nullptr;
    if (owner) {
      // The registry holds volume interfaces as well as file handles, so finding an owner does not
      // prove that the pointer is a file; this lookup does.
      auto it = owner->impl_->files.find(self);
      if (it != owner->impl_->files.end()) file = &it->second;
    }
    if (!file) {
      platform.ReportFault(who, std::string("file protocol ") + service + " on a pointer that is no file handle");
      return nullptr;
    }
    if (!file->open) {
      platform.ReportFault(who, std::string("file protocol ") + service + " on a handle that was closed");
      return nullptr;
    }
    *impl = owner->impl_.get();
    platform.Bus().NoteProgress();
    return file;
  }

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
    auto& platform = Platform::Current();
    const std::string who = VBOARD_CALLER();
    auto* owner = InterfaceRegistry<HostVolumes>::Find(self);
    std::optional<std::size_t> index;
    if (owner) {
      auto it = owner->impl_->volumeOf.find(self);
      if (it != owner->impl_->volumeOf.end()) index = it->second;
    }
    if (!index) {
      platform.ReportFault(who, "OpenVolume on a pointer that is no volume");
      return EFI_INVALID_PARAMETER;
    }
    if (!root) return EFI_INVALID_PARAMETER;
    platform.Bus().NoteProgress();
    auto* impl = owner->impl_.get();
    File file;
    file.volume = *index;
    file.directory = true;
    file.writable = !owner->volumes_[*index].config.readOnly;
    *root = impl->NewHandle(file);
    impl->Note("open-volume", file, Json::object(), who);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** out, CHAR16* name, UINT64 mode,
                                UINT64 attributes) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "Open", &impl, who);
    return file ? impl->Open(*file, out, name, mode, attributes, who) : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* self) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "Close", &impl, who);
    if (!file) return EFI_INVALID_PARAMETER;
    file->open = false;
    impl->Note("close", *file, Json::object(), who);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL* self) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "Delete", &impl, who);
    return file ? impl->Delete(*file, who) : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "Read", &impl, who);
    return file ? impl->Read(*file, size, buffer, who) : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "Write", &impl, who);
    return file ? impl->Write(*file, size, buffer, who) : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL* self, UINT64* position) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "GetPosition", &impl, who);
    if (!file || !position) return EFI_INVALID_PARAMETER;
    if (file->directory) return EFI_UNSUPPORTED;
    *position = file->position;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* self, UINT64 position) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "SetPosition", &impl, who);
    if (!file) return EFI_INVALID_PARAMETER;
    if (file->directory) {
      // A directory can only start its listing over.
      if (position != 0) return EFI_UNSUPPORTED;
      // Dropping the listing, not just rewinding it, makes files created since the first pass show
      // up in the next.
      file->listed = false;
      file->next = 0;
      return EFI_SUCCESS;
    }
    if (position == kEndOfFile) {
      std::error_code ec;
      auto size = fs::file_size(impl->HostPath(*file), ec);
      if (ec) return EFI_DEVICE_ERROR;
      position = size;
    }
    // A position past the end is accepted as it stands: a later Read there fails with
    // EFI_DEVICE_ERROR, while a later Write extends the file.
    file->position = position;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* self, EFI_GUID* type, UINTN* size, VOID* buffer) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "GetInfo", &impl, who);
    return file ? impl->GetInfo(*file, type, size, buffer) : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL* self, EFI_GUID* type, UINTN size, VOID* buffer) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "SetInfo", &impl, who);
    return file ? impl->SetInfo(*file, type, size, buffer, who) : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL* self) {
    Impl* impl = nullptr;
    const std::string who = VBOARD_CALLER();
    auto* file = FileOf(self, "Flush", &impl, who);
    if (!file) return EFI_INVALID_PARAMETER;
    // Writes reach the host file at once; only the handle's right to write is checked.
    return impl->WriteCheck(*file);
  }
};

// Makes the address that stands for an open file. The table is filled with the thunks, then the
// record and the owner are stored under that address; FileOf needs both to accept the handle.
EFI_FILE_PROTOCOL* HostVolumes::Impl::NewHandle(File file) {
  auto* protocol = static_cast<EFI_FILE_PROTOCOL*>(platform.AllocateStatic(sizeof(EFI_FILE_PROTOCOL)));
  protocol->Revision = EFI_FILE_PROTOCOL_REVISION;
  protocol->Open = VolumeThunks::Open;
  protocol->Close = VolumeThunks::Close;
  protocol->Delete = VolumeThunks::Delete;
  protocol->Read = VolumeThunks::Read;
  protocol->Write = VolumeThunks::Write;
  protocol->GetPosition = VolumeThunks::GetPosition;
  protocol->SetPosition = VolumeThunks::SetPosition;
  protocol->GetInfo = VolumeThunks::GetInfo;
  protocol->SetInfo = VolumeThunks::SetInfo;
  protocol->Flush = VolumeThunks::Flush;
  files.emplace(protocol, std::move(file));
  InterfaceRegistry<HostVolumes>::Add(protocol, &owner);
  return protocol;
}

// ---------------------------------------------------------------- services

EFI_STATUS HostVolumes::Impl::Open(File& from, EFI_FILE_PROTOCOL** out, const CHAR16* name, UINT64 mode,
                                   UINT64 attributes, const std::string& who) {
  if (!out || !name) return EFI_INVALID_PARAMETER;
  if (mode != kRead && mode != kReadWrite && mode != kCreate) return EFI_INVALID_PARAMETER;
  if (mode == kCreate && (attributes & ~EFI_FILE_VALID_ATTR)) return EFI_INVALID_PARAMETER;
  std::u16string text;
  for (std::size_t i = 0; name[i]; ++i) {
    // Bounds the scan of a name without a terminator: 1024 characters pass, a nonzero one after
    // them is refused.
    if (i == kMaxNameChars) return EFI_INVALID_PARAMETER;
    text.push_back(name[i]);
  }
  const auto& volume = VolumeOf(from);
  // Refusals from here on are traced with the caller's own text and a reason; the argument checks
  // above return without a trace.
  auto refuse = [&](EFI_STATUS status, const char* reason) {
    platform.Tracer().Emit("volume", "open",
                           {{"volume", volume.config.folder}, {"path", ToUtf8(text)}, {"mode", mode}, {"status", status},
                            {"reason", reason}, {"who", who}});
    return status;
  };
  // Tested before any lookup, so on a read-only volume a write or create mode fails alike whether
  // the file exists or not.
  if ((mode & EFI_FILE_MODE_WRITE) && volume.config.readOnly) return refuse(EFI_WRITE_PROTECTED, "read-only volume");

  // Split into components; an absolute path starts at the root.
  std::vector<std::u16string> tokens;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The pass with i equal to the size closes the last component; empty ones are skipped, so
    // "\EFI\\BOOT\" gives EFI and BOOT.
    if (i == text.size() || text[i] == u'\\') {
      if (i > start) tokens.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  bool absolute = !text.empty() && text[0] == u'\\';
  if (!absolute && !from.directory) return refuse(EFI_NOT_FOUND, "a path relative to a file");
  // Relative names start from the directory behind the handle. An empty name has no tokens and
  // opens that directory again.
  std::vector<std::string> path = absolute ? std::vector<std::string>{} : from.path;
  bool directory = true;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& token = tokens[i];
    bool last = i + 1 == tokens.size();
    if (token == u".") continue;
    // Worked on the component list, not by the host, so ".." cannot pass the root. From
    // "\EFI\BOOT", "..\A.TXT" leaves EFI and then looks for A.TXT there; one ".." too many is
    // refused.
    if (token == u"..") {
      if (path.empty()) return refuse(EFI_NOT_FOUND, "outside the volume");
      path.pop_back();
      directory = true;
      continue;
    }
    if (!directory) return refuse(EFI_NOT_FOUND, "a file is not a directory");
    if (!ValidName(token)) return refuse(EFI_INVALID_PARAMETER, "not a valid name");
    File probe;
    probe.volume = from.volume;
    probe.path = path;
    fs::path dir = HostPath(probe);
    bool isDirectory = false;
    // Existing entries are found without regard to letter case, and path takes the host's
    // spelling, which HostPath needs on a case-sensitive host.
    std::string host = Lookup(dir, token, &isDirectory);
    if (host.empty()) {
      // Create makes the last component alone; a missing directory on the way is an error. When
      // the entry already exists, a create mode simply opens it and attributes changes nothing.
      if (!last || mode != kCreate) return refuse(EFI_NOT_FOUND, "no such file");
      host = ToUtf8(token);
      std::error_code ec;
      if (attributes & EFI_FILE_DIRECTORY) {
        fs::create_directory(dir / host, ec);
        isDirectory = true;
      } else {
        std::ofstream created(dir / host, std::ios::binary);
        if (!created) ec = std::make_error_code(std::errc::io_error);
      }
      if (ec) return refuse(EFI_DEVICE_ERROR, "the host refused to create it");
      // The root prints as "\" already, so the separator is added only below it.
      platform.Tracer().Emit("volume", "create",
                             {{"volume", volume.config.folder}, {"path", VolumePath(path) + (path.empty() ? "" : "\\") + host},
                              {"directory", isDirectory}, {"who", who}});
    }
    path.push_back(host);
    directory = isDirectory;
  }
  File file;
  file.volume = from.volume;
  file.path = std::move(path);
  file.directory = directory;
  file.writable = (mode & EFI_FILE_MODE_WRITE) != 0;
  Note("open", file, {{"mode", mode}, {"directory", directory}, {"status", EFI_SUCCESS}}, who);
  *out = NewHandle(std::move(file));
  return EFI_SUCCESS;
}

EFI_STATUS HostVolumes::Impl::Read(File& f, UINTN* size, void* buffer, const std::string& who) {
  if (!size) return EFI_INVALID_PARAMETER;
  if (f.directory) {
    // The listing is taken once and then walked entry by entry, so changes on the host do not
    // shift it midway. Sorting makes the order repeatable, since directory_iterator promises none.
    if (!f.listed) {
      f.listing.clear();
      std::error_code ec;
      for (fs::directory_iterator it(HostPath(f), ec), end; !ec && it != end; it.increment(ec)) {
        if (Visible(*it)) f.listing.push_back(it->path());
      }
      std::sort(f.listing.begin(), f.listing.end());
      f.listed = true;
      f.next = 0;
    }
    // Success with size 0 is how UEFI marks the end of a directory.
    if (f.next >= f.listing.size()) {
      *size = 0;
      return EFI_SUCCESS;
    }
    const auto& entry = f.listing[f.next];
    std::error_code ec;
    auto info = FileInfoOf(entry, FromUtf8(entry.filename().string()), fs::is_directory(entry, ec));
    if (!info) return EFI_DEVICE_ERROR;
    EFI_STATUS status = Deliver(*info, size, buffer);
    // A buffer that is too small leaves next alone, so the caller can repeat the Read with the
    // size it was told and get the same entry.
    if (!EFI_ERROR(status)) ++f.next;
    return status;
  }
  std::error_code ec;
  auto host = HostPath(f);
  std::uint64_t fileSize = fs::file_size(host, ec);
  if (ec) return EFI_DEVICE_ERROR;
  // Standing exactly at the end is no error: count becomes 0 and the Read succeeds with size 0.
  if (f.position > fileSize) return EFI_DEVICE_ERROR;
  // Cuts the request at the end of the file: 16 bytes wanted at position 8 of a 10-byte file give
  // 2.
  std::uint64_t count = std::min<std::uint64_t>(*size, fileSize - f.position);
  if (count && !buffer) return EFI_INVALID_PARAMETER;
  std::vector<char> data(count);
  std::ifstream in(host, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(f.position));
  in.read(data.data(), static_cast<std::streamsize>(count));
  // gcount covers a file that shrank after its size was taken: only bytes really read are copied
  // and counted.
  std::uint64_t got = count ? static_cast<std::uint64_t>(in.gcount()) : 0;
  if (got) std::memcpy(buffer, data.data(), got);
  // Must come before the next two statements, which overwrite the requested size and the position
  // it records.
  Note("read", f, {{"position", f.position}, {"requested", *size}, {"returned", got}}, who);
  *size = static_cast<UINTN>(got);
  f.position += got;
  return EFI_SUCCESS;
}

EFI_STATUS HostVolumes::Impl::Write(File& f, UINTN* size, const void* buffer, const std::string& who) {
  if (!size) return EFI_INVALID_PARAMETER;
  if (f.directory) return EFI_UNSUPPORTED;
  if (EFI_STATUS status = WriteCheck(f); EFI_ERROR(status)) return status;
  if (*size && !buffer) return EFI_INVALID_PARAMETER;
  auto host = HostPath(f);
  std::error_code ec;
  std::uint64_t fileSize = fs::file_size(host, ec);
  if (ec) return EFI_DEVICE_ERROR;
  // A write past the end fills the gap with zeros, as FAT does.
  if (f.position > fileSize) fs::resize_file(host, f.position, ec);
  // Opening with in and out together does not empty the file, so bytes outside the written range
  // are kept.
  std::fstream io(host, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(f.position));
  io.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(*size));
  // ec still holds the outcome of the resize, so a failed extension is caught here too. On this
  // failure neither the position nor *size changes.
  if (ec || !io) return EFI_DEVICE_ERROR;
  Note("write", f, {{"position", f.position}, {"length", *size}}, who);
  f.position += *size;
  return EFI_SUCCESS;
}

EFI_STATUS HostVolumes::Impl::GetInfo(File& f, const EFI_GUID* type, UINTN* size, void* buffer) {
  if (!type || !size) return EFI_INVALID_PARAMETER;
  if (!std::memcmp(type, &kFileInfoGuid, sizeof(EFI_GUID))) {
    auto info = FileInfoOf(HostPath(f), NameOf(f), f.directory);
    return info ? Deliver(*info, size, buffer) : EFI_DEVICE_ERROR;
  }
  if (!std::memcmp(type, &kFileSystemInfoGuid, sizeof(EFI_GUID))) {
    const auto& volume = VolumeOf(f);
    std::u16string label = FromUtf8(volume.config.label.empty() ? fs::path(volume.config.folder).filename().string()
                                                                : volume.config.label);
    std::size_t need = kFileSystemInfoFixed + (label.size() + 1) * sizeof(CHAR16);
    std::vector<std::uint8_t> bytes(std::max(need, sizeof(FileSystemInfo)), 0);
    FileSystemInfo info{};
    std::error_code ec;
    auto space = fs::space(volume.root, ec);
    // Size is the length delivered, terminator included: with the label "ESP" it is 36 + 4 * 2 =
    // 44.
    info.Size = need;
    info.ReadOnly = volume.config.readOnly ? TRUE : FALSE;
    info.VolumeSize = ec ? 0 : space.capacity;
    info.FreeSpace = ec || volume.config.readOnly ? 0 : space.available;
    info.BlockSize = kBlockSize;
    std::memcpy(bytes.data(), &info, kFileSystemInfoFixed);
    std::memcpy(bytes.data() + kFileSystemInfoFixed, label.data(), label.size() * sizeof(CHAR16));
    bytes.resize(need);
    return Deliver(bytes, size, buffer);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS HostVolumes::Impl::SetInfo(File& f, const EFI_GUID* type, UINTN size, const void* buffer,
                                      const std::string& who) {
  if (!type || !buffer) return EFI_INVALID_PARAMETER;
  if (!std::memcmp(type, &kFileSystemInfoGuid, sizeof(EFI_GUID))) {
    return VolumeOf(f).config.readOnly ? EFI_WRITE_PROTECTED : EFI_UNSUPPORTED;  // the label stays
  }
  if (std::memcmp(type, &kFileInfoGuid, sizeof(EFI_GUID))) return EFI_UNSUPPORTED;
  // The shortest record is the fixed part and the null character of an empty name, 80 + 2 = 82
  // bytes.
  constexpr std::size_t kMinimum = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
  if (size < kMinimum) return EFI_BAD_BUFFER_SIZE;
  EFI_FILE_INFO info;
  std::memcpy(&info, buffer, SIZE_OF_EFI_FILE_INFO);
  // The record's own Size must lie within the size passed, because it bounds the name scan below;
  // 92 gives (92 - 80) / 2 = 6 characters to look at.
  if (info.Size < kMinimum || info.Size > size) return EFI_BAD_BUFFER_SIZE;
  std::u16string name;
  const auto* chars = static_cast<const std::uint8_t*>(buffer) + SIZE_OF_EFI_FILE_INFO;
  std::size_t count = (info.Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  bool terminated = false;
  for (std::size_t i = 0; i < count && !terminated; ++i) {
    CHAR16 c;
    // Copied with memcpy because the caller's buffer need not be aligned for CHAR16.
    std::memcpy(&c, chars + i * sizeof(CHAR16), sizeof c);
    if (c == 0) terminated = true;
    else name.push_back(c);
  }
  if (!terminated || (info.Attribute & ~EFI_FILE_VALID_ATTR)) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS status = WriteCheck(f); EFI_ERROR(status)) return status;
  if (((info.Attribute & EFI_FILE_DIRECTORY) != 0) != f.directory) return EFI_ACCESS_DENIED;
  // An empty name, or the present one in any letter case, counts as no change.
  if (!name.empty() && !SameName(name, NameOf(f))) return EFI_UNSUPPORTED;  // no renaming
  if (!f.directory) {
    std::error_code ec;
    auto host = HostPath(f);
    // When file_size fails it sets ec, and testing !ec then keeps the resize from running and
    // clearing that error.
    if (fs::file_size(host, ec) != info.FileSize && !ec) fs::resize_file(host, info.FileSize, ec);
    if (ec) return EFI_DEVICE_ERROR;
    Note("set-info", f, {{"file_size", info.FileSize}}, who);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostVolumes::Impl::Delete(File& f, const std::string& who) {
  f.open = false;  // closed whatever happens
  EFI_STATUS status = EFI_SUCCESS;
  if (EFI_ERROR(WriteCheck(f)) || f.path.empty()) {
    // EFI_WARN_DELETE_FAILURE is a warning, so EFI_ERROR is false for it; the caller must compare
    // the status itself to notice that the file is still there. The root, with its empty path,
    // ends here too.
    status = EFI_WARN_DELETE_FAILURE;
  } else {
    std::error_code ec;
    // fs::remove takes a directory only when it is empty, and returns false when nothing was
    // there; both end as the warning.
    if (!fs::remove(HostPath(f), ec) || ec) status = EFI_WARN_DELETE_FAILURE;
  }
  Note("delete", f, {{"status", status}}, who);
  return status;
}

// ---------------------------------------------------------------- volumes

HostVolumes::HostVolumes(Platform& platform) : impl_(std::make_unique<Impl>(platform, *this)) {}

// Takes the pointers out of the registry, so a later call through one of them no longer finds this
// object.
HostVolumes::~HostVolumes() {
  for (const auto& [protocol, index] : impl_->volumeOf) InterfaceRegistry<HostVolumes>::Remove(protocol);
  for (const auto& [protocol, file] : impl_->files) InterfaceRegistry<HostVolumes>::Remove(protocol);
}

std::size_t HostVolumes::OpenHandles() const {
  std::size_t n = 0;
  // open adds 0 or 1; closed records are still in the map and must not count.
  for (const auto& [protocol, file] : impl_->files) n += file.open;
  return n;
}

// Publishes one host folder as a volume and returns its handle. The index taken at the start must
// be the place push_back gives the volume at the end, since volumeOf and File::volume refer to it.
EFI_HANDLE HostVolumes::Install(const VolumeConfig& config, const fs::path& root) {
  auto& platform = impl_->platform;
  std::size_t index = volumes_.size();
  Volume volume;
  volume.config = config;
  volume.root = root;
  volume.protocol =
      static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(platform.AllocateStatic(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL)));
  volume.protocol->Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  volume.protocol->OpenVolume = VolumeThunks::OpenVolume;
  if (config.devicePath) {
    // The controller, then the partition, then the end.
    VENDOR_DEVICE_PATH controller{};
    controller.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {0, 0}};
    SetLength(controller.Header, sizeof controller);
    controller.Guid = config.removable ? kSdControllerGuid : kEmmcControllerGuid;
    HardDriveNode partition{};
    partition.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {0, 0}};
    SetLength(partition.Header, sizeof partition);
    partition.PartitionNumber = static_cast<UINT32>(index + 1);
    // Keeps the partitions side by side without overlap: volume 0 starts at 0x800, volume 1 at
    // 0x100800, each 0x100000 long.
    partition.PartitionStart = 0x800 + index * 0x100000;
    partition.PartitionSize = 0x100000;
    std::memcpy(partition.Signature, &kEmmcControllerGuid, sizeof partition.Signature);
    // The signatures are alike but for this last byte, which sets the volumes apart; it wraps
    // after 256.
    partition.Signature[15] = static_cast<UINT8>(index);
    partition.MbrType = 2;
    partition.SignatureType = 2;
    EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    // The nodes share one block, since a device path is walked by adding each node's length to its
    // address: 20 + 42 + 4 = 66 bytes.
    auto* bytes = static_cast<std::uint8_t*>(platform.AllocateStatic(sizeof controller + sizeof partition + sizeof end));
    std::memcpy(bytes, &controller, sizeof controller);
    std::memcpy(bytes + sizeof controller, &partition, sizeof partition);
    std::memcpy(bytes + sizeof controller + sizeof partition, &end, sizeof end);
    volume.devicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes);
  }
  auto& protocols = platform.Protocols();
  std::string previous = protocols.ExchangeCaller("volume");
  EFI_STATUS status = EFI_SUCCESS;
  // Both installs work on the same volume.handle, which ties the device path to the file system.
  // Without a device path the file system is installed alone; if the first install fails, the
  // second is skipped.
  if (volume.devicePath) status = protocols.InstallProtocolInterface(&volume.handle, &kDevicePathGuid, volume.devicePath);
  if (!EFI_ERROR(status)) status = protocols.InstallProtocolInterface(&volume.handle, &kSimpleFileSystemGuid, volume.protocol);
  protocols.ExchangeCaller(previous);
  // A failed install is reported but the volume is still recorded, so the indexes stay in step
  // with volumes_.
  if (EFI_ERROR(status)) platform.ReportFault("volume", "installing the volume " + config.folder + " failed");
  impl_->volumeOf[volume.protocol] = index;
  InterfaceRegistry<HostVolumes>::Add(volume.protocol, this);
  platform.Tracer().Emit("volume", "install",
                         {{"volume", config.folder}, {"read_only", config.readOnly}, {"device_path", config.devicePath},
                          {"removable", config.removable}, {"status", status}});
  volumes_.push_back(std::move(volume));
  return volumes_.back().handle;
}

}  // namespace vboard
