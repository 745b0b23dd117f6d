/*
 * Builds a test capsule as one flat byte buffer and reads such a buffer back. Build lays out the
 * two headers, a SHA-256 digest and the payload. Read checks the same fields from the outside in,
 * so that each size check keeps the later accesses in bounds, and stops at the first problem with
 * what it has read so far.
 */
#include "Board/Storage/TestCapsule.h"

#include <cstring>

#include "Core/Digest.h"
#include "Core/Events.h"
#include "Core/GuidText.h"

namespace vboard::capsule {

namespace {
// memcpy works at any alignment but keeps the host's byte order, so the little-endian layout
// relies on a little-endian host.
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) { std::memcpy(out.data() + at, &value, 4); }

std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, in.data() + at, 4);
  return value;
}
}  // namespace

std::vector<std::uint8_t> Build(const TestCapsule& capsule) {
  std::vector<std::uint8_t> out(kPayloadOffset + capsule.payload.size(), 0);
  EFI_CAPSULE_HEADER header{};
  header.CapsuleGuid = kTestCapsuleGuid;
  header.HeaderSize = kCapsuleHeaderSize;
  header.Flags = capsule.flags;
  header.CapsuleImageSize = static_cast<UINT32>(out.size());
  std::memcpy(out.data(), &header, sizeof header);
  Put32(out, 0x1C, kSignature);
  Put32(out, 0x20, kTestHeaderSize);
  Put32(out, 0x24, capsule.version);
  Put32(out, 0x28, static_cast<std::uint32_t>(capsule.payload.size()));
  auto digest = Sha256(capsule.payload);
  // The 32 digest bytes fill 0x2C to 0x4B and end right at kPayloadOffset (0x1C + 0x30 = 0x4C).
  std::memcpy(out.data() + 0x2C, digest.data(), digest.size());
  std::copy(capsule.payload.begin(), capsule.payload.end(), out.begin() + kPayloadOffset);
  return out;
}

Reading Read(std::span<const std::uint8_t> bytes) {
  Reading r;
  if (bytes.size() < sizeof(EFI_CAPSULE_HEADER)) {
    r.problem = "shorter than a capsule header";
    return r;
  }
  EFI_CAPSULE_HEADER header;
  std::memcpy(&header, bytes.data(), sizeof header);
  r.guid = header.CapsuleGuid;
  if (std::memcmp(&header.CapsuleGuid, &kTestCapsuleGuid, sizeof(EFI_GUID)) != 0) {
    r.problem = "capsule GUID " + GuidToString(header.CapsuleGuid) + " is not this board's firmware";
    return r;
  }
  if (header.CapsuleImageSize != bytes.size()) {
    r.problem = "capsule image size " + std::to_string(header.CapsuleImageSize) + " but " + std::to_string(bytes.size()) +
                " bytes";
    return r;
  }
  // HeaderSize is compared with the buffer first, so the subtraction cannot wrap. A header longer
  // than 0x1C is accepted, and the body starts where it ends.
  if (header.HeaderSize < kCapsuleHeaderSize || header.HeaderSize > bytes.size() ||
      bytes.size() - header.HeaderSize < kTestHeaderSize) {
    r.problem = "no room for the firmware header";
    return r;
  }
  auto body = bytes.subspan(header.HeaderSize);
  if (Get32(body, 0) != kSignature || Get32(body, 4) != kTestHeaderSize) {
    r.problem = "no firmware header (signature KPFW, length 0x30)";
    return r;
  }
  r.version = Get32(body, 8);
  std::uint32_t payloadSize = Get32(body, 12);
  // A 0x50-byte capsule with a 0x1C header has a body of 0x34, so its payload size must be 4.
  if (payloadSize != body.size() - kTestHeaderSize) {
    r.problem = "payload size " + std::to_string(payloadSize) + " but " + std::to_string(body.size() - kTestHeaderSize) +
                " bytes follow the header";
    return r;
  }
  auto payload = body.subspan(kTestHeaderSize);
  auto digest = Sha256(payload);
  // The version is already set here and stays readable when the digest fails.
  if (std::memcmp(digest.data(), body.data() + 16, digest.size()) != 0) r.problem = "payload digest does not match";
  return r;
}

}  // namespace vboard::capsule
