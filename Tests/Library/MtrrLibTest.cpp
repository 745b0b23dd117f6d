// The MTRR library against the processor model: after every change the
// memory type of each address is what the sequence of requests asked for,
// fixed ranges below 1 MiB and variable ranges above; refused requests
// change no register.
#include <gtest/gtest.h>

#include <Library/IoHostPort.h>
#include <Library/MtrrLib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "Core/ImageLoader.h"
#include "Core/ImagePort.h"
#include "Support/TestPlatform.h"

extern "C" IO_HOST_PORT* gIoHostPort;

namespace vboard {
namespace {

constexpr std::uint64_t k1M = 0x100000;

// The library linked into this program reaches the processor of a fresh
// platform, as an image's would.
class CpuPort {
 public:
  explicit CpuPort(PlatformConfig config = {}) : platform_(config) {
    image_.name = "MtrrTest";
    image_.platform = &*platform_;
    InitImagePort(image_.port, &image_);
    saved_ = gIoHostPort;
    gIoHostPort = &image_.port;
  }
  ~CpuPort() { gIoHostPort = saved_; }
  CpuPort(const CpuPort&) = delete;
  Cpu& cpu() { return platform_->Processor(); }
  Platform& platform() { return *platform_; }

 private:
  test::TestPlatform platform_;
  LoadedImage image_;
  IO_HOST_PORT* saved_ = nullptr;
};

// What the requests asked for: the last successful request that contains an
// address decides its type; UC where none does.
struct Reference {
  struct Range {
    std::uint64_t base, end;
    MemoryType type;
  };
  std::vector<Range> ranges;
  MemoryType At(std::uint64_t address) const {
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      if (address >= it->base && address < it->end) return it->type;
    }
    return MemoryType::UC;
  }
  // Every edge of every range, from both sides, and a point inside.
  std::vector<std::uint64_t> Probes() const {
    std::vector<std::uint64_t> out = {0, k1M - 1, k1M, 0xFFFFFFFFFull};
    for (const auto& r : ranges) {
      out.insert(out.end(), {r.base, r.end - 1, r.end, r.base + (r.end - r.base) / 2});
      if (r.base) out.push_back(r.base - 1);
    }
    return out;
  }
};

void ExpectMatches(CpuPort& port, const Reference& reference, const std::string& context) {
  for (auto address : reference.Probes()) {
    if (address > 0xFFFFFFFFFull) continue;
    ASSERT_EQ(port.cpu().EffectiveMemoryType(address), reference.At(address))
        << context << ": at 0x" << std::hex << address;
  }
}

void ClearAll() {
  MTRR_STATE zero = {};
  ASSERT_EQ(MtrrSetAllMtrrs(&zero), RETURN_SUCCESS);
}

TEST(MtrrLib, SetAllWritesEveryRegisterAndEnablesTheFixedRanges) {
  CpuPort port;
  MTRR_STATE state = {};
  state.Fixed[0] = 0x0606060606060606ull;
  state.Variable[3] = {0x80000000 | MTRR_TYPE_WRITE_BACK, 0xFC0000000ull | MTRR_MASK_VALID};
  state.DefaultType = MTRR_TYPE_UNCACHEABLE;
  ASSERT_EQ(MtrrSetAllMtrrs(&state), RETURN_SUCCESS);
  EXPECT_EQ(port.cpu().ReadMsr(0x2FF), 0xC00u);  // E and FE, default UC
  EXPECT_EQ(port.cpu().ReadMsr(0x250), state.Fixed[0]);
  EXPECT_EQ(port.cpu().ReadMsr(0x206), state.Variable[3].Base);
  EXPECT_EQ(port.cpu().EffectiveMemoryType(0x0), MemoryType::WB);
  EXPECT_EQ(port.cpu().EffectiveMemoryType(0xBFFFFFFF), MemoryType::WB);
  EXPECT_EQ(port.cpu().EffectiveMemoryType(0xC0000000), MemoryType::UC);
  EXPECT_FALSE(port.cpu().CachesDisabled());  // caching restored
  EXPECT_TRUE(port.cpu().InterruptsEnabled());

  // A zero record clears what was there.
  ClearAll();
  EXPECT_EQ(port.cpu().ReadMsr(0x2FF), 0xC00u);
  for (std::uint32_t msr = 0x200; msr < 0x210; ++msr) EXPECT_EQ(port.cpu().ReadMsr(msr), 0u) << std::hex << msr;
  EXPECT_EQ(port.cpu().EffectiveMemoryType(0x0), MemoryType::UC);
  EXPECT_TRUE(port.platform().FaultReports().empty());
}

TEST(MtrrLib, RangesOfAPlatformMemoryMap) {
  struct Step {
    std::uint64_t base, length;
    std::uint32_t type;
  };
  // Memory up to just below 1 GiB with an odd top, a hole for graphics,
  // a write-through window and a write-combining frame buffer.
  const std::vector<Step> steps = {
      {0x0, 0xA0000, MTRR_TYPE_WRITE_BACK},          {0xA0000, 0x20000, MTRR_TYPE_UNCACHEABLE},
      {0xC0000, 0x40000, MTRR_TYPE_WRITE_BACK},      {0xF0000, 0x10000, MTRR_TYPE_UNCACHEABLE},
      {k1M, 0x3EDFF000 - k1M, MTRR_TYPE_WRITE_BACK}, {0x3EDFF000, k1M, MTRR_TYPE_UNCACHEABLE},
      {0x20000000, 0x00100000, MTRR_TYPE_WRITE_THROUGH},
      {0x90000000, 0x01000000, MTRR_TYPE_WRITE_COMBINING},
      {0x100000000ull, 0x40000000, MTRR_TYPE_WRITE_BACK},  // memory above 4 GiB
      {0x30000000, 0x00001000, MTRR_TYPE_UNCACHEABLE},      // one page cut out
  };
  CpuPort port;
  ClearAll();
  Reference reference;
  for (const auto& s : steps) {
    ASSERT_EQ(MtrrSetMemoryAttribute(s.base, s.length, s.type), RETURN_SUCCESS) << std::hex << s.base;
    reference.ranges.push_back({s.base, s.base + s.length, static_cast<MemoryType>(s.type)});
    ExpectMatches(port, reference, "after the range at " + std::to_string(s.base));
  }
  EXPECT_TRUE(port.platform().FaultReports().empty());
}

TEST(MtrrLib, RandomRequestsAgreeWithTheReferenceOrChangeNothing) {
  CpuPort port;
  std::mt19937_64 random(20240611);
  const std::uint64_t units[] = {0x1000, 0x10000, k1M, 0x1000000, 0x10000000};
  const std::uint32_t types[] = {MTRR_TYPE_UNCACHEABLE, MTRR_TYPE_WRITE_COMBINING, MTRR_TYPE_WRITE_THROUGH,
                                 MTRR_TYPE_WRITE_PROTECTED, MTRR_TYPE_WRITE_BACK};
  Reference reference;
  unsigned applied = 0, refused = 0;
  for (unsigned step = 0; step < 600; ++step) {
    if (step % 12 == 0) {
      ClearAll();
      reference.ranges.clear();
    }
    std::uint64_t unit = units[random() % 5];
    std::uint64_t base = (random() % (0x200000000ull / unit)) * unit;
    if (random() % 5 == 0) base = (random() % 0x100) * 0x1000;  // below 1 MiB
    std::uint64_t length = (1 + random() % 16) * unit;
    std::uint32_t type = types[random() % 5];
    auto before = port.cpu().Msrs();
    RETURN_STATUS status = MtrrSetMemoryAttribute(base, length, type);
    std::string context = "step " + std::to_string(step);
    if (status == RETURN_SUCCESS) {
      ++applied;
      reference.ranges.push_back({base, base + length, static_cast<MemoryType>(type)});
    } else {
      ++refused;
      ASSERT_TRUE(status == RETURN_OUT_OF_RESOURCES || status == RETURN_UNSUPPORTED) << context;
      ASSERT_EQ(port.cpu().Msrs(), before) << context;
    }
    ExpectMatches(port, reference, context);
    if (HasFatalFailure()) return;
  }
  // Both outcomes happened often enough to mean something.
  EXPECT_GT(applied, 200u);
  EXPECT_GT(refused, 20u);
  EXPECT_TRUE(port.platform().FaultReports().empty());
}

TEST(MtrrLib, RefusedRequests) {
  CpuPort port;
  ClearAll();
  struct Case {
    std::uint64_t base, length;
    std::uint32_t type;
    RETURN_STATUS status;
  } cases[] = {
      {k1M, 0, MTRR_TYPE_WRITE_BACK, RETURN_INVALID_PARAMETER},
      {k1M, k1M, 2, RETURN_INVALID_PARAMETER},
      {k1M, k1M, 7, RETURN_INVALID_PARAMETER},
      {0x100800, 0x1000, MTRR_TYPE_WRITE_BACK, RETURN_UNSUPPORTED},         // not 4 KiB aligned
      {0xFFFFF000ull, 0xF00000001000ull, MTRR_TYPE_WRITE_BACK, RETURN_UNSUPPORTED},  // past 36 bits
      {0x1000000000ull, 0x1000, MTRR_TYPE_WRITE_BACK, RETURN_UNSUPPORTED},
      {0x10000, 0x1000, MTRR_TYPE_WRITE_BACK, RETURN_UNSUPPORTED},          // part of a 64 KiB fixed range
      {0x9E000, 0x4000, MTRR_TYPE_WRITE_BACK, RETURN_UNSUPPORTED},          // two halves of 16 KiB ranges
  };
  for (const auto& c : cases) {
    auto before = port.cpu().Msrs();
    EXPECT_EQ(MtrrSetMemoryAttribute(c.base, c.length, c.type), c.status) << std::hex << c.base << " " << c.length;
    EXPECT_EQ(port.cpu().Msrs(), before);
  }

  // Nine separate write-back pages need nine ranges; the processor has eight.
  for (std::uint64_t i = 0; i < 8; ++i) {
    ASSERT_EQ(MtrrSetMemoryAttribute(0x10000000 + i * 0x2000000, 0x1000, MTRR_TYPE_WRITE_BACK), RETURN_SUCCESS);
  }
  auto before = port.cpu().Msrs();
  EXPECT_EQ(MtrrSetMemoryAttribute(0x30000000, 0x1000, MTRR_TYPE_WRITE_BACK), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ(port.cpu().Msrs(), before);
  EXPECT_TRUE(port.platform().FaultReports().empty());
}

TEST(MtrrLib, DisabledRegistersCountAsUncacheable) {
  CpuPort port;
  // Left over from an earlier stage, but disabled (E clear): it means nothing.
  port.cpu().WriteMsr(0x200, MTRR_TYPE_WRITE_BACK);
  port.cpu().WriteMsr(0x201, 0xF00000000ull | MTRR_MASK_VALID);
  port.cpu().WriteMsr(0x250, 0x0606060606060606ull);
  ASSERT_EQ(MtrrSetMemoryAttribute(0x40000000, 0x40000000, MTRR_TYPE_WRITE_BACK), RETURN_SUCCESS);
  EXPECT_EQ(port.cpu().EffectiveMemoryType(0x0), MemoryType::UC);
  EXPECT_EQ(port.cpu().EffectiveMemoryType(0x3FFFFFFF), MemoryType::UC);
  EXPECT_EQ(port.cpu().EffectiveMemoryType(0x40000000), MemoryType::WB);
  EXPECT_EQ(port.cpu().EffectiveMemoryType(0x80000000), MemoryType::UC);
}

TEST(MtrrLib, WithoutMtrrsNothingIsTouched) {
  PlatformConfig config;
  config.cpu.mtrrSupported = false;
  CpuPort port(config);
  MTRR_STATE zero = {};
  EXPECT_FALSE(MtrrSupported());
  EXPECT_EQ(MtrrSetAllMtrrs(&zero), RETURN_UNSUPPORTED);
  EXPECT_EQ(MtrrSetMemoryAttribute(0, 0xA0000, MTRR_TYPE_WRITE_BACK), RETURN_UNSUPPORTED);
  EXPECT_TRUE(port.platform().FaultReports().empty());  // no access to an MSR that is not there
}

}  // namespace
}  // namespace vboard
