// UefiLib over a fake system table: Print and AsciiPrint reach the console
// output whole and bounded, configuration tables are found by GUID, and the
// ready-to-boot event joins its group.
#include <gtest/gtest.h>

#include <Library/UefiLib.h>
#include <Guid/StandardGuids.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeUefi.h"

namespace {

class ConsoleCapture {
 public:
  ConsoleCapture() {
    current_ = this;
    out_.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, CHAR16* text) -> EFI_STATUS {
      EXPECT_EQ(self, &current_->out_);
      current_->calls_.emplace_back(text);
      return EFI_SUCCESS;
    };
  }
  ~ConsoleCapture() { current_ = nullptr; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &out_; }
  const std::vector<std::u16string>& Calls() const { return calls_; }

 private:
  static inline ConsoleCapture* current_ = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out_{};
  std::vector<std::u16string> calls_;
};

TEST(UefiLib, PrintWritesTheFormattedTextToTheConsole) {
  kp::test::FakeUefi uefi;
  ConsoleCapture console;
  uefi.st()->ConOut = console.Protocol();

  EXPECT_EQ(Print(u"Error Code = 0x%X\n", 0x10000012u), 24u);
  EXPECT_EQ(AsciiPrint("%a %d%%\n", "done", 100), 10u);
  ASSERT_EQ(console.Calls().size(), 2u);
  EXPECT_EQ(console.Calls()[0], u"Error Code = 0x10000012\n");
  EXPECT_EQ(console.Calls()[1], u"done 100%\n");

  // Longer text is cut to the buffer, terminated.
  std::vector<CHAR16> longText(700, u'x');
  longText.back() = 0;
  EXPECT_EQ(Print(u"%s", longText.data()), UEFI_LIB_PRINT_BUFFER_CHARS - 1);
  EXPECT_EQ(console.Calls().back(), std::u16string(UEFI_LIB_PRINT_BUFFER_CHARS - 1, u'x'));
}

TEST(UefiLib, PrintWithoutAConsolePrintsNothing) {
  kp::test::FakeUefi uefi;
  EXPECT_EQ(Print(u"text"), 0u);
  EXPECT_EQ(AsciiPrint("text"), 0u);
}

TEST(UefiLib, ConfigurationTableLookup) {
  kp::test::FakeUefi uefi;
  int hobs = 0, dxe = 0;
  void* table = &hobs;
  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiHobListGuid, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
  uefi.AddTable(gEfiHobListGuid, &hobs);
  uefi.AddTable(gEfiDxeServicesTableGuid, &dxe);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiDxeServicesTableGuid, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &dxe);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiGlobalVariableGuid, &table), EFI_NOT_FOUND);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiHobListGuid, nullptr), EFI_INVALID_PARAMETER);
}

void EFIAPI Notify(EFI_EVENT, void*) {}

TEST(UefiLib, ReadyToBootEventJoinsTheGroup) {
  kp::test::FakeUefi uefi;
  int context = 0;
  EFI_EVENT event = nullptr;
  EXPECT_EQ(EfiCreateEventReadyToBootEx(TPL_NOTIFY, Notify, &context, &event), EFI_SUCCESS);
  EXPECT_NE(event, nullptr);
  // Without a notify function the event still needs one to be signalled.
  EXPECT_EQ(EfiCreateEventReadyToBootEx(TPL_CALLBACK, nullptr, nullptr, &event), EFI_SUCCESS);
  ASSERT_EQ(uefi.Events().size(), 2u);
  const auto& first = uefi.Events()[0];
  EXPECT_EQ(first.type, static_cast<UINT32>(EVT_NOTIFY_SIGNAL));
  EXPECT_EQ(first.tpl, static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_EQ(first.notify, &Notify);
  EXPECT_EQ(first.context, &context);
  EXPECT_EQ(std::memcmp(&first.group, &gEfiEventReadyToBootGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(uefi.Events()[1].tpl, static_cast<EFI_TPL>(TPL_CALLBACK));
  EXPECT_NE(uefi.Events()[1].notify, nullptr);
}

}  // namespace
