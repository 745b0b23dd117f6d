#include "Core/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vboard {

namespace {
template <std::size_t N>
std::array<std::uint8_t, N> Digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1 || length != N) {
    throw std::runtime_error("libcrypto could not compute a digest");
  }
  return out;
}
}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> data) { return Digest<32>(EVP_sha256(), data); }
Sha1Digest Sha1(std::span<const std::uint8_t> data) { return Digest<20>(EVP_sha1(), data); }

}  // namespace vboard
