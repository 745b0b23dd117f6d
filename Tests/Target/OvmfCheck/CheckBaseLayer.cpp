/** @file
  Our base layer on the real platform: the sizes of the UEFI tables as the
  platform reports them in their headers against our declarations of them,
  and 64-bit division on the real processor: every / and % below is a call
  to the compiler helper routines of the image runtime, with their own
  calling convention (the callee pops the arguments). A helper that pops the
  wrong number of bytes corrupts the stack of this loop at once.
**/
#include "OvmfCheck.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define GROUP  "base"

namespace {

struct UNSIGNED_CASE {
  UINT64  Dividend;
  UINT64  Divisor;
  UINT64  Quotient;
  UINT64  Remainder;
};

struct SIGNED_CASE {
  INT64  Dividend;
  INT64  Divisor;
  INT64  Quotient;
  INT64  Remainder;
};

CONST UNSIGNED_CASE  gUnsignedCases[] = {
  { 0xFFFFFFFFFFFFFFFFULL, 0x1ULL,                0xFFFFFFFFFFFFFFFFULL, 0x0ULL        },
  { 0xFFFFFFFFFFFFFFFFULL, 0x100000001ULL,        0xFFFFFFFFULL,         0x0ULL        },
  { 0x123456789ABCDEF0ULL, 0x10000ULL,            0x123456789ABCULL,     0xDEF0ULL     },
  { 0x5ULL,                0x7ULL,                0x0ULL,                0x5ULL        },
  { 0x8000000000000000ULL, 0xFFFFFFFFULL,         0x80000000ULL,         0x80000000ULL },
  { 0xFEDCBA9876543210ULL, 0x123456789ULL,        0xE0000000ULL,         0x96543210ULL },
  { 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFEULL, 0x1ULL,                0x1ULL        },
};

#define INT64_MIN_VALUE  (-0x7FFFFFFFFFFFFFFFLL - 1)

CONST SIGNED_CASE  gSignedCases[] = {
  { -7,                   2,                   -3,                  -1          },
  { 7,                    -2,                  -3,                  1           },
  { -7,                   -2,                  3,                   -1          },
  { INT64_MIN_VALUE,      1,                   INT64_MIN_VALUE,     0           },
  { INT64_MIN_VALUE,      -2,                  0x4000000000000000LL, 0          },
  { -1,                   0x7FFFFFFFFFFFFFFFLL, 0,                  -1          },
  { -0x123456789ABCDEFLL, 0x10000000FLL,       -19088743,           -2023406822 },
  { 0x7FFFFFFFFFFFFFFFLL, -0x100000000LL,      -2147483647,         4294967295LL },
};

}  // namespace

STATIC
VOID
CheckTableSize (
  IN CONST CHAR8       *Check,
  IN EFI_TABLE_HEADER  *Header,
  IN UINTN             OurSize
  )
{
  CheckReport (GROUP, Check, Header->HeaderSize == OurSize, "the platform says %d bytes, ours has %d", Header->HeaderSize, OurSize);
}

VOID
EFIAPI
CheckBaseLayer (
  VOID
  )
{
  UINTN            Index;
  volatile UINT64  UDividend;
  volatile UINT64  UDivisor;
  volatile INT64   SDividend;
  volatile INT64   SDivisor;
  UINT64           UQuotient;
  UINT64           URemainder;
  INT64            SQuotient;
  INT64            SRemainder;

  CheckTableSize ("system-table-size", &gST->Hdr, sizeof (EFI_SYSTEM_TABLE));
  CheckTableSize ("boot-services-size", &gBS->Hdr, sizeof (EFI_BOOT_SERVICES));
  CheckTableSize ("runtime-services-size", &gRT->Hdr, sizeof (EFI_RUNTIME_SERVICES));

  for (Index = 0; Index < ARRAY_SIZE (gUnsignedCases); Index++) {
    UDividend  = gUnsignedCases[Index].Dividend;
    UDivisor   = gUnsignedCases[Index].Divisor;
    UQuotient  = UDividend / UDivisor;
    URemainder = UDividend % UDivisor;
    if ((UQuotient != gUnsignedCases[Index].Quotient) || (URemainder != gUnsignedCases[Index].Remainder)) {
      break;
    }
  }
  CheckReport (
    GROUP, "unsigned-division", Index == ARRAY_SIZE (gUnsignedCases),
    "0x%lx / 0x%lx gave 0x%lx rest 0x%lx", UDividend, UDivisor, UQuotient, URemainder
    );

  for (Index = 0; Index < ARRAY_SIZE (gSignedCases); Index++) {
    SDividend  = gSignedCases[Index].Dividend;
    SDivisor   = gSignedCases[Index].Divisor;
    SQuotient  = SDividend / SDivisor;
    SRemainder = SDividend % SDivisor;
    if ((SQuotient != gSignedCases[Index].Quotient) || (SRemainder != gSignedCases[Index].Remainder)) {
      break;
    }
  }
  CheckReport (
    GROUP, "signed-division", Index == ARRAY_SIZE (gSignedCases),
    "0x%lx / 0x%lx gave 0x%lx rest 0x%lx", SDividend, SDivisor, SQuotient, SRemainder
    );
}
