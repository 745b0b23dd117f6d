/** @file
  Base types of the firmware: integer types, status codes, GUIDs, handles and
  the calling-convention and parameter annotations. Freestanding: includes
  nothing, uses only compiler-provided type macros.
**/
#pragma once

typedef unsigned char       UINT8;
typedef signed char         INT8;
typedef unsigned short      UINT16;
typedef signed short        INT16;
typedef unsigned int        UINT32;
typedef signed int          INT32;
#if defined (__i386__) && !defined (_WIN32)
//
// UEFI aligns a 64-bit member of a structure to 8 bytes on IA32, as the
// target's compiler does; the i386 System V ABI of a 32-bit Linux host aligns
// it to 4. The typedef carries the alignment, so that a host build with 4-byte
// pointers lays the tables out as the board does.
//
typedef unsigned long long  UINT64 __attribute__ ((aligned (8)));
typedef signed long long    INT64 __attribute__ ((aligned (8)));
#else
typedef unsigned long long  UINT64;
typedef signed long long    INT64;
#endif
typedef __UINTPTR_TYPE__    UINTN;
typedef __INTPTR_TYPE__     INTN;
typedef unsigned char       BOOLEAN;
typedef char                CHAR8;
typedef char16_t            CHAR16;
typedef void                VOID;

static_assert (sizeof (UINT64) == 8, "UINT64");
static_assert (sizeof (UINTN) == sizeof (VOID *), "UINTN");

#define IN
#define OUT
#define OPTIONAL
#define CONST  const
#define STATIC static

#if defined (__i386__)
#define EFIAPI  __attribute__((cdecl))
#else
#define EFIAPI
#endif

#define TRUE   ((BOOLEAN)1)
#define FALSE  ((BOOLEAN)0)
#ifndef NULL
#define NULL   nullptr
#endif

#define MAX_UINT8   ((UINT8)0xFF)
#define MAX_UINT16  ((UINT16)0xFFFF)
#define MAX_UINT32  ((UINT32)0xFFFFFFFF)
#define MAX_UINT64  ((UINT64)0xFFFFFFFFFFFFFFFFULL)
#define MAX_UINTN   ((UINTN)~(UINTN)0)

#define BIT0   0x00000001u
#define BIT1   0x00000002u
#define BIT2   0x00000004u
#define BIT3   0x00000008u
#define BIT4   0x00000010u
#define BIT5   0x00000020u
#define BIT6   0x00000040u
#define BIT7   0x00000080u
#define BIT8   0x00000100u
#define BIT9   0x00000200u
#define BIT10  0x00000400u
#define BIT11  0x00000800u
#define BIT12  0x00001000u
#define BIT13  0x00002000u
#define BIT14  0x00004000u
#define BIT15  0x00008000u
#define BIT16  0x00010000u
#define BIT17  0x00020000u
#define BIT18  0x00040000u
#define BIT19  0x00080000u
#define BIT20  0x00100000u
#define BIT21  0x00200000u
#define BIT22  0x00400000u
#define BIT23  0x00800000u
#define BIT24  0x01000000u
#define BIT25  0x02000000u
#define BIT26  0x04000000u
#define BIT27  0x08000000u
#define BIT28  0x10000000u
#define BIT29  0x20000000u
#define BIT30  0x40000000u
#define BIT31  0x80000000u

#define ARRAY_SIZE(a)  (sizeof (a) / sizeof ((a)[0]))
#define OFFSET_OF(TYPE, Field)  ((UINTN) __builtin_offsetof (TYPE, Field))
#define ALIGN_VALUE(Value, Alignment)  ((Value) + (((Alignment) - (Value)) & ((Alignment) - 1)))
#define SIGNATURE_16(A, B)        ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D)  (SIGNATURE_16 (A, B) | (SIGNATURE_16 (C, D) << 16))

typedef __builtin_va_list VA_LIST;
#define VA_START(Marker, Parameter)  __builtin_va_start (Marker, Parameter)
#define VA_ARG(Marker, TYPE)         __builtin_va_arg (Marker, TYPE)
#define VA_END(Marker)               __builtin_va_end (Marker)
#define VA_COPY(Dest, Start)         __builtin_va_copy (Dest, Start)

///
/// 128-bit identifier in the UEFI layout.
///
typedef struct {
  UINT32  Data1;
  UINT16  Data2;
  UINT16  Data3;
  UINT8   Data4[8];
} EFI_GUID;

typedef EFI_GUID GUID;

///
/// Status codes are 32-bit on this platform; errors have bit 31 set.
///
typedef UINT32  RETURN_STATUS;
typedef UINT32  EFI_STATUS;

#define MAX_BIT            0x80000000u
#define ENCODE_ERROR(a)    ((EFI_STATUS)(MAX_BIT | (a)))
#define ENCODE_WARNING(a)  ((EFI_STATUS)(a))
#define EFI_ERROR(a)       (((EFI_STATUS)(a) & MAX_BIT) != 0)

#define EFI_SUCCESS               ((EFI_STATUS)0)
#define EFI_LOAD_ERROR            ENCODE_ERROR (1)
#define EFI_INVALID_PARAMETER     ENCODE_ERROR (2)
#define EFI_UNSUPPORTED           ENCODE_ERROR (3)
#define EFI_BAD_BUFFER_SIZE       ENCODE_ERROR (4)
#define EFI_BUFFER_TOO_SMALL      ENCODE_ERROR (5)
#define EFI_NOT_READY             ENCODE_ERROR (6)
#define EFI_DEVICE_ERROR          ENCODE_ERROR (7)
#define EFI_WRITE_PROTECTED       ENCODE_ERROR (8)
#define EFI_OUT_OF_RESOURCES      ENCODE_ERROR (9)
#define EFI_VOLUME_CORRUPTED      ENCODE_ERROR (10)
#define EFI_VOLUME_FULL           ENCODE_ERROR (11)
#define EFI_NO_MEDIA              ENCODE_ERROR (12)
#define EFI_MEDIA_CHANGED         ENCODE_ERROR (13)
#define EFI_NOT_FOUND             ENCODE_ERROR (14)
#define EFI_ACCESS_DENIED         ENCODE_ERROR (15)
#define EFI_NO_RESPONSE           ENCODE_ERROR (16)
#define EFI_NO_MAPPING            ENCODE_ERROR (17)
#define EFI_TIMEOUT               ENCODE_ERROR (18)
#define EFI_NOT_STARTED           ENCODE_ERROR (19)
#define EFI_ALREADY_STARTED       ENCODE_ERROR (20)
#define EFI_ABORTED               ENCODE_ERROR (21)
#define EFI_ICMP_ERROR            ENCODE_ERROR (22)
#define EFI_TFTP_ERROR            ENCODE_ERROR (23)
#define EFI_PROTOCOL_ERROR        ENCODE_ERROR (24)
#define EFI_INCOMPATIBLE_VERSION  ENCODE_ERROR (25)
#define EFI_SECURITY_VIOLATION    ENCODE_ERROR (26)
#define EFI_CRC_ERROR             ENCODE_ERROR (27)
#define EFI_END_OF_MEDIA          ENCODE_ERROR (28)
#define EFI_END_OF_FILE           ENCODE_ERROR (31)
#define EFI_INVALID_LANGUAGE      ENCODE_ERROR (32)
#define EFI_COMPROMISED_DATA      ENCODE_ERROR (33)

#define EFI_WARN_UNKNOWN_GLYPH     ENCODE_WARNING (1)
#define EFI_WARN_DELETE_FAILURE    ENCODE_WARNING (2)
#define EFI_WARN_WRITE_FAILURE     ENCODE_WARNING (3)
#define EFI_WARN_BUFFER_TOO_SMALL  ENCODE_WARNING (4)
#define EFI_WARN_STALE_DATA        ENCODE_WARNING (5)

typedef VOID    *EFI_HANDLE;
typedef VOID    *EFI_EVENT;
typedef UINTN   EFI_TPL;
typedef UINT64  EFI_LBA;
typedef UINT64  EFI_PHYSICAL_ADDRESS;
typedef UINT64  EFI_VIRTUAL_ADDRESS;

typedef struct {
  UINT8  Addr[32];
} EFI_MAC_ADDRESS;

typedef struct {
  UINT16  Year;
  UINT8   Month;
  UINT8   Day;
  UINT8   Hour;
  UINT8   Minute;
  UINT8   Second;
  UINT8   Pad1;
  UINT32  Nanosecond;
  INT16   TimeZone;
  UINT8   Daylight;
  UINT8   Pad2;
} EFI_TIME;

///
/// EFI_TIME.Daylight bits and the TimeZone value of local time without a zone.
///
#define EFI_TIME_ADJUST_DAYLIGHT  0x01
#define EFI_TIME_IN_DAYLIGHT      0x02
#define EFI_UNSPECIFIED_TIMEZONE  0x07FF

#define EFI_PAGE_SIZE              0x1000
#define EFI_PAGE_MASK              0xFFF
#define EFI_PAGE_SHIFT             12
#define EFI_SIZE_TO_PAGES(Size)    (((Size) >> EFI_PAGE_SHIFT) + (((Size) & EFI_PAGE_MASK) ? 1 : 0))
#define EFI_PAGES_TO_SIZE(Pages)   ((Pages) << EFI_PAGE_SHIFT)
