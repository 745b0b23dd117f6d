// The hash protocol as a consumer uses it: a child from the service binding,
// digests computed by the security engine through the mailbox, extends,
// arguments the driver refuses, and the engine's and the mailbox's failures.
#include <gtest/gtest.h>

#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "HashRig.h"

namespace vboard::test {
namespace {

const std::string kAbc = "abc";
// The two-block examples of the Secure Hash Standard: 448 bits for the
// 512-bit-block algorithms, 896 bits for the 1024-bit-block ones.
const std::string kTwoBlock448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kTwoBlock896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

struct Example {
  const char* name;
  const EFI_GUID* algorithm;
  std::size_t size;
  const std::string* message;
  const char* digest;
};

class FipsExample : public ::testing::TestWithParam<Example> {};

TEST_P(FipsExample, DigestThroughAChildEqualsThePublishedOne) {
  const auto& e = GetParam();
  HashRig rig;
  auto* hash = rig.Child();
  ASSERT_NE(hash, nullptr);
  UINTN size = 0;
  ASSERT_EQ(hash->GetHashSize(hash, e.algorithm, &size), EFI_SUCCESS);
  EXPECT_EQ(size, e.size);

  auto got = rig.Hash(hash, *e.algorithm, FALSE, FromText(*e.message));
  ASSERT_EQ(got.status, EFI_SUCCESS);
  EXPECT_EQ(Bytes(got.output.begin(), got.output.begin() + size), FromHex(e.digest));
  // Exactly the digest's bytes of the caller's buffer change.
  EXPECT_EQ(Bytes(got.output.begin() + size, got.output.end()), Bytes(64 - size, 0xEE));

  // One mailbox command, message 0x85, naming the message itself.
  const auto& log = rig.board().Controller().Commands();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().request.command, 0xE8);
  EXPECT_EQ(log.back().request.writeBuffer[0], 0x85000000u);
  ASSERT_EQ(rig.EngineHashes().size(), 1u);
  EXPECT_EQ(rig.EngineHashes()[0].dataLength, e.message->size());
  EXPECT_EQ(rig.EngineHashes()[0].sharedBuffer, log.back().request.writeBuffer[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, FipsExample,
    ::testing::Values(
        Example{"Sha1Abc", &kSha1, 20, &kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        Example{"Sha1TwoBlock", &kSha1, 20, &kTwoBlock448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        Example{"Sha224Abc", &kSha224, 28, &kAbc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        Example{"Sha224TwoBlock", &kSha224, 28, &kTwoBlock448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        Example{"Sha256Abc", &kSha256, 32, &kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Example{"Sha256TwoBlock", &kSha256, 32, &kTwoBlock448,
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Example{"Sha384Abc", &kSha384, 48, &kAbc,
                "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        Example{"Sha384TwoBlock", &kSha384, 48, &kTwoBlock896,
                "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        Example{"Sha512Abc", &kSha512, 64, &kAbc,
                "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        Example{"Sha512TwoBlock", &kSha512, 64, &kTwoBlock896,
                "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
                "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Algorithm {
  const char* name;
  const EFI_GUID* guid;
  std::size_t size;
};

class Extend : public ::testing::TestWithParam<Algorithm> {};

TEST_P(Extend, HashesThePreviousDigestFollowedByTheMessage) {
  const auto& a = GetParam();
  HashRig rig;
  auto* hash = rig.Child();
  Bytes previous = Reference(*a.guid, FromText("earlier measurement"));
  Bytes message = FromText("the next component, 37 bytes of it..");

  auto got = rig.Hash(hash, *a.guid, TRUE, message, previous, a.size);
  ASSERT_EQ(got.status, EFI_SUCCESS);
  Bytes joined = previous;
  joined.insert(joined.end(), message.begin(), message.end());
  EXPECT_EQ(got.output, Reference(*a.guid, joined));
  // The engine was handed digest size + message size bytes.
  ASSERT_EQ(rig.EngineHashes().size(), 1u);
  EXPECT_EQ(rig.EngineHashes()[0].dataLength, a.size + message.size());

  // Extending again chains on the digest just delivered.
  auto again = rig.Hash(hash, *a.guid, TRUE, message, got.output, a.size);
  ASSERT_EQ(again.status, EFI_SUCCESS);
  joined = got.output;
  joined.insert(joined.end(), message.begin(), message.end());
  EXPECT_EQ(again.output, Reference(*a.guid, joined));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, Extend,
                         ::testing::Values(Algorithm{"Sha1", &kSha1, 20}, Algorithm{"Sha224", &kSha224, 28},
                                           Algorithm{"Sha256", &kSha256, 32}, Algorithm{"Sha384", &kSha384, 48},
                                           Algorithm{"Sha512", &kSha512, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HashProtocol, AnEmptyMessageIsStillSentToTheEngine) {
  HashRig rig;
  auto* hash = rig.Child();
  auto got = rig.Hash(hash, kSha256, FALSE, {}, {}, 32);
  ASSERT_EQ(got.status, EFI_SUCCESS);
  EXPECT_EQ(got.output, FromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  ASSERT_EQ(rig.EngineHashes().size(), 1u);
  EXPECT_EQ(rig.EngineHashes()[0].dataLength, 0u);
}

TEST(HashProtocol, GetHashSizeOfAnUnlistedAlgorithmIsZeroAndUnsupported) {
  HashRig rig;
  auto* hash = rig.Child();
  UINTN size = 99;
  EXPECT_EQ(hash->GetHashSize(hash, &kMd5, &size), EFI_UNSUPPORTED);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(hash->GetHashSize(hash, &kSha384, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hash->GetHashSize(hash, nullptr, &size), EFI_INVALID_PARAMETER);
}

// Arguments the driver refuses before anything reaches the engine; the
// caller's output stays as it was.
TEST(HashProtocol, RefusedArgumentsSendNothingAndLeaveTheOutput) {
  HashRig rig;
  auto* hash = rig.Child();
  UINT8* message = rig.InRam(FromText("abc"));
  UINT8* out = rig.InRam(Bytes(64, 0x5A));
  EFI_HASH_OUTPUT output;
  output.Sha256Hash = reinterpret_cast<EFI_SHA256_HASH*>(out);
  EFI_HASH_OUTPUT empty;
  empty.Sha256Hash = nullptr;
  struct Case {
    const char* what;
    const EFI_GUID* algorithm;
    BOOLEAN extend;
    const UINT8* message;
    UINT64 size;
    EFI_HASH_OUTPUT* output;
    EFI_STATUS expected;
  } cases[] = {
      {"null message", &kSha256, FALSE, nullptr, 3, &output, EFI_INVALID_PARAMETER},
      {"null output", &kSha256, FALSE, message, 3, nullptr, EFI_INVALID_PARAMETER},
      {"null algorithm", nullptr, FALSE, message, 3, &output, EFI_INVALID_PARAMETER},
      {"unlisted algorithm", &kMd5, FALSE, message, 3, &output, EFI_UNSUPPORTED},
      {"extend without a digest to extend", &kSha256, TRUE, message, 3, &empty, EFI_INVALID_PARAMETER},
      // The engine takes a 32-bit length: a longer message is not cut short.
      {"message of 4 GiB", &kSha256, FALSE, message, 0x100000000ull, &output, EFI_OUT_OF_RESOURCES},
      {"extend past 4 GiB", &kSha256, TRUE, message, 0xFFFFFFFFull - 31, &output, EFI_OUT_OF_RESOURCES},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash->Hash(hash, c.algorithm, c.extend, c.message, c.size, c.output), c.expected) << c.what;
  }
  EXPECT_TRUE(rig.EngineHashes().empty());
  EXPECT_EQ(Bytes(out, out + 64), Bytes(64, 0x5A));
}

TEST(HashProtocol, WithoutAnOutputBufferTheCommandRunsAndNothingIsWritten) {
  HashRig rig;
  auto* hash = rig.Child();
  EFI_HASH_OUTPUT empty;
  empty.Sha1Hash = nullptr;
  EXPECT_EQ(hash->Hash(hash, &kSha1, FALSE, rig.InRam(FromText("abc")), 3, &empty), EFI_SUCCESS);
  EXPECT_EQ(rig.EngineHashes().size(), 1u);
}

// A message the engine cannot read entirely from RAM: it refuses with a
// non-zero result word (and reads nothing), which is a device error.
TEST(HashProtocol, AMessageOutsideRamIsRefusedByTheEngine) {
  HashRig rig;
  auto* hash = rig.Child();
  UINT8* out = rig.InRam(Bytes(64, 0x5A));
  EFI_HASH_OUTPUT output;
  output.Sha256Hash = reinterpret_cast<EFI_SHA256_HASH*>(out);
  const PhysAddr ramEnd = 0x40000000;
  struct Case {
    const char* what;
    const UINT8* message;
    UINT64 size;
  } cases[] = {
      // Below 4 GiB and not RAM: a physical address only the Io library resolves.
      {"not RAM", reinterpret_cast<UINT8*>(std::uintptr_t{0xC0000000}), 16},
      {"runs past the end of RAM", static_cast<UINT8*>(rig.platform().Memory().FirmwarePointer(ramEnd - 16)), 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash->Hash(hash, &kSha256, FALSE, c.message, c.size, &output), EFI_DEVICE_ERROR) << c.what;
  }
  ASSERT_EQ(rig.EngineHashes().size(), 2u);
  for (const auto& h : rig.EngineHashes()) EXPECT_EQ(h.result, HASH_RESULT_NOT_RAM);
  EXPECT_EQ(Bytes(out, out + 64), Bytes(64, 0x5A));
}

struct Failure {
  const char* name;
  const char* rule;
};

class EngineFailure : public ::testing::TestWithParam<Failure> {};

// The mailbox's error bit and a non-zero result word both come back as
// EFI_DEVICE_ERROR with the caller's output untouched; the next hash works.
TEST_P(EngineFailure, IsADeviceErrorAndDeliversNoDigest) {
  static const char* rule;
  rule = GetParam().rule;
  HashRig rig([](BoardConfig& c) { c.faults.push_back(FaultPlan::FromJson(nlohmann::json::parse(rule))); });
  auto* hash = rig.Child();
  auto failed = rig.Hash(hash, kSha256, FALSE, FromText("abc"), Bytes(32, 0x11), 32);
  EXPECT_EQ(failed.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(failed.output, Bytes(32, 0x11));
  // An extend that fails leaves the digest it was to extend.
  auto extend = rig.Hash(hash, kSha256, TRUE, FromText("abc"), Bytes(32, 0x22), 32);
  EXPECT_EQ(extend.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(extend.output, Bytes(32, 0x22));
  auto next = rig.Hash(hash, kSha256, FALSE, FromText("abc"), {}, 32);
  EXPECT_EQ(next.status, EFI_SUCCESS);
  EXPECT_EQ(next.output, Reference(kSha256, FromText("abc")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineFailure,
    ::testing::Values(Failure{"MailboxError", R"({"point": "mailbox.error", "command": 232, "count": 2})"},
                      Failure{"ResultWord", R"({"point": "security-engine.hash", "result": 7, "count": 2})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A mailbox that never frees: each wait gives up after its bound of status
// polls instead of hanging the boot, and no command is written while busy.
TEST(HashProtocol, AMailboxThatStaysBusyTimesOut) {
  HashRig rig([](BoardConfig& c) {
    c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.busy"}, {"command", 0xE8}, {"forever", true}}));
  });
  // Each of the millions of polls stalls, a trace event this test never reads.
  rig.board().Tracer().SetKeepInMemory(false);
  auto* hash = rig.Child();
  auto start = rig.platform().Time().NowUs();
  auto first = rig.Hash(hash, kSha256, FALSE, FromText("abc"), Bytes(32, 0x33), 32);
  EXPECT_EQ(first.status, EFI_TIMEOUT);
  EXPECT_EQ(first.output, Bytes(32, 0x33));
  EXPECT_GE(rig.platform().Time().NowUs() - start, 0x200000u);  // waited out the whole bound
  auto commands = rig.board().Controller().Commands().size();
  EXPECT_EQ(rig.Hash(hash, kSha256, FALSE, FromText("abc")).status, EFI_TIMEOUT);
  EXPECT_EQ(rig.board().Controller().Commands().size(), commands);
}

// A request the engine takes longer over than the driver waits: the
// driver gives up with EFI_TIMEOUT, the engine completes it later into the
// shared buffer. Whatever the later request, it gets its own digest (as
// libcrypto computes it) or an error, never a digest of the late one.
TEST(HashProtocol, ALateCompletionNeverBecomesTheNextRequestsDigest) {
  HashRig rig([](BoardConfig& c) {
    // 1 ms a byte: 6000 bytes take 6 s, past the wait's bound (2^21 polls of
    // a register read and a 1 us stall, about 4.2 s); "abc" takes 3 ms.
    c.securityEngine.hashPerByteNs = 1'000'000;
  });
  // Each of the millions of polls stalls, a trace event this test never reads.
  rig.board().Tracer().SetKeepInMemory(false);
  auto* hash = rig.Child();
  const Bytes slow(6000, 0xA5);
  auto late = rig.Hash(hash, kSha512, FALSE, slow, Bytes(64, 0x33), 64);
  ASSERT_EQ(late.status, EFI_TIMEOUT);
  EXPECT_EQ(late.output, Bytes(64, 0x33));

  struct Next {
    const EFI_GUID* algorithm;
    BOOLEAN extend;
    std::size_t size;
  };
  for (const auto& n : {Next{&kSha256, FALSE, 32}, Next{&kSha1, FALSE, 20}, Next{&kSha384, TRUE, 48}}) {
    Bytes initial(n.size, 0x44);
    auto next = rig.Hash(hash, *n.algorithm, n.extend, FromText("abc"), initial, n.size);
    Bytes data = n.extend ? initial : Bytes{};
    for (auto b : FromText("abc")) data.push_back(b);
    if (next.status == EFI_SUCCESS) {
      EXPECT_EQ(next.output, Reference(*n.algorithm, data)) << n.size;
    } else {
      EXPECT_EQ(next.output, initial) << n.size;
    }
  }
  // The late request did complete, before the next one was written.
  ASSERT_EQ(rig.EngineHashes().size(), 4u);
  EXPECT_EQ(rig.EngineHashes()[0].dataLength, slow.size());
  EXPECT_EQ(rig.EngineHashes()[1].algorithm, static_cast<std::uint32_t>(HASH_ALGORITHM_SHA256));
}

// An engine that answers success without writing a digest delivers nothing:
// not the zeros it left, nor the digest of the request before.
TEST(HashProtocol, ASuccessWithoutADigestIsADeviceError) {
  HashRig rig([](BoardConfig& c) {
    c.faults.push_back(FaultPlan::FromJson({{"point", "security-engine.hash"}, {"nth", 2}, {"result", 0}}));
  });
  auto* hash = rig.Child();
  auto first = rig.Hash(hash, kSha256, FALSE, FromText("abc"), {}, 32);
  ASSERT_EQ(first.status, EFI_SUCCESS);
  EXPECT_EQ(first.output, Reference(kSha256, FromText("abc")));
  auto second = rig.Hash(hash, kSha256, FALSE, FromText("abc"), Bytes(32, 0x55), 32);
  EXPECT_EQ(second.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(second.output, Bytes(32, 0x55));
}

}  // namespace
}  // namespace vboard::test
