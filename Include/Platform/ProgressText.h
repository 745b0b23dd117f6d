/** @file
  The platform's progress-text protocol: device updaters show their progress
  lines through it. The platform installs it; each line goes to the console.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define PROGRESS_TEXT_PROTOCOL_GUID \
  { 0x8A91B1E1, 0x56C7, 0x4ADC, { 0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF } }

/// Show one NUL-terminated UCS-2 line; the result carries no meaning.
typedef EFI_STATUS (EFIAPI *PROGRESS_TEXT_SHOW_TEXT)(IN CHAR16 *Text);

typedef struct {
  VOID                     *Reserved;   ///< not used
  PROGRESS_TEXT_SHOW_TEXT  ShowText;
} PROGRESS_TEXT_PROTOCOL;
