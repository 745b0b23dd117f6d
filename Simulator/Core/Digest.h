// Message digests for the platform's models (the TPM, the capsule format),
// computed with OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vboard {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha1Digest = std::array<std::uint8_t, 20>;

Sha256Digest Sha256(std::span<const std::uint8_t> data);
Sha1Digest Sha1(std::span<const std::uint8_t> data);

}  // namespace vboard
