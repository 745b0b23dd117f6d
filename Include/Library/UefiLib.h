/** @file
  Helpers of a DXE image over the system table: console printing, lookup of
  configuration tables and the ready-to-boot event. They use gST and gBS, so
  UefiBootServicesTableLibConstructor runs first.
**/
#pragma once
#include <Uefi/Uefi.h>

/// Characters one Print call formats, terminator included; longer text is cut off.
#define UEFI_LIB_PRINT_BUFFER_CHARS  512

/// Formats (PrintLib directives) and writes the text to the console output.
/// Returns the number of characters written; 0 when there is no console.
UINTN EFIAPI Print (IN CONST CHAR16 *Format, ...);
/// Print with an ASCII format string.
UINTN EFIAPI AsciiPrint (IN CONST CHAR8 *Format, ...);

/// The table registered under TableGuid, or EFI_NOT_FOUND with *Table = NULL.
EFI_STATUS EFIAPI EfiGetSystemConfigurationTable (IN EFI_GUID *TableGuid, OUT VOID **Table);

/// A notify-signal event in the ready-to-boot group. NotifyFunction may be
/// NULL: the event then has a notify function that does nothing.
EFI_STATUS EFIAPI EfiCreateEventReadyToBootEx (
  IN  EFI_TPL           NotifyTpl,
  IN  EFI_EVENT_NOTIFY  NotifyFunction OPTIONAL,
  IN  VOID              *NotifyContext OPTIONAL,
  OUT EFI_EVENT         *ReadyToBootEvent
  );
