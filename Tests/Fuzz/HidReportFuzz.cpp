// libFuzzer harness of the dock keyboard driver's readers of outside data,
// the same sources the image builds: any bytes as a report descriptor (the
// item walk and the keyboard search) and as an input report (its keyboard
// bytes). A read past the input, a cursor that leaves it or does not move
// on, or a result outside what the readers promise is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "I2cKeyboardDxe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const UINT8* end = data + size;
  HID_ITEM item;
  for (const UINT8* cursor = data; cursor != nullptr;) {
    const UINT8* next = HidNextItem(cursor, end, &item);
    if (next != nullptr && (next <= cursor || next > end)) std::abort();
    if (next != nullptr && item.Long && (item.LongData < data || item.LongData + item.Size > end)) std::abort();
    cursor = next;
  }

  UINT8 reportId = 0;
  BOOLEAN noReportId = FALSE;
  BOOLEAN found = HidFindKeyboardReportId(data, size, &reportId, &noReportId);
  if (found && noReportId && reportId != 0) std::abort();

  UINT8 report[HID_KEYBOARD_REPORT_SIZE];
  EFI_STATUS status = I2cKbKeyboardReportOf(data, size, found ? noReportId : TRUE, reportId, report);
  if (status == EFI_SUCCESS) {
    std::size_t offset = HID_I2C_REPORT_LENGTH_SIZE + (found && !noReportId ? 1 : 0);
    if (size < offset + HID_KEYBOARD_REPORT_SIZE) std::abort();
    for (std::size_t i = 0; i < HID_KEYBOARD_REPORT_SIZE; ++i) {
      if (report[i] != data[offset + i]) std::abort();
    }
  } else if (status != EFI_NOT_READY && status != EFI_NOT_FOUND) {
    std::abort();
  }
  return 0;
}
