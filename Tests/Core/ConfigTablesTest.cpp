// InstallConfigurationTable: add, replace and remove entries, and the array
// the system table publishes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Core/ConfigTables.h"
#include "Core/Events.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Support/TestPlatform.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

// The tests install, replace and remove tables through the boot services of a simulated platform,
// then read the result as an image would, from the system table. Install makes one change,
// Published checks the checksum and the location of the array before it copies the entries out,
// and the tracer holds the record of accepted changes. The fixture is built anew for each test, so
// entries, trace and pool counts do not carry over. GuidN puts n into Data1, from which a test can
// recover it.
EFI_GUID GuidN(UINT32 n) { return {0xC0FF0000 + n, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0, 0, 0, UINT8(n)}}; }

class ConfigTables : public ::testing::Test {
 protected:
  // What an image sees: the entries of the system table, after checking its
  // CRC and where the array lives.
  std::vector<EFI_CONFIGURATION_TABLE> Published() {
    auto* st = tp.st();
    EFI_SYSTEM_TABLE copy = *st;
    // The checksum is computed with its own field set to zero. Clearing it in a copy leaves the
    // live table as the image sees it.
    copy.Hdr.CRC32 = 0;
    UINT32 crc = 0;
    EXPECT_EQ(tp.bs()->CalculateCrc32(&copy, copy.Hdr.HeaderSize, &crc), EFI_SUCCESS);
    EXPECT_EQ(crc, st->Hdr.CRC32) << "system table not resealed";
    // Zero entries return here, so the location check below applies only when there is something
    // to read.
    if (st->NumberOfTableEntries == 0) return {};
    auto phys = tp->Memory().PhysicalOfPointer(st->ConfigurationTable);
    EXPECT_TRUE(phys.has_value()) << "array outside simulated RAM";
    if (phys) {
      bool runtime = false;
      for (const auto& d : tp->Mem().MemoryMap()) {
        // Subtracting the start avoids computing the end of the range, which could overflow. With
        // a start of 0x1000 and two pages, 0x2FFF gives 0x1FFF, which is below 0x2000 and inside;
        // 0x3000 gives 0x2000 and is outside.
        if (*phys >= d.PhysicalStart && *phys - d.PhysicalStart < d.NumberOfPages * 4096) {
          runtime = d.Type == EfiRuntimeServicesData;
        }
      }
      EXPECT_TRUE(runtime) << "array not in runtime-services data";
    }
    // The entries are copied, so the result is a snapshot: a test has to call Published again
    // after each change.
    return {st->ConfigurationTable, st->ConfigurationTable + st->NumberOfTableEntries};
  }
  // The GUID is taken by value to give the service an address to read, even for a temporary from
  // GuidN.
  EFI_STATUS Install(EFI_GUID guid, void* table) { return tp.bs()->InstallConfigurationTable(&guid, table); }

  test::TestPlatform tp;
  // Only the addresses matter, as distinct table pointers; the contents are never read.
  int tables[32] = {};
};

TEST_F(ConfigTables, AddReplaceAndRemove) {
  ASSERT_EQ(Install(GuidN(1), &tables[1]), EFI_SUCCESS);
  ASSERT_EQ(Install(GuidN(2), &tables[2]), EFI_SUCCESS);
  auto entries = Published();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].VendorGuid == GuidN(1));
  EXPECT_EQ(entries[1].VendorTable, &tables[2]);

  // The same GUID again replaces the table in place.
  ASSERT_EQ(Install(GuidN(1), &tables[9]), EFI_SUCCESS);
  entries = Published();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].VendorTable, &tables[9]);
  EXPECT_EQ(tp->ConfigTables().Find(GuidN(1)), &tables[9]);

  // NULL removes it.
  ASSERT_EQ(Install(GuidN(1), nullptr), EFI_SUCCESS);
  entries = Published();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].VendorGuid == GuidN(2));
  EXPECT_EQ(tp->ConfigTables().Find(GuidN(1)), nullptr);
  ASSERT_EQ(Install(GuidN(2), nullptr), EFI_SUCCESS);
  EXPECT_EQ(tp.st()->NumberOfTableEntries, 0u);
  EXPECT_TRUE(Published().empty());

  std::vector<std::string> changes;
  for (const auto* e : tp->Tracer().Find("config-table")) changes.push_back(e->ev);
  EXPECT_EQ(changes, (std::vector<std::string>{"install", "install", "replace", "remove", "remove"}));
}

TEST_F(ConfigTables, RefusalsChangeNothing) {
  ASSERT_EQ(Install(GuidN(1), &tables[1]), EFI_SUCCESS);
  const UINT32 crc = tp.st()->Hdr.CRC32;
  EXPECT_EQ(tp.bs()->InstallConfigurationTable(nullptr, &tables[2]), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Install(GuidN(7), nullptr), EFI_NOT_FOUND);
  // An equal checksum shows that neither refused call altered the header, including the entry
  // count and the array pointer.
  EXPECT_EQ(tp.st()->Hdr.CRC32, crc);
  ASSERT_EQ(Published().size(), 1u);
  EXPECT_EQ(tp->Tracer().Count("config-table"), 1u);
}

TEST_F(ConfigTables, ManyTablesKeepTheirOrderAcrossGrowthAndRemoval) {
  for (UINT32 n = 0; n < 20; ++n) ASSERT_EQ(Install(GuidN(n), &tables[n]), EFI_SUCCESS);
  // This removes 0, 3, 6, 9, 12, 15 and 18, so the first entry and several in the middle go and 13
  // of 20 remain.
  for (UINT32 n = 0; n < 20; n += 3) ASSERT_EQ(Install(GuidN(n), nullptr), EFI_SUCCESS);
  auto entries = Published();
  std::vector<UINT32> left;
  for (const auto& e : entries) {
    UINT32 n = e.VendorGuid.Data1 - 0xC0FF0000;
    EXPECT_EQ(e.VendorTable, &tables[n]);
    left.push_back(n);
  }
  EXPECT_EQ(left, (std::vector<UINT32>{1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19}));
  // Growing the array released the smaller ones: only the current array is live.
  EXPECT_EQ(tp->Mem().LivePoolAllocations(), 0u);
}

int gNotified = 0;
void EFIAPI CountNotify(EFI_EVENT, void*) { ++gNotified; }

TEST_F(ConfigTables, EveryChangeSignalsTheTablesEventGroup) {
  gNotified = 0;
  // The event group carries the same GUID as the table installed below; that match is what ties
  // the event to the table.
  EFI_GUID group = GuidN(3);
  EFI_EVENT event = nullptr;
  ASSERT_EQ(tp.bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &group, &event),
            EFI_SUCCESS);
  ASSERT_EQ(Install(GuidN(4), &tables[4]), EFI_SUCCESS);
  EXPECT_EQ(gNotified, 0);
  ASSERT_EQ(Install(GuidN(3), &tables[3]), EFI_SUCCESS);
  ASSERT_EQ(Install(GuidN(3), &tables[5]), EFI_SUCCESS);
  ASSERT_EQ(Install(GuidN(3), nullptr), EFI_SUCCESS);
  // Install, replace and remove count once each. The counter is read right after the last call, so
  // the notification must have run before that call returned.
  EXPECT_EQ(gNotified, 3);
  EXPECT_EQ(tp.bs()->CloseEvent(event), EFI_SUCCESS);
}

}  // namespace
}  // namespace vboard
