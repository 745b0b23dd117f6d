// The hash service's Hash (SHA-256) over 64 B, 4 KiB and 1 MiB messages on
// the stock board, next to a direct libcrypto call on the same bytes in the
// same run. Hash covers the whole path: the driver, the mailbox registers,
// the engine model reading simulated RAM and libcrypto inside it.
//
// Counters: vs_libcrypto = wall time of Hash / wall time of the direct call;
// virtual_us = virtual time one Hash takes on the board's clock.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <Uefi/Protocol/Hash.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "Core/IoBus.h"
#include "Support/BoardRig.h"

namespace vboard {
namespace {

const EFI_GUID kServiceBindingGuid = EFI_HASH_SERVICE_BINDING_PROTOCOL_GUID;
const EFI_GUID kHashGuid = EFI_HASH_PROTOCOL_GUID;
const EFI_GUID kSha256 = EFI_HASH_ALGORITHM_SHA256_GUID;
constexpr std::size_t kLargest = 1 << 20;

// The stock board with the hash service, connected as BDS connects it, a
// child, a 1 MiB message and a digest buffer in simulated RAM.
struct Rig : test::BoardRig {
  Rig() : BoardRig({"HashServiceDxe"}, [](BoardConfig& c) { c.platform.budgetNs = 0; }) {
    board().RunBds();
    board().Tracer().SetKeepInMemory(false);  // measured like `vboard boot`: nothing keeps the trace
    auto* sb = Protocol<EFI_SERVICE_BINDING_PROTOCOL>(kServiceBindingGuid);
    if (!sb) throw std::runtime_error("the hash service did not start");
    auto* bs = platform().BootServices();
    EFI_HANDLE child = nullptr;
    sb->CreateChild(sb, &child);
    void* buffer = nullptr;
    bs->HandleProtocol(child, const_cast<EFI_GUID*>(&kHashGuid), &buffer);
    hash = static_cast<EFI_HASH_PROTOCOL*>(buffer);
    bs->AllocatePool(EfiBootServicesData, kLargest, &buffer);
    message = static_cast<UINT8*>(buffer);
    for (std::size_t i = 0; i < kLargest; ++i) message[i] = static_cast<UINT8>(i * 131 + 7);
    bs->AllocatePool(EfiBootServicesData, 64, &buffer);
    output.Sha256Hash = static_cast<EFI_SHA256_HASH*>(buffer);
  }
  EFI_HASH_PROTOCOL* hash = nullptr;
  UINT8* message = nullptr;
  EFI_HASH_OUTPUT output{};
};

void HashVersusLibcrypto(benchmark::State& state) {
  Rig rig;
  auto& clock = rig.platform().Time();
  const auto size = static_cast<std::size_t>(state.range(0));
  unsigned char direct[EVP_MAX_MD_SIZE];
  unsigned int directSize = 0;
  double hashSeconds = 0, directSeconds = 0;
  std::uint64_t virtualNs = 0;
  using Wall = std::chrono::steady_clock;
  for (auto _ : state) {
    auto v0 = clock.NowNs();
    auto t0 = Wall::now();
    EFI_STATUS status = rig.hash->Hash(rig.hash, &kSha256, FALSE, rig.message, size, &rig.output);
    auto t1 = Wall::now();
    EVP_Digest(rig.message, size, direct, &directSize, EVP_sha256(), nullptr);
    auto t2 = Wall::now();
    virtualNs += clock.NowNs() - v0;
    if (status != EFI_SUCCESS || std::memcmp(direct, *rig.output.Sha256Hash, directSize) != 0) {
      state.SkipWithError("Hash failed or disagrees with libcrypto");
      break;
    }
    double hashTime = std::chrono::duration<double>(t1 - t0).count();
    hashSeconds += hashTime;
    directSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(hashTime);
    // Each iteration is a new request of the benchmark's: the livelock guard,
    // which would see the same polls for ever, starts over (untimed).
    rig.platform().Bus().NoteProgress();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  if (directSeconds > 0) state.counters["vs_libcrypto"] = hashSeconds / directSeconds;
  if (state.iterations()) state.counters["virtual_us"] = virtualNs / 1000.0 / static_cast<double>(state.iterations());
}

void Libcrypto(benchmark::State& state) {
  Rig rig;
  const auto size = static_cast<std::size_t>(state.range(0));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  for (auto _ : state) {
    EVP_Digest(rig.message, size, digest, &digestSize, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(HashVersusLibcrypto)->Arg(64)->Arg(4096)->Arg(kLargest)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Libcrypto)->Arg(64)->Arg(4096)->Arg(kLargest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vboard

BENCHMARK_MAIN();
