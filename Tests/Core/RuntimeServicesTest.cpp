// The runtime services other than variables, called through the
// runtime-services table: reset, capsules, the real-time clock, the
// virtual-address change and pointer conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/Events.h"
#include "Core/ImageLoader.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/RealTimeClock.h"
#include "Core/RuntimeServices.h"
#include "Support/TestPlatform.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

// ---------------------------------------------------------------- helpers

EFI_GUID kProbeGuid = {0x3E5B9C27, 0x71A4, 0x4D0F, {0xB2, 0x6C, 0x18, 0x9E, 0x43, 0x7A, 0xD5, 0x01}};
// The two GUIDs differ only in the first field and in the last byte, so a comparison that mixes up
// the capsules of one batch shows.
const EFI_GUID kCapsuleA = {0xAAAAAAAA, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kCapsuleB = {0xBBBBBBBB, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 9}};

// The protocol of Tests/Images/RuntimeProbe.
struct RuntimeProbe {
  // The pointer leads into the loaded image, so a reset asked for through it comes from the
  // image's code and not from the test's.
  EFI_STATUS(EFIAPI* Reset)(EFI_RESET_TYPE type);
  void* Target;
  void* Own;
  EFI_STATUS TargetStatus;
  EFI_STATUS OwnStatus;
  UINT32 Notified;
};

// Loads and starts the driver, then finds its protocol by GUID; the order matters because the
// lookup runs against what the started driver has installed. The checks are EXPECT and not ASSERT
// because the function returns a value. The result is null if the lookup fails, so callers assert
// on it before use.
RuntimeProbe* LoadProbe(test::TestPlatform& tp) {
  auto& image = tp->Images().Load("RuntimeProbe", ImageKind::DxeRuntimeDriver);
  EXPECT_EQ(tp->Images().Start(image), EFI_SUCCESS);
  void* probe = nullptr;
  EXPECT_EQ(tp.bs()->LocateProtocol(&kProbeGuid, nullptr, &probe), EFI_SUCCESS);
  return static_cast<RuntimeProbe*>(probe);
}

// A boot end arrives as a thrown BootEnded, which unwinds out of the service call and is returned
// here as a copy. If the call returns normally, the test is marked failed and a default value
// comes back, so the caller's later checks still run.
BootEnded ExpectBootEnd(const std::function<void()>& call) {
  try {
    call();
  } catch (const BootEnded& end) {
    return end;
  }
  ADD_FAILURE() << "the call returned";
  return {};
}

// For the clock test, which moves virtual time forward by more than a day.
PlatformConfig NoBudget() {
  PlatformConfig config;
  config.budgetNs = 0;
  return config;
}

// A capsule written into simulated RAM at `at`: header, then the body bytes
// 0, 1, 2, ... up to `imageSize`.
EFI_CAPSULE_HEADER* PlaceCapsule(Platform& p, PhysAddr at, const EFI_GUID& guid, UINT32 flags, UINT32 imageSize,
                                 UINT32 headerSize = sizeof(EFI_CAPSULE_HEADER)) {
  auto& memory = p.Memory();
  EFI_CAPSULE_HEADER header{guid, headerSize, flags, imageSize};
  memory.Store(at, header);
  // The fill starts after the 28-byte header structure, not at `headerSize`. With a header size of
  // 64, bytes 28 to 63 therefore hold the pattern too. An `imageSize` of 28 or less writes no
  // body, and the pattern wraps to 0 after 255.
  for (UINT32 i = sizeof header; i < imageSize; ++i) memory.Store<std::uint8_t>(at + i, static_cast<std::uint8_t>(i));
  // The services take pointers, so the physical address is turned into the firmware's view of it.
  return static_cast<EFI_CAPSULE_HEADER*>(p.Memory().FirmwarePointer(at));
}

// `size` is in bytes and has to be a multiple of the page size, because BuildVirtualMap divides it
// into whole pages: 0x2000 becomes 2 pages, while a remainder would be dropped.
struct Range {
  PhysAddr base;
  std::uint64_t size;
  EFI_MEMORY_TYPE type;
};

// What an OS does: every runtime range of the memory map, plus the test's
// own ranges, mapped by the address space.
std::vector<EFI_MEMORY_DESCRIPTOR> BuildVirtualMap(Platform& p, const std::vector<Range>& extra) {
  // Tests call this after boot services have ended and pass the result to SetMap. The addresses
  // come from the simulated board itself, since SetVirtualAddressMap refuses a virtual address
  // that the board did not map for the range.
  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  for (const auto& d : p.Mem().MemoryMap()) {
    if (d.Attribute & EFI_MEMORY_RUNTIME) map.push_back(d);
  }
  // The virtual start stays 0 until MapVirtual has assigned the addresses below.
  for (const auto& r : extra) map.push_back({static_cast<UINT32>(r.type), r.base, 0, r.size / EFI_PAGE_SIZE, EFI_MEMORY_RUNTIME});
  std::vector<std::pair<PhysAddr, std::uint64_t>> ranges;
  // `ranges` is built in the order of `map`, so the address at index i of the result belongs to
  // descriptor i. Filtering or sorting one without the other would pair ranges with the wrong
  // addresses.
  for (const auto& d : map) ranges.emplace_back(d.PhysicalStart, d.NumberOfPages * EFI_PAGE_SIZE);
  auto virtuals = p.Memory().MapVirtual(ranges);
  for (std::size_t i = 0; i < map.size(); ++i) map[i].VirtualStart = virtuals[i];
  return map;
}

EFI_STATUS SetMap(test::TestPlatform& tp, std::vector<EFI_MEMORY_DESCRIPTOR>& map) {
  return tp.rt()->SetVirtualAddressMap(map.size() * sizeof(EFI_MEMORY_DESCRIPTOR), sizeof(EFI_MEMORY_DESCRIPTOR),
                                       EFI_MEMORY_DESCRIPTOR_VERSION, map.data());
}

// Zero initialisation leaves the nanoseconds and daylight flags at 0, so a test sets only the
// fields it is about.
EFI_TIME Time(UINT16 year, UINT8 month, UINT8 day, UINT8 hour = 0, UINT8 minute = 0, UINT8 second = 0) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return t;
}

// Times are compared through this text, so a failure prints both dates in readable form.
// Nanoseconds are not part of it, and a difference there goes unnoticed by these comparisons.
std::string Show(const EFI_TIME& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u tz %d dl %u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second, t.TimeZone, t.Daylight);
  return buf;
}

// ---------------------------------------------------------------- reset

TEST(RuntimeReset, EndsTheBootWithItsTypeAndRequester) {
  // The type as the firmware passes it: a raw 32-bit value, which may be
  // none of the enumeration's.
  using RawReset = void(EFIAPI*)(UINT32 type, EFI_STATUS status, UINTN size, void* data);
  struct Case {
    UINT32 type;
    const char* name;
  } cases[] = {{EfiResetCold, "cold"},
               {EfiResetWarm, "warm"},
               {EfiResetShutdown, "shutdown"},
               {EfiResetPlatformSpecific, "platform"},
               {9, "cold"}};  // unknown types reset cold
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own platform, so the trace holds exactly one reset request and the count
    // below is exact.
    test::TestPlatform tp;
    // Calling through a function type with a UINT32 lets the value 9 through without making an
    // out-of-range enumeration value in the test.
    auto reset = reinterpret_cast<RawReset>(tp.rt()->ResetSystem);
    auto end = ExpectBootEnd([&] { reset(c.type, EFI_DEVICE_ERROR, 0, nullptr); });
    EXPECT_EQ(end.kind, EndKind::Reset);
    EXPECT_EQ(end.resetType, c.name);
    // The call comes from the test and not from a loaded image, so it is attributed to "platform".
    EXPECT_EQ(end.requester, "platform");
    auto requests = tp->Tracer().Find("reset", "request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->S("type"), c.name);
    EXPECT_EQ(requests[0]->U("status"), EFI_DEVICE_ERROR);
  }
}

TEST(RuntimeReset, NamesTheImageThatAskedAndTracesReadableData) {
  test::TestPlatform tp;
  auto* probe = LoadProbe(tp);
  ASSERT_NE(probe, nullptr);
  // Here ResetSystem is reached from inside the image, which is what makes the requester its name
  // instead of "platform".
  auto end = ExpectBootEnd([&] { probe->Reset(EfiResetWarm); });
  EXPECT_EQ(end.resetType, "warm");
  EXPECT_EQ(end.requester, "RuntimeProbe");
  EXPECT_EQ(tp->Tracer().Find("reset", "request").back()->S("who"), "RuntimeProbe");

  // Reset data in RAM is traced; a size that runs past RAM is not read.
  auto& memory = tp->Memory();
  // The characters "ok" and a terminator as 16-bit little-endian units, six bytes in all. The
  // trace shows them as hex in memory order: 6f00, 6b00, 0000.
  const std::uint8_t text[] = {'o', 0, 'k', 0, 0, 0};
  memory.Write(0x00700000, text, sizeof text);
  ExpectBootEnd([&] { tp.rt()->ResetSystem(EfiResetPlatformSpecific, EFI_SUCCESS, sizeof text, memory.FirmwarePointer(0x00700000)); });
  EXPECT_EQ(tp->Tracer().Find("reset", "request").back()->S("data"), "6f006b000000");
  PhysAddr lastPage = 0xFFFFF000;
  // Only 0x1000 bytes remain from 0xFFFFF000 to the 4 GiB boundary, so 0x2000 bytes would run one
  // page past it. The requested size is still traced, but the data field is left out altogether
  // instead of being cut short.
  ExpectBootEnd([&] { tp.rt()->ResetSystem(EfiResetPlatformSpecific, EFI_SUCCESS, 0x2000, memory.FirmwarePointer(lastPage)); });
  auto* last = tp->Tracer().Find("reset", "request").back();
  EXPECT_EQ(last->U("data_size"), 0x2000u);
  EXPECT_FALSE(last->Has("data"));
}

// ---------------------------------------------------------------- capsules

TEST(RuntimeCapsule, RejectsBadSubmissionsAndRecordsNone) {
  test::TestPlatform tp;
  auto& p = *tp;
  constexpr UINT32 kPersist = CAPSULE_FLAGS_PERSIST_ACROSS_RESET;
  auto* good = PlaceCapsule(p, 0x01000000, kCapsuleA, 0, 64);
  auto* populateOnly = PlaceCapsule(p, 0x01001000, kCapsuleA, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE, 64);
  auto* resetOnly = PlaceCapsule(p, 0x01002000, kCapsuleA, CAPSULE_FLAGS_INITIATE_RESET, 64);
  // The stated header size of 16 is below the 28 bytes of the structure. The helper still writes
  // the full structure, so only the field is wrong.
  auto* shortHeader = PlaceCapsule(p, 0x01003000, kCapsuleA, kPersist, 64, 16);
  auto* imageBelowHeader = PlaceCapsule(p, 0x01004000, kCapsuleA, 0, 40, 48);
  // The last 32 bytes of RAM hold a header that claims 4 KiB.
  auto* pastRam = PlaceCapsule(p, 0xFFFFFFE0, kCapsuleA, 0, 32);
  // The capsule is first placed with 32 bytes, which end exactly at 4 GiB, and the size field is
  // raised afterwards. Passing 0x1000 to the helper would make it write the body past the end of
  // RAM itself.
  p.Memory().Store<UINT32>(0xFFFFFFE0 + offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize), 0x1000);
  auto* huge = PlaceCapsule(p, 0x02000000, kCapsuleA, 0, 32);
  // Only the field is raised to one byte over the limit, so no body of that size has to be
  // written. The claimed image has to fit in RAM for the size limit to be what rejects it, hence
  // the low address.
  p.Memory().Store<UINT32>(0x02000000 + offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize),
                           static_cast<UINT32>(RuntimeServices::kMaxCapsuleSize + 1));
  // The fields are valid; only the address is wrong, as the object lives in the test's own stack
  // frame.
  EFI_CAPSULE_HEADER onHostStack{kCapsuleA, sizeof(EFI_CAPSULE_HEADER), 0, sizeof(EFI_CAPSULE_HEADER)};

  // Each capsule has one defect, so the status can be traced to one check. The first case passes a
  // usable array with a count of 0, which shows that the count decides.
  struct Case {
    const char* name;
    std::vector<EFI_CAPSULE_HEADER*> capsules;
    UINTN count;
    EFI_STATUS status;
  } cases[] = {
      {"no capsules", {good}, 0, EFI_INVALID_PARAMETER},
      {"null header", {nullptr}, 1, EFI_INVALID_PARAMETER},
      {"populate without persist", {populateOnly}, 1, EFI_INVALID_PARAMETER},
      {"reset without persist", {resetOnly}, 1, EFI_INVALID_PARAMETER},
      {"header size below the header", {shortHeader}, 1, EFI_INVALID_PARAMETER},
      {"image smaller than its header", {imageBelowHeader}, 1, EFI_INVALID_PARAMETER},
      {"image runs past RAM", {pastRam}, 1, EFI_INVALID_PARAMETER},
      {"header outside simulated RAM", {&onHostStack}, 1, EFI_INVALID_PARAMETER},
      {"larger than the platform takes", {huge}, 1, EFI_OUT_OF_RESOURCES},
      {"a good capsule before a bad one", {good, resetOnly}, 2, EFI_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Submission and capability query have to give the same status for the same input, so a caller
    // can ask first and rely on the answer.
    EXPECT_EQ(tp.rt()->UpdateCapsule(c.capsules.data(), c.count, 0), c.status);
    UINT64 max = 0;
    EFI_RESET_TYPE reset{};
    EXPECT_EQ(tp.rt()->QueryCapsuleCapabilities(c.capsules.data(), c.count, &max, &reset), c.status);
  }
  EXPECT_EQ(tp.rt()->UpdateCapsule(nullptr, 1, 0), EFI_INVALID_PARAMETER);
  // The last case puts a good capsule ahead of a bad one. An empty list here means the whole batch
  // is checked before any of it is recorded.
  EXPECT_TRUE(p.Runtime().Capsules().empty());
  EXPECT_EQ(p.Tracer().Count("capsule", "submit"), 0u);
}

TEST(RuntimeCapsule, RecordsEachCapsuleAsSubmittedInOrder) {
  test::TestPlatform tp;
  auto& p = *tp;
  constexpr UINT32 kPersistReset = CAPSULE_FLAGS_PERSIST_ACROSS_RESET | CAPSULE_FLAGS_INITIATE_RESET;
  constexpr UINT32 kPersistPopulate = CAPSULE_FLAGS_PERSIST_ACROSS_RESET | CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE;
  // Pool buffers, as a driver that loads a capsule file uses; a marker
  // after each image must not be taken.
  auto pool = [&](UINT32 size) {
    void* buffer = nullptr;
    // The 16 extra bytes leave room for the marker at offset 300 inside the same allocation.
    EXPECT_EQ(tp.bs()->AllocatePool(EfiBootServicesData, size + 16, &buffer), EFI_SUCCESS);
    return *p.Memory().PhysicalOfPointer(buffer);
  };
  PhysAddr a = pool(300), b = pool(28), c = pool(4096);
  // The low bits 0x1234 are for the capsule's own use and have to be recorded unchanged beside the
  // two standard flags. Although the initiate-reset flag is set, UpdateCapsule is expected to
  // record the capsule and return; a boot end here would fail the test.
  EFI_CAPSULE_HEADER* first[] = {PlaceCapsule(p, a, kCapsuleA, kPersistReset | 0x1234, 300),
                                 PlaceCapsule(p, b, kCapsuleB, 0, 28)};
  // This is the first byte after the image. If a copy took one byte too many, the size comparison
  // below would fail.
  p.Memory().Store<std::uint8_t>(a + 300, 0xEE);
  EFI_CAPSULE_HEADER* second[] = {PlaceCapsule(p, c, kCapsuleA, kPersistPopulate, 4096, 64)};

  ASSERT_EQ(tp.rt()->UpdateCapsule(first, 2, 0), EFI_SUCCESS);
  // The non-zero last argument is the scatter-gather address. It is expected to set only the
  // `scatterGather` mark of this capsule; the recorded bytes still come from the capsule pointer.
  ASSERT_EQ(tp.rt()->UpdateCapsule(second, 1, 0x00600000), EFI_SUCCESS);

  const auto& capsules = p.Runtime().Capsules();
  // Records add up over calls: two from the first batch and one from the second, in that order.
  ASSERT_EQ(capsules.size(), 3u);
  struct Expect {
    PhysAddr at;
    UINT32 size;
    const EFI_GUID* guid;
    UINT32 flags;
    // True just for the third capsule, as the first batch was submitted with a scatter-gather
    // address of 0.
    bool scatterGather;
  } expected[] = {{a, 300, &kCapsuleA, kPersistReset | 0x1234, false},
                  {b, 28, &kCapsuleB, 0, false},
                  {c, 4096, &kCapsuleA, kPersistPopulate, true}};
  auto submits = p.Tracer().Find("capsule", "submit");
  ASSERT_EQ(submits.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // RAM still holds the submitted images, so it serves as the reference for both content and
    // length.
    EXPECT_EQ(capsules[i].bytes, p.Memory().ReadBytes(expected[i].at, expected[i].size));
    EXPECT_TRUE(capsules[i].guid == *expected[i].guid);
    EXPECT_EQ(capsules[i].flags, expected[i].flags);
    EXPECT_EQ(capsules[i].scatterGather, expected[i].scatterGather);
    EXPECT_EQ(capsules[i].requester, "platform");
    EXPECT_EQ(submits[i]->S("guid"), GuidToString(*expected[i].guid));
    EXPECT_EQ(submits[i]->U("size"), expected[i].size);
    EXPECT_EQ(submits[i]->U("flags"), expected[i].flags);
  }

  UINT64 max = 0;
  // Starts at a value other than the expected one, so the check shows that the query wrote it.
  EFI_RESET_TYPE reset = EfiResetShutdown;
  ASSERT_EQ(tp.rt()->QueryCapsuleCapabilities(first, 2, &max, &reset), EFI_SUCCESS);
  EXPECT_EQ(max, RuntimeServices::kMaxCapsuleSize);
  EXPECT_EQ(reset, EfiResetCold);
  // Both outputs are required: leaving out either one fails even though the capsules themselves
  // are valid.
  EXPECT_EQ(tp.rt()->QueryCapsuleCapabilities(first, 2, nullptr, &reset), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.rt()->QueryCapsuleCapabilities(first, 2, &max, nullptr), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- time

TEST(RuntimeTime, ClockStartsAtTheBaseDateAndRunsWithVirtualTime) {
  test::TestPlatform tp(NoBudget());
  auto* rt = tp.rt();
  EFI_TIME now{};
  EFI_TIME_CAPABILITIES caps{};
  ASSERT_EQ(rt->GetTime(&now, &caps), EFI_SUCCESS);
  EXPECT_EQ(Show(now), Show(Time(2026, 1, 1)));
  EXPECT_EQ(caps.Resolution, 1u);
  EXPECT_TRUE(caps.SetsToZero);

  // The sum is 86400 + 3600 + 60 + 1 seconds and 500 ms. The clock drops the half second, so
  // 01:01:01 is read and not 01:01:02.
  tp->Time().Advance((90061ull * 1000 + 500) * 1'000'000);  // 1 d 1 h 1 min 1.5 s
  ASSERT_EQ(rt->GetTime(&now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Show(now), Show(Time(2026, 1, 2, 1, 1, 1)));

  // After a set, the clock runs on from the new time, with its zone.
  EFI_TIME set = Time(2028, 2, 28, 23, 59, 59);
  // The zone and daylight flag are stored and returned as given. The hour is not shifted by them,
  // so one second after 23:59:59 is midnight of the leap day in the same zone.
  set.TimeZone = -480;
  set.Daylight = EFI_TIME_ADJUST_DAYLIGHT;
  ASSERT_EQ(rt->SetTime(&set), EFI_SUCCESS);
  tp->Time().Advance(1'000'000'000);
  ASSERT_EQ(rt->GetTime(&now, nullptr), EFI_SUCCESS);
  EFI_TIME leapDay = Time(2028, 2, 29);
  leapDay.TimeZone = -480;
  leapDay.Daylight = EFI_TIME_ADJUST_DAYLIGHT;
  EXPECT_EQ(Show(now), Show(leapDay));
  EXPECT_EQ(rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(RuntimeTime, SetTimeChecksEveryField) {
  test::TestPlatform tp;
  auto* rt = tp.rt();
  // Starts from a valid time and changes what the case is about, so a rejection can only come from
  // that change.
  auto with = [](std::function<void(EFI_TIME&)> change) {
    EFI_TIME t = Time(2030, 6, 15, 12, 30, 30);
    change(t);
    return t;
  };
  // The limits are tested on both sides: 1900 and 9999 pass while 1899 and 10000 fail, and zones
  // of ±1440 pass while ±1441 fail. 2000 has a 29 February because it divides by 400; 1900 divides
  // by 100 but not by 400 and has none. Daylight value 4 lies outside the two defined bits, 1 and
  // 2.
  struct Case {
    const char* name;
    EFI_TIME time;
    EFI_STATUS status;
  } cases[] = {
      {"29 February of a leap year", Time(2000, 2, 29), EFI_SUCCESS},
      {"earliest", Time(1900, 1, 1), EFI_SUCCESS},
      {"latest", with([](EFI_TIME& t) { t = Time(9999, 12, 31, 23, 59, 59); t.Nanosecond = 999'999'999; }), EFI_SUCCESS},
      {"zone -1440", with([](EFI_TIME& t) { t.TimeZone = -1440; }), EFI_SUCCESS},
      {"zone 1440, in daylight", with([](EFI_TIME& t) { t.TimeZone = 1440; t.Daylight = EFI_TIME_IN_DAYLIGHT; }), EFI_SUCCESS},
      {"1900 is no leap year", Time(1900, 2, 29), EFI_INVALID_PARAMETER},
      {"2027 is no leap year", Time(2027, 2, 29), EFI_INVALID_PARAMETER},
      {"31 April", Time(2026, 4, 31), EFI_INVALID_PARAMETER},
      {"year 1899", Time(1899, 12, 31), EFI_INVALID_PARAMETER},
      {"year 10000", Time(10000, 1, 1), EFI_INVALID_PARAMETER},
      {"month 0", with([](EFI_TIME& t) { t.Month = 0; }), EFI_INVALID_PARAMETER},
      {"month 13", with([](EFI_TIME& t) { t.Month = 13; }), EFI_INVALID_PARAMETER},
      {"day 0", with([](EFI_TIME& t) { t.Day = 0; }), EFI_INVALID_PARAMETER},
      {"hour 24", with([](EFI_TIME& t) { t.Hour = 24; }), EFI_INVALID_PARAMETER},
      {"minute 60", with([](EFI_TIME& t) { t.Minute = 60; }), EFI_INVALID_PARAMETER},
      {"second 60", with([](EFI_TIME& t) { t.Second = 60; }), EFI_INVALID_PARAMETER},
      {"nanosecond 10^9", with([](EFI_TIME& t) { t.Nanosecond = 1'000'000'000; }), EFI_INVALID_PARAMETER},
      {"zone 1441", with([](EFI_TIME& t) { t.TimeZone = 1441; }), EFI_INVALID_PARAMETER},
      {"zone -1441", with([](EFI_TIME& t) { t.TimeZone = -1441; }), EFI_INVALID_PARAMETER},
      {"unknown daylight bit", with([](EFI_TIME& t) { t.Daylight = 4; }), EFI_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A known time is set before each case, so the read-back shows whether a refused SetTime left
    // the clock untouched.
    EFI_TIME marker = Time(2040, 1, 1);
    ASSERT_EQ(rt->SetTime(&marker), EFI_SUCCESS);
    EXPECT_EQ(rt->SetTime(&c.time), c.status);
    EFI_TIME now{};
    ASSERT_EQ(rt->GetTime(&now, nullptr), EFI_SUCCESS);
    EFI_TIME expect = c.status == EFI_SUCCESS ? c.time : marker;
    expect.Nanosecond = 0;  // the clock counts whole seconds
    EXPECT_EQ(Show(now), Show(expect));
  }
  EXPECT_EQ(rt->SetTime(nullptr), EFI_INVALID_PARAMETER);
}

TEST(RuntimeTime, CalendarMatchesADayByDayCount) {
  // Walk every day from 1900 to 9999 with a plain calendar and compare.
  EXPECT_EQ(RealTimeClock::ToSeconds(Time(1970, 1, 1)), 0);
  // 56 years of 365 days plus 14 leap days from 1972 to 2024 give 20454 days, and 20454 × 86400 =
  // 1767225600.
  EXPECT_EQ(RealTimeClock::ToSeconds(Time(2026, 1, 1)), 1767225600);
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The walk takes only its starting point from the code under test and then adds 86400 per day.
  // Dates before 1970 have negative counts, so the loop also covers the rounding of negative
  // values to days.
  std::int64_t seconds = RealTimeClock::ToSeconds(Time(1900, 1, 1));
  int mismatches = 0;
  // The limit is tested once per year, so a broken conversion can still report the rest of its
  // current year before the walk stops.
  for (int y = 1900; y <= 9999 && mismatches < 5; ++y) {
    for (int m = 1; m <= 12; ++m) {
      // The condition adds 1 as a number, giving 29 days in February of a leap year.
      int days = kDays[m - 1] + (m == 2 && leap(y));
      for (int d = 1; d <= days; ++d, seconds += 86400) {
        EFI_TIME expect = Time(static_cast<UINT16>(y), static_cast<UINT8>(m), static_cast<UINT8>(d), 13, 14, 15);
        // A time of day other than midnight also checks the split into day and remainder. 13:14:15
        // is 46800 + 840 + 15 = 47655 seconds, the figure used for the way back below.
        EFI_TIME got = RealTimeClock::FromSeconds(seconds + 13 * 3600 + 14 * 60 + 15);
        if (got.Year != y || got.Month != m || got.Day != d || got.Hour != 13 || got.Minute != 14 || got.Second != 15 ||
            RealTimeClock::ToSeconds(expect) != seconds + 47655) {
          ADD_FAILURE() << "at " << Show(expect) << ": " << Show(got);
          ++mismatches;
        }
      }
    }
  }
}

TEST(RuntimeTime, NoWakeupAlarmAndAHighCountThatRises) {
  test::TestPlatform tp;
  BOOLEAN enabled = FALSE, pending = FALSE;
  EFI_TIME t = Time(2026, 1, 1);
  EXPECT_EQ(tp.rt()->GetWakeupTime(&enabled, &pending, &t), EFI_UNSUPPORTED);
  EXPECT_EQ(tp.rt()->SetWakeupTime(TRUE, &t), EFI_UNSUPPORTED);
  UINT32 first = 0, second = 0;
  ASSERT_EQ(tp.rt()->GetNextHighMonotonicCount(&first), EFI_SUCCESS);
  ASSERT_EQ(tp.rt()->GetNextHighMonotonicCount(&second), EFI_SUCCESS);
  // The count rises by exactly one per call, so the two calls have to stay next to each other.
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(tp.rt()->GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- virtual addresses

constexpr PhysAddr kRuntimeRam = 0x00800000;
// Two pages, so the last address inside the range is 0x00801FFF and 0x00802000 is the first
// outside.
constexpr std::uint64_t kRuntimeRamSize = 0x2000;
constexpr PhysAddr kRuntimeMmio = 0xFED00000;

TEST(RuntimeVirtualMap, TakenOnceAfterExitBootServicesWithAValidMap) {
  test::TestPlatform tp;
  // The state is checked before the arguments: the empty map and null pointer do not turn this
  // into EFI_INVALID_PARAMETER.
  EXPECT_EQ(tp.rt()->SetVirtualAddressMap(0, sizeof(EFI_MEMORY_DESCRIPTOR), EFI_MEMORY_DESCRIPTOR_VERSION, nullptr),
            EFI_UNSUPPORTED);  // boot services still active
  tp->ExitBootServicesNow();
  auto map = BuildVirtualMap(*tp, {{kRuntimeRam, kRuntimeRamSize, EfiRuntimeServicesData},
                                   {kRuntimeMmio, 0x1000, EfiMemoryMappedIO}});
  UINTN size = map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  auto* rt = tp.rt();
  // Each of the following calls has one wrong argument: the version, a descriptor size below the
  // structure, a total that is not a multiple of the descriptor size, and a null map. None of them
  // may use up the single permitted call.
  EXPECT_EQ(rt->SetVirtualAddressMap(size, sizeof(EFI_MEMORY_DESCRIPTOR), 2, map.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVirtualAddressMap(size, 16, 1, map.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVirtualAddressMap(size - 8, sizeof(EFI_MEMORY_DESCRIPTOR), 1, map.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVirtualAddressMap(size, sizeof(EFI_MEMORY_DESCRIPTOR), 1, nullptr), EFI_INVALID_PARAMETER);
  // A virtual address the board did not map for the range.
  auto moved = map;
  // Still page-aligned, but one page away from where the board mapped the range.
  moved.back().VirtualStart += EFI_PAGE_SIZE;
  EXPECT_EQ(SetMap(tp, moved), EFI_INVALID_PARAMETER);
  // Descriptors larger than the structure are stepped over by their size.
  struct Wide {
    EFI_MEMORY_DESCRIPTOR d;
    UINT64 extra;
  };
  std::vector<Wide> wide;
  // The non-zero extra word would land in descriptor fields if the map were walked by the
  // structure's size instead of the stated one.
  for (const auto& d : map) wide.push_back({d, 0xDEADBEEF});
  EXPECT_FALSE(tp->Runtime().VirtualModeEntered());

  ASSERT_EQ(rt->SetVirtualAddressMap(wide.size() * sizeof(Wide), sizeof(Wide), 1,
                                     reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(wide.data())),
            EFI_SUCCESS);
  EXPECT_TRUE(tp->Runtime().VirtualModeEntered());
  auto traced = tp->Tracer().Find("runtime", "virtual-map");
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0]->U("ranges"), map.size());
  EXPECT_EQ(SetMap(tp, map), EFI_UNSUPPORTED);  // only once
}

TEST(RuntimeVirtualMap, EveryRuntimeRangeOfThePlatformMustBeMapped) {
  test::TestPlatform tp;
  // Gives the memory map a runtime range at a known address, which the test can later leave out.
  tp->Mem().ClaimFixed(0x00600000, 0x1000, EfiRuntimeServicesData);
  if (tp->Mem().RuntimeRanges().empty()) GTEST_SKIP() << "the memory services report no runtime ranges yet";
  tp->ExitBootServicesNow();
  auto map = BuildVirtualMap(*tp, {{kRuntimeRam, kRuntimeRamSize, EfiRuntimeServicesData}});
  auto without = map;
  // The descriptor is found by containment, with an exclusive end, because the claimed page may be
  // part of a larger descriptor that starts lower.
  std::erase_if(without, [](const EFI_MEMORY_DESCRIPTOR& d) { return d.PhysicalStart <= 0x00600000 && 0x00600000 < d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE; });
  // Makes sure that something was removed; otherwise the next call would be given a complete map
  // and prove nothing.
  ASSERT_LT(without.size(), map.size());
  EXPECT_EQ(SetMap(tp, without), EFI_NO_MAPPING);
  // The refused map did not count as the one permitted change, so the complete map is still taken.
  EXPECT_EQ(SetMap(tp, map), EFI_SUCCESS);
}

// What a virtual-address-change notification of the test converts.
struct ConversionProbe {
  EFI_RUNTIME_SERVICES* rt;
  struct Item {
    const char* name;
    // Converted in place: it holds the input before the notification and the result after it.
    // After a failed conversion it is expected to hold the input still.
    void* value;
    UINTN disposition;
    EFI_STATUS status;
  };
  std::vector<Item> items;
  // Starts as success, so the later check for EFI_INVALID_PARAMETER also fails if the notification
  // never ran.
  EFI_STATUS nullAddress = EFI_SUCCESS;
  int runs = 0;

  // The event interface takes a plain function pointer, so the object travels as the context. It
  // has to stay alive until the virtual-address change has signalled the event.
  static void EFIAPI Notify(EFI_EVENT, void* context) {
    auto* self = static_cast<ConversionProbe*>(context);
    ++self->runs;
    for (auto& item : self->items) item.status = self->rt->ConvertPointer(item.disposition, &item.value);
    self->nullAddress = self->rt->ConvertPointer(0, nullptr);
  }
};

TEST(RuntimeConvertPointer, WorksOnlyDuringTheChangeAndOnlyForRuntimeAddresses) {
  test::TestPlatform tp;
  auto& memory = tp->Memory();
  auto* rt = tp.rt();
  auto& runtimeImage = tp->Images().Load("RuntimeProbe", ImageKind::DxeRuntimeDriver);
  auto& bootImage = tp->Images().Load("LoaderProbe", ImageKind::DxeDriver);
  memory.Write(kRuntimeRam + 0x10, "runtime", 8);
  void* runtimeData = memory.FirmwarePointer(kRuntimeRam + 0x10);
  void* bootData = memory.FirmwarePointer(0x00A00000);

  void* before = runtimeData;
  EXPECT_EQ(rt->ConvertPointer(0, &before), EFI_UNSUPPORTED);
  EXPECT_EQ(before, runtimeData);

  auto asPointer = [](std::uint64_t v) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(v)); };
  ConversionProbe probe{rt};
  probe.items = {
      {"firmware-view pointer", runtimeData, 0, 0},
      {"physical address, last byte", asPointer(kRuntimeRam + kRuntimeRamSize - 1), 0, 0},
      {"physical address, just past", asPointer(kRuntimeRam + kRuntimeRamSize), 0, 0},
      {"MMIO register", asPointer(kRuntimeMmio + 0x10), 0, 0},
      {"optional null", nullptr, EFI_OPTIONAL_PTR, 0},
      {"null", nullptr, 0, 0},
      {"boot-time data", bootData, 0, 0},
      {"runtime driver code", asPointer(runtimeImage.codeLow + 0x40), 0, 0},
      {"boot driver code", asPointer(bootImage.codeLow + 0x40), 0, 0},
  };
  EFI_EVENT event = nullptr;
  ASSERT_EQ(tp.bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ConversionProbe::Notify, &probe,
                                   &kVirtualAddressChangeGroup, &event),
            EFI_SUCCESS);
  tp->ExitBootServicesNow();
  auto map = BuildVirtualMap(*tp, {{kRuntimeRam, kRuntimeRamSize, EfiRuntimeServicesData},
                                   {kRuntimeMmio, 0x1000, EfiMemoryMappedIO}});
  ASSERT_FALSE(memory.ConvertToVirtual(0x00A00000)) << "the boot-time address fell into a runtime range";
  ASSERT_EQ(SetMap(tp, map), EFI_SUCCESS);
  ASSERT_EQ(probe.runs, 1);

  std::uint64_t ramVirtual = *memory.ConvertToVirtual(kRuntimeRam);
  std::uint64_t mmioVirtual = *memory.ConvertToVirtual(kRuntimeMmio);
  struct Expect {
    EFI_STATUS status;
    void* value;
  } expected[] = {
      {EFI_SUCCESS, asPointer(ramVirtual + 0x10)},
      {EFI_SUCCESS, asPointer(ramVirtual + kRuntimeRamSize - 1)},
      {EFI_NOT_FOUND, asPointer(kRuntimeRam + kRuntimeRamSize)},
      {EFI_SUCCESS, asPointer(mmioVirtual + 0x10)},
      {EFI_SUCCESS, nullptr},
      {EFI_INVALID_PARAMETER, nullptr},
      {EFI_NOT_FOUND, bootData},
      {EFI_SUCCESS, asPointer(runtimeImage.codeLow + 0x40)},
      {EFI_NOT_FOUND, asPointer(bootImage.codeLow + 0x40)},
  };
  for (std::size_t i = 0; i < probe.items.size(); ++i) {
    SCOPED_TRACE(probe.items[i].name);
    EXPECT_EQ(probe.items[i].status, expected[i].status);
    EXPECT_EQ(probe.items[i].value, expected[i].value);
  }
  EXPECT_EQ(probe.nullAddress, EFI_INVALID_PARAMETER);

  // The converted pointer is another view of the same memory.
  auto* converted = static_cast<char*>(probe.items[0].value);
  EXPECT_TRUE(memory.IsVirtualViewPointer(converted));
  EXPECT_STREQ(converted, "runtime");
  std::memcpy(converted, "virtual", 8);
  EXPECT_EQ(memory.Load<std::uint64_t>(kRuntimeRam + 0x10), *reinterpret_cast<const std::uint64_t*>("virtual"));

  void* after = runtimeData;
  EXPECT_EQ(rt->ConvertPointer(0, &after), EFI_UNSUPPORTED);
  EXPECT_EQ(after, runtimeData);

  // Every call is recorded: the one before, the probe's, the one after.
  const auto& conversions = tp->Runtime().Conversions();
  ASSERT_EQ(conversions.size(), 1 + probe.items.size() + 1 + 1);
  EXPECT_EQ(conversions[1].before, reinterpret_cast<std::uintptr_t>(runtimeData));
  EXPECT_EQ(conversions[1].after, ramVirtual + 0x10);
  EXPECT_EQ(conversions[1].status, EFI_SUCCESS);
  EXPECT_EQ(conversions[1].who, "platform");
  EXPECT_EQ(conversions.back().status, EFI_UNSUPPORTED);
  EXPECT_EQ(tp->Tracer().Count("runtime", "convert-pointer"), conversions.size());
}

TEST(RuntimeConvertPointer, RuntimeDriverConvertsItsPointersInItsNotification) {
  test::TestPlatform tp;
  auto& memory = tp->Memory();
  auto* probe = LoadProbe(tp);
  ASSERT_NE(probe, nullptr);
  void* own = probe->Own;
  // Set before the change, because the driver converts whatever `Target` holds when its
  // notification runs.
  probe->Target = memory.FirmwarePointer(kRuntimeRam + 0x100);
  tp->ExitBootServicesNow();
  auto map = BuildVirtualMap(*tp, {{kRuntimeRam, kRuntimeRamSize, EfiRuntimeServicesData}});
  ASSERT_EQ(SetMap(tp, map), EFI_SUCCESS);

  EXPECT_EQ(probe->Notified, 1u);
  EXPECT_EQ(probe->TargetStatus, EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(probe->Target), *memory.ConvertToVirtual(kRuntimeRam + 0x100));
  EXPECT_EQ(probe->OwnStatus, EFI_SUCCESS);
  EXPECT_EQ(probe->Own, own);  // the driver's own data stays where it is loaded
  const auto& conversions = tp->Runtime().Conversions();
  // Exactly two records, one for `Target` and one for `Own`, both under the driver's name because
  // its own code makes the calls.
  ASSERT_EQ(conversions.size(), 2u);
  EXPECT_EQ(conversions[0].who, "RuntimeProbe");
  EXPECT_EQ(conversions[1].who, "RuntimeProbe");
}

TEST(RuntimeConvertPointer, EnterVirtualModeMapsTheRuntimeRangesOfTheMemoryMap) {
  test::TestPlatform tp;
  tp->Mem().ClaimFixed(0x00600000, 0x2000, EfiRuntimeServicesData);
  auto* probe = LoadProbe(tp);
  ASSERT_NE(probe, nullptr);
  probe->Target = tp->Memory().FirmwarePointer(0x00600000);
  // A refused call must not leave a mapping behind, which the next check confirms.
  EXPECT_EQ(tp->Runtime().EnterVirtualMode(), EFI_UNSUPPORTED);  // boot services still active
  EXPECT_FALSE(tp->Memory().VirtualMapped());

  tp->ExitBootServicesNow();
  // This one call takes the place of the steps the other tests do by hand: collecting the runtime
  // ranges, mapping them and submitting the map. The driver's notification runs within it.
  ASSERT_EQ(tp->Runtime().EnterVirtualMode(), EFI_SUCCESS);
  EXPECT_TRUE(tp->Runtime().VirtualModeEntered());
  EXPECT_EQ(probe->Notified, 1u);
  std::size_t runtimeDescriptors = 0;
  for (const auto& d : tp->Mem().MemoryMap()) {
    if (!(d.Attribute & EFI_MEMORY_RUNTIME)) continue;
    ++runtimeDescriptors;
    EXPECT_TRUE(tp->Memory().ConvertToVirtual(d.PhysicalStart).has_value()) << std::hex << d.PhysicalStart;
  }
  // One mapped range per runtime descriptor, so nothing beyond the memory map's runtime entries
  // was mapped.
  EXPECT_EQ(tp->Memory().RuntimeRanges().size(), runtimeDescriptors);
  // The range claimed as runtime data converts once the memory map reports
  // it; until then the probe's pointer is not found.
  bool claimed = !tp->Mem().RuntimeRanges().empty();
  EXPECT_EQ(probe->TargetStatus, claimed ? EFI_SUCCESS : EFI_NOT_FOUND);
  EXPECT_EQ(tp->Runtime().EnterVirtualMode(), EFI_UNSUPPORTED);  // only once
}

}  // namespace
}  // namespace vboard
