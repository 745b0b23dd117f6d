// The security engine's hash message driven through the mailbox registers
// as the host drives it: requests the engine refuses without reading
// anything, and a latency that grows with the message.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <Platform/SecurityEngineHash.h>

#include <vector>

#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/SecurityEngine.h"

namespace vboard {
namespace {

using SC = SystemController;
using Bytes = std::vector<std::uint8_t>;

constexpr PhysAddr kShared = 0x00100000;
constexpr PhysAddr kData = 0x00200000;
constexpr PhysAddr kDigest = 0x00300000;
constexpr PhysAddr kRamEnd = 0x40000000;

struct Engine {
  Engine() : controller(flash), engine(controller) {
    controller.Attach(platform);
    engine.Attach(platform);
  }
  Platform platform;
  SpiNorFlash flash;
  SystemController controller;
  SecurityEngine engine;

  void Write(std::uint64_t reg, std::uint32_t value) { platform.Bus().Write("test", kMailboxBase + reg, 4, value); }
  std::uint32_t Status() { return static_cast<std::uint32_t>(platform.Bus().Read("test", kMailboxBase + SC::kStatus, 4)); }
  // The request at `shared` (when it is RAM), the message, then polling
  // until busy clears; the status register.
  std::uint32_t Send(HASH_REQUEST request, PhysAddr shared = kShared) {
    if (platform.Memory().IsRam(shared, sizeof request)) platform.Memory().Store(shared, request);
    Write(SC::kWriteBuffer, 0x85000000);
    Write(SC::kWriteBuffer + 4, static_cast<std::uint32_t>(shared));
    Write(SC::kCommand, 0xE8);
    std::uint32_t status = 0;
    do status = Status();
    while (status & SC::kBusy);
    return status;
  }
  std::uint32_t ResultWord() { return platform.Memory().Load<std::uint32_t>(kShared); }
};

TEST(SecurityEngineHash, WritesTheDigestAndAZeroResultWord) {
  Engine e;
  Bytes message = {'a', 'b', 'c'};
  e.platform.Memory().Write(kData, message.data(), message.size());
  std::vector<std::uint8_t> fill(64, 0xEE);
  e.platform.Memory().Write(kDigest, fill.data(), fill.size());
  e.platform.Memory().Store<std::uint32_t>(kShared, 0xFFFFFFFF);

  EXPECT_EQ(e.Send({HASH_ALGORITHM_SHA224, kData, 3, kDigest}) & SC::kError, 0u);
  EXPECT_EQ(e.ResultWord(), HASH_RESULT_SUCCESS);
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(message.data(), message.size(), expected, &size, EVP_sha224(), nullptr);
  auto area = e.platform.Memory().ReadBytes(kDigest, 64);
  EXPECT_EQ(Bytes(area.begin(), area.begin() + size), Bytes(expected, expected + size));
  EXPECT_EQ(Bytes(area.begin() + size, area.end()), Bytes(64 - size, 0xEE));  // only the digest's bytes
}

// What the engine cannot do it refuses at once: a result word, no digest.
TEST(SecurityEngineHash, RefusesUnknownAlgorithmsAndMemoryThatIsNotRam) {
  struct Case {
    const char* what;
    HASH_REQUEST request;
    std::uint32_t result;
  } cases[] = {
      {"unknown algorithm", {HASH_ALGORITHM_COUNT, kData, 3, kDigest}, HASH_RESULT_UNKNOWN_ALGORITHM},
      {"data not RAM", {HASH_ALGORITHM_SHA256, 0xC0000000, 16, kDigest}, HASH_RESULT_NOT_RAM},
      {"data past the end of RAM", {HASH_ALGORITHM_SHA256, kRamEnd - 16, 17, kDigest}, HASH_RESULT_NOT_RAM},
      {"length wraps the address", {HASH_ALGORITHM_SHA1, kData, 0xFFFFFFFF, kDigest}, HASH_RESULT_NOT_RAM},
      {"digest area not RAM", {HASH_ALGORITHM_SHA512, kData, 3, 0xC0000000}, HASH_RESULT_NOT_RAM},
      {"digest area past the end of RAM", {HASH_ALGORITHM_SHA512, kData, 3, kRamEnd - 63}, HASH_RESULT_NOT_RAM},
  };
  for (const auto& c : cases) {
    Engine e;
    std::vector<std::uint8_t> fill(64, 0xEE);
    e.platform.Memory().Write(kDigest, fill.data(), fill.size());
    auto start = e.platform.Time().NowNs();
    EXPECT_EQ(e.Send(c.request) & SC::kError, 0u) << c.what;
    EXPECT_EQ(e.ResultWord(), c.result) << c.what;
    EXPECT_EQ(e.platform.Memory().ReadBytes(kDigest, 64), fill) << c.what;
    EXPECT_LT(e.platform.Time().NowNs() - start, 2 * e.engine.Config().messageNs) << c.what;
  }
}

TEST(SecurityEngineHash, ASharedBufferOutsideRamIsAMailboxError) {
  Engine e;
  EXPECT_NE(e.Send({HASH_ALGORITHM_SHA256, kData, 3, kDigest}, 0xC0000000) & SC::kError, 0u);
  ASSERT_EQ(e.engine.Hashes().size(), 1u);
  EXPECT_EQ(e.engine.Hashes()[0].result, HASH_RESULT_NOT_RAM);
}

TEST(SecurityEngineHash, LatencyGrowsWithTheMessage) {
  Engine e;
  auto busyFor = [&](std::uint32_t length) {
    auto start = e.platform.Time().NowNs();
    e.Send({HASH_ALGORITHM_SHA256, kData, length, kDigest});
    return e.platform.Time().NowNs() - start;
  };
  auto small = busyFor(64);
  auto large = busyFor(1 << 20);
  auto extra = std::uint64_t{(1 << 20) - 64} * e.engine.Config().hashPerByteNs;
  // Within the granularity of the status polls.
  EXPECT_NEAR(static_cast<double>(large - small), static_cast<double>(extra), 2.0 * e.platform.Config().ioCostNs);
  EXPECT_EQ(e.ResultWord(), HASH_RESULT_SUCCESS);
}

}  // namespace
}  // namespace vboard
