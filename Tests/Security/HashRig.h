// A stock board with the hash service driver, dispatched and connected as
// BDS connects it, and helpers to hash from a test as a consumer would: a
// child from the service binding, messages in simulated RAM, and digests
// computed independently with libcrypto.
#pragma once

#include <openssl/evp.h>

#include <Uefi/DevicePath.h>
#include <Uefi/Protocol/ComponentName.h>
#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/Hash.h>
#include <Platform/SecurityEngineHash.h>

#include <cstring>
#include <string>
#include <vector>

#include "Support/BoardRig.h"

namespace vboard::test {

using Bytes = std::vector<std::uint8_t>;

inline const EFI_GUID kServiceBindingGuid = EFI_HASH_SERVICE_BINDING_PROTOCOL_GUID;
inline const EFI_GUID kHashGuid = EFI_HASH_PROTOCOL_GUID;
inline const EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
inline const EFI_GUID kSha1 = EFI_HASH_ALGORITHM_SHA1_GUID;
inline const EFI_GUID kSha224 = EFI_HASH_ALGORITHM_SHA224_GUID;
inline const EFI_GUID kSha256 = EFI_HASH_ALGORITHM_SHA256_GUID;
inline const EFI_GUID kSha384 = EFI_HASH_ALGORITHM_SHA384_GUID;
inline const EFI_GUID kSha512 = EFI_HASH_ALGORITHM_SHA512_GUID;
// MD5 is a hash of the standard this engine does not compute.
inline const EFI_GUID kMd5 = {0x0AF7C79C, 0x65B5, 0x4319, {0xB0, 0xAE, 0x44, 0xEC, 0x48, 0x4E, 0x4A, 0xD7}};

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The reference: libcrypto called directly on host memory.
inline Bytes Reference(const EFI_GUID& algorithm, const Bytes& data) {
  const EVP_MD* md = std::memcmp(&algorithm, &kSha1, sizeof algorithm) == 0     ? EVP_sha1()
                     : std::memcmp(&algorithm, &kSha224, sizeof algorithm) == 0 ? EVP_sha224()
                     : std::memcmp(&algorithm, &kSha256, sizeof algorithm) == 0 ? EVP_sha256()
                     : std::memcmp(&algorithm, &kSha384, sizeof algorithm) == 0 ? EVP_sha384()
                                                                                 : EVP_sha512();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr);
  return Bytes(digest, digest + size);
}

class HashRig : public BoardRig {
 public:
  explicit HashRig(void (*adjust)(BoardConfig&) = nullptr, bool connect = true) : BoardRig({"HashServiceDxe"}, adjust) {
    if (connect) board().RunBds();
  }

  EFI_BOOT_SERVICES* bs() { return platform().BootServices(); }
  EFI_SERVICE_BINDING_PROTOCOL* ServiceBinding() { return Protocol<EFI_SERVICE_BINDING_PROTOCOL>(kServiceBindingGuid); }
  EFI_DRIVER_BINDING_PROTOCOL* DriverBinding() { return Protocol<EFI_DRIVER_BINDING_PROTOCOL>(kDriverBindingGuid); }
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid) {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&guid), nullptr, &count, &handles) != EFI_SUCCESS) return {};
    std::vector<EFI_HANDLE> out(handles, handles + count);
    bs()->FreePool(handles);
    return out;
  }

  // The board's controller handle of the security engine (its device path
  // is one vendor node), or nullptr.
  EFI_HANDLE EngineHandle() {
    const EFI_GUID pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    const EFI_GUID engine = SECURITY_ENGINE_DEVICE_PATH_GUID;
    for (auto handle : HandlesWith(pathGuid)) {
      void* path = nullptr;
      bs()->HandleProtocol(handle, const_cast<EFI_GUID*>(&pathGuid), &path);
      const auto* node = static_cast<const VENDOR_DEVICE_PATH*>(path);
      if (node->Header.Type == HARDWARE_DEVICE_PATH && node->Header.SubType == HW_VENDOR_DP &&
          std::memcmp(&node->Guid, &engine, sizeof engine) == 0) {
        return handle;
      }
    }
    return nullptr;
  }

  // A child made through the service binding, and its hash protocol.
  EFI_HASH_PROTOCOL* Child(EFI_HANDLE* handle = nullptr) {
    EFI_HANDLE child = nullptr;
    if (ServiceBinding()->CreateChild(ServiceBinding(), &child) != EFI_SUCCESS) return nullptr;
    if (handle) *handle = child;
    void* hash = nullptr;
    bs()->HandleProtocol(child, const_cast<EFI_GUID*>(&kHashGuid), &hash);
    return static_cast<EFI_HASH_PROTOCOL*>(hash);
  }

  // `bytes` copied into pool memory (simulated RAM), as a consumer's buffer.
  UINT8* InRam(const Bytes& bytes, std::size_t extra = 0) {
    void* p = nullptr;
    bs()->AllocatePool(EfiBootServicesData, bytes.size() + extra + 1, &p);
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return static_cast<UINT8*>(p);
  }

  // Hash through the protocol into a 64-byte output buffer in RAM that
  // starts as `initial` (the digest an extend extends); the buffer's first
  // `size` bytes come back.
  struct Outcome {
    EFI_STATUS status;
    Bytes output;
  };
  Outcome Hash(EFI_HASH_PROTOCOL* hash, const EFI_GUID& algorithm, BOOLEAN extend, const Bytes& message,
               const Bytes& initial = {}, std::size_t size = 64) {
    Bytes start = initial;
    start.resize(64, 0xEE);
    UINT8* out = InRam(start);
    EFI_HASH_OUTPUT output;
    output.Sha512Hash = reinterpret_cast<EFI_SHA512_HASH*>(out);
    EFI_STATUS status = hash->Hash(hash, &algorithm, extend, InRam(message), message.size(), &output);
    return {status, Bytes(out, out + size)};
  }
  const std::vector<HashRecord>& EngineHashes() { return board().Engine().Hashes(); }
};

}  // namespace vboard::test
