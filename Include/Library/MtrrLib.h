/** @file
  The processor's memory-type range registers (MTRRs): the whole register
  set at once, and the memory type of one physical range.

  Below 1 MiB the fixed-range registers give the type, in 64 KiB, 16 KiB and
  4 KiB pieces; above it variable ranges do: pairs of a base and a mask that
  each cover one naturally aligned power-of-two block. A range is turned
  into as few blocks as the library finds, covering a larger block and
  cutting uncacheable holes into it where that takes fewer registers (an
  uncacheable range wins over every other type).

  The library works only on processors with MTRRs and fixed ranges
  (MtrrSupported), and leaves the MTRRs enabled with their fixed ranges.
  Every change runs with interrupts off and caching disabled, and with the
  MTRRs disabled while the registers change.
**/
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Library/BaseLib.h>

#define MTRR_TYPE_UNCACHEABLE      0
#define MTRR_TYPE_WRITE_COMBINING  1
#define MTRR_TYPE_WRITE_THROUGH    4
#define MTRR_TYPE_WRITE_PROTECTED  5
#define MTRR_TYPE_WRITE_BACK       6

#define MSR_MTRR_CAPABILITY     0xFE
#define MSR_MTRR_PHYS_BASE0     0x200
#define MSR_MTRR_FIXED_64K      0x250
#define MSR_MTRR_FIXED_16K_80K  0x258
#define MSR_MTRR_FIXED_16K_A0K  0x259
#define MSR_MTRR_FIXED_4K_C0K   0x268
#define MSR_MTRR_DEFAULT_TYPE   0x2FF

#define MTRR_CAPABILITY_FIXED   BIT8
#define MTRR_CAPABILITY_WC      BIT10
#define MTRR_DEFAULT_FE         BIT10
#define MTRR_DEFAULT_E          BIT11
#define MTRR_MASK_VALID         BIT11

/// The fixed ranges end here.
#define MTRR_FIXED_LIMIT        0x100000u
#define MTRR_FIXED_COUNT        11
/// Variable ranges the state record holds; a processor with more has the
/// others cleared.
#define MTRR_VARIABLE_SLOTS     32

typedef struct {
  UINT64  Base;   ///< IA32_MTRR_PHYSBASEn: address | type
  UINT64  Mask;   ///< IA32_MTRR_PHYSMASKn: mask | MTRR_MASK_VALID
} MTRR_VARIABLE_PAIR;

typedef struct {
  /// In the order 0x250, 0x258, 0x259, 0x268 to 0x26F; one type per byte.
  UINT64              Fixed[MTRR_FIXED_COUNT];
  MTRR_VARIABLE_PAIR  Variable[MTRR_VARIABLE_SLOTS];
  /// IA32_MTRR_DEF_TYPE.
  UINT64              DefaultType;
} MTRR_STATE;

/// CPUID reports MTRRs, and IA32_MTRRCAP a variable range and fixed ranges.
BOOLEAN EFIAPI MtrrSupported (VOID);

/// Variable ranges of this processor (0 without MTRRs).
UINT32 EFIAPI MtrrVariableCount (VOID);

/// Read every MTRR; slots past the processor's count read as zero.
VOID EFIAPI MtrrReadAll (OUT MTRR_STATE *State);

/**
  Write every MTRR from State (variable ranges past MTRR_VARIABLE_SLOTS are
  cleared), then enable the MTRRs and their fixed ranges with the default
  type of State.

  @retval RETURN_SUCCESS      Written.
  @retval RETURN_UNSUPPORTED  The processor has no MTRRs; nothing written.
**/
RETURN_STATUS EFIAPI MtrrSetAllMtrrs (IN CONST MTRR_STATE *State);

/**
  Give [BaseAddress, BaseAddress + Length) the memory type Type, and leave
  every other address as it was. While the MTRRs are disabled, every address
  counts as uncacheable before the change.

  @retval RETURN_SUCCESS            Done (also when nothing had to change).
  @retval RETURN_INVALID_PARAMETER  Length is 0 or Type is not a memory type
                                    of this processor.
  @retval RETURN_UNSUPPORTED        No MTRRs; the range is not 4 KiB aligned,
                                    ends past the physical address width, or
                                    splits a fixed range; or the registers hold
                                    ranges this library does not write
                                    (non-contiguous masks, undefined overlaps).
  @retval RETURN_OUT_OF_RESOURCES   The result needs more variable ranges than
                                    the processor has; nothing written.
**/
RETURN_STATUS EFIAPI MtrrSetMemoryAttribute (IN UINT64 BaseAddress, IN UINT64 Length, IN UINT32 Type);
