/** @file
  The register-script interpreter of the panel sequences.
**/
#include <Library/GfxModeLib.h>

namespace {

UINT32 ReadLe32 (CONST UINT8 *B) { return (UINT32)B[0] | (UINT32)B[1] << 8 | (UINT32)B[2] << 16 | (UINT32)B[3] << 24; }

// Polls Offset until (value & Mask) == Expected, at most GFX_DSI_POLL_LIMIT reads.
EFI_STATUS
WaitFor (CONST GFX_SCRIPT_HOST *Host, UINT32 Offset, UINT32 Mask, UINT32 Expected)
{
  for (UINT32 Poll = 0; Poll < GFX_DSI_POLL_LIMIT; Poll++) {
    if ((Host->Read32 (Host->Context, Offset) & Mask) == Expected) {
      return EFI_SUCCESS;
    }
    Host->Stall (Host->Context, GFX_DSI_POLL_STALL_US);
  }
  return EFI_TIMEOUT;
}

EFI_STATUS
SendWords (CONST GFX_SCRIPT_HOST *Host, CONST UINT8 *Data, UINT32 Words, UINT32 Register, UINT32 FullBit)
{
  for (UINT32 Word = 0; Word < Words; Word++) {
    EFI_STATUS Status = WaitFor (Host, GFX_DSI_FIFO_STATUS, FullBit, 0);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Host->Write32 (Host->Context, Register, ReadLe32 (Data + 4 * Word));
  }
  return EFI_SUCCESS;
}

EFI_STATUS
CommandModeTransfer (CONST GFX_SCRIPT_HOST *Host, CONST UINT8 *Bytes, UINT32 Length, UINT8 Kind)
{
  UINT32 Address = Host->WriteCommandBuffer (Host->Context, Bytes, Length);
  Host->Write32 (Host->Context, GFX_DSI_CMD_ADDRESS, Address | (Kind == GFX_DSI_CMD_MODE_5 ? GFX_DSI_CMD_START : GFX_DSI_CMD_START | GFX_DSI_CMD_KIND4));
  Host->Write32 (Host->Context, GFX_DSI_CMD_LENGTH, Length);
  EFI_STATUS Status = WaitFor (Host, GFX_DSI_CMD_ADDRESS, GFX_DSI_CMD_START, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Host->Stall (Host->Context, GFX_DSI_CMD_MODE_STALL_US);
  return WaitFor (Host, GFX_DSI_FIFO_STATUS, GFX_DSI_FIFO_CMD_EMPTY, GFX_DSI_FIFO_CMD_EMPTY);
}

}  // namespace

EFI_STATUS
GfxRunScript (IN CONST GFX_SCRIPT_HOST *Host, IN CONST UINT8 *Script, IN UINTN Length)
{
  if (Host == NULL || Script == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Position = 0;
  for (;;) {
    if (Position >= Length) {
      return EFI_INVALID_PARAMETER;   // no end marker inside the script
    }
    CONST UINT8 *R = Script + Position;
    UINT8 Operation = R[0];
    if (Operation > GFX_SCRIPT_DSI) {
      return EFI_SUCCESS;
    }
    if (Length - Position < GFX_SCRIPT_RECORD_SIZE) {
      return EFI_INVALID_PARAMETER;
    }
    UINT32 Offset = (UINT32)R[1] | (UINT32)R[2] << 8 | (UINT32)R[3] << 16;
    UINT32 Value  = ReadLe32 (R + 4);
    UINTN  Skip   = 0;
    EFI_STATUS Status = EFI_SUCCESS;
    switch (Operation) {
      case GFX_SCRIPT_STALL:
        Host->Stall (Host->Context, Value);
        break;
      case GFX_SCRIPT_WRITE:
        Host->Write32 (Host->Context, Offset, Value);
        break;
      case GFX_SCRIPT_OR:
        Host->Write32 (Host->Context, Offset, Host->Read32 (Host->Context, Offset) | Value);
        break;
      case GFX_SCRIPT_AND:
        Host->Write32 (Host->Context, Offset, Host->Read32 (Host->Context, Offset) & Value);
        break;
      case GFX_SCRIPT_DSI: {
        UINT8  Kind  = R[1];
        UINT32 Count = R[2];
        UINTN  Left  = Length - Position;
        if (Count > 4) {
          Skip = (Count - 4) / 8 + ((Count - 4) % 8 != 0 ? 1 : 0);
        }
        if (Kind == GFX_DSI_LP_CONTROL || Kind == GFX_DSI_HS_CONTROL) {
          Status = WaitFor (Host, GFX_DSI_FIFO_STATUS,
                            Kind == GFX_DSI_LP_CONTROL ? GFX_DSI_FIFO_LP_CONTROL_FULL : GFX_DSI_FIFO_HS_CONTROL_FULL, 0);
          if (!EFI_ERROR (Status)) {
            Host->Write32 (Host->Context, Kind == GFX_DSI_LP_CONTROL ? GFX_DSI_LP_GEN_CONTROL : GFX_DSI_HS_GEN_CONTROL, Value);
          }
        } else if (Kind == GFX_DSI_LP_DATA || Kind == GFX_DSI_HS_DATA) {
          UINT32 Words = Count == 0 ? 1 : (Count - 1) / 4 + 1;
          if (4 + 4 * (UINTN)Words > Left) {
            return EFI_INVALID_PARAMETER;
          }
          Status = Kind == GFX_DSI_LP_DATA
                     ? SendWords (Host, R + 4, Words, GFX_DSI_LP_GEN_DATA, GFX_DSI_FIFO_LP_DATA_FULL)
                     : SendWords (Host, R + 4, Words, GFX_DSI_HS_GEN_DATA, GFX_DSI_FIFO_HS_DATA_FULL);
        } else if (Kind == GFX_DSI_CMD_MODE_4 || Kind == GFX_DSI_CMD_MODE_5) {
          if (3 + (UINTN)Count + 1 > Left) {
            return EFI_INVALID_PARAMETER;
          }
          Status = CommandModeTransfer (Host, R + 3, Count + 1, Kind);
        }
        break;
      }
      default:
        break;
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Position += GFX_SCRIPT_RECORD_SIZE * (1 + Skip);
  }
}
