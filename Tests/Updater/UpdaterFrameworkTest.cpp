// The updater framework run inside an image on the board: the I2C master
// against the controller model (chunking, the stale-FIFO drain, aborts,
// bounded waits, the keyboard's collect mark), firmware-volume files,
// progress text, the setup gate, the panel identity, the cold reset and the
// string utilities.
#include <gtest/gtest.h>
#include <Platform/GpioControllerRegisters.h>
#include <Platform/IpcCommands.h>
#include <Platform/ProgressText.h>
#include <Platform/SetupUpdateFlags.h>
#include <Platform/UpdateStart.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Images/UpdaterProbe/UpdaterProbe.h"
#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/Hex.h"
#include "Core/IoBus.h"
#include "Core/Variables.h"
#include "Devices/GpioController.h"
#include "Devices/I2cController.h"
#include "Support/BoardRig.h"

namespace vboard {
namespace {

const EFI_GUID kProbeGuid = UPDATER_PROBE_PROTOCOL_GUID;
constexpr UINT8 kBus = 0;
constexpr UINT8 kAddress = 0x4B;
constexpr UINT8 kFast = I2C_SPEED_CODE_FAST;

// A target that keeps what it is written and answers reads from a counter.
class Target : public I2cTarget {
 public:
  bool Start(std::uint8_t, bool) override { return true; }
  bool Write(std::uint8_t byte) override {
    written.push_back(byte);
    return true;
  }
  std::uint8_t Read() override { return static_cast<std::uint8_t>(0x30 + reads++); }
  void Stop() override {}
  std::vector<std::uint8_t> written;
  unsigned reads = 0;
};

struct Rig : test::BoardRig {
  explicit Rig(void (*adjust)(BoardConfig&) = nullptr) : BoardRig({"UpdaterProbe"}, adjust) {
    i2c().Bus(kBus).Detach(kAddress);  // the board's touch controller makes way for the test's target
    i2c().Bus(kBus).Attach(kAddress, &target);
  }
  ~Rig() { i2c().Bus(kBus).Detach(kAddress); }
  UPDATER_PROBE_PROTOCOL* probe() { return Protocol<UPDATER_PROBE_PROTOCOL>(kProbeGuid); }
  I2cControllers& i2c() { return board().Devices().Get<I2cControllers>("i2c"); }
  std::vector<const TraceEvent*> Xfers() { return board().Tracer().Find("i2c", "xfer"); }
  std::vector<std::size_t> XferLengths() {
    std::vector<std::size_t> lengths;
    for (const auto* x : Xfers()) lengths.push_back(x->S("data").size() / 2);
    return lengths;
  }
  Target target;
};

std::vector<UINT8> Pattern(std::size_t n) {
  std::vector<UINT8> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(i * 7 + 1);
  return v;
}

TEST(UpdaterI2c, AWriteIsCutIntoChunksOf128AndAFinalChunkOf128To255) {
  struct Case {
    std::uint32_t length;
    std::vector<std::size_t> chunks;
  };
  for (const auto& c : std::vector<Case>{{276, {128, 148}},
                                         {128, {128}},
                                         {100, {100}},
                                         {1, {1}},
                                         {255, {255}},
                                         {256, {128, 128}},
                                         {383, {128, 255}},
                                         {384, {128, 128, 128}}}) {
    SCOPED_TRACE(c.length);
    Rig rig;
    auto data = Pattern(c.length);
    ASSERT_EQ(rig.probe()->I2cTransfer(kBus, kAddress, kFast, I2C_FLAG_WRITE | I2C_FLAG_STOP, data.data(), c.length),
              EFI_SUCCESS);
    EXPECT_EQ(rig.XferLengths(), c.chunks);
    EXPECT_EQ(rig.target.written, data);
    EXPECT_TRUE(rig.platform().FaultReports().empty());
  }
}

TEST(UpdaterI2c, ARegisterAddressWriteThenAReadBringsTheBytesBack) {
  Rig rig;
  UINT8 reg[2] = {0x01, 0x00};
  ASSERT_EQ(rig.probe()->I2cTransfer(kBus, kAddress, kFast, I2C_FLAG_WRITE, reg, 2), EFI_SUCCESS);
  std::vector<UINT8> in(30, 0);
  ASSERT_EQ(rig.probe()->I2cTransfer(kBus, kAddress, kFast, I2C_FLAG_STOP | I2C_FLAG_RESTART, in.data(), 30), EFI_SUCCESS);
  for (unsigned i = 0; i < 30; ++i) EXPECT_EQ(in[i], 0x30 + i);
  auto xfers = rig.Xfers();
  ASSERT_EQ(xfers.size(), 2u);
  EXPECT_EQ(xfers[0]->S("dir"), "w");
  EXPECT_EQ(xfers[1]->S("dir"), "r");
  EXPECT_EQ(rig.probe()->Globals->ReadIndex, 0u);
  EXPECT_EQ(rig.probe()->Globals->ReadLength, 30u);

  // Reads longer than one chunk, and transfers of nothing, are refused
  // before the bus is touched.
  std::vector<UINT8> big(256);
  EXPECT_EQ(rig.probe()->I2cTransfer(kBus, kAddress, kFast, I2C_FLAG_STOP, big.data(), 256), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.probe()->I2cTransfer(kBus, kAddress, kFast, I2C_FLAG_WRITE, big.data(), 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.probe()->I2cTransfer(I2C_CONTROLLER_COUNT, kAddress, kFast, I2C_FLAG_WRITE, big.data(), 1),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.Xfers().size(), 2u);
}

TEST(UpdaterI2c, StaleBytesInTheReceiveFifoAreDrainedBeforeARead) {
  Rig rig([](BoardConfig& c) {
    c.faults.push_back(FaultPlan::FromJson({{"point", "i2c.stale-rx"}, {"bytes", 5}, {"bus", kBus}}));
  });
  std::vector<UINT8> in(8, 0);
  ASSERT_EQ(rig.probe()->I2cTransfer(kBus, kAddress, kFast, I2C_FLAG_STOP | I2C_FLAG_RESTART, in.data(), 8), EFI_SUCCESS);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(in[i], 0x30 + i) << i;
  EXPECT_EQ(rig.i2c().Controller(kBus).RxLevel(), 0u);
}

TEST(UpdaterI2c, AbsentOrRefusingDevicesAreDeviceErrorsAndAHungBusTimesOut) {
  struct Case {
    const char* name;
    UINT8 address;
    UINT8 flags;
    std::uint32_t length;
    nlohmann::json fault;  // null: none
    EFI_STATUS status;
  };
  const std::vector<Case> cases = {
      {"absent, write", 0x50, I2C_FLAG_WRITE | I2C_FLAG_STOP, 4, nullptr, EFI_DEVICE_ERROR},
      {"absent, write without stop", 0x50, I2C_FLAG_WRITE, 4, nullptr, EFI_DEVICE_ERROR},
      {"absent, read", 0x50, I2C_FLAG_STOP | I2C_FLAG_RESTART, 4, nullptr, EFI_DEVICE_ERROR},
      {"byte 130 refused", kAddress, I2C_FLAG_WRITE | I2C_FLAG_STOP, 276,
       {{"point", "i2c.nack"}, {"mode", "data"}, {"nth", 130}, {"count", 0}, {"bus", kBus}}, EFI_DEVICE_ERROR},
      {"hung bus", kAddress, I2C_FLAG_WRITE | I2C_FLAG_STOP, 4, {{"point", "i2c.hang"}, {"bus", kBus}}, EFI_TIMEOUT},
      {"hung bus, read", kAddress, I2C_FLAG_STOP, 4, {{"point", "i2c.hang"}, {"bus", kBus}}, EFI_TIMEOUT},
      {"stretched within the bound", kAddress, I2C_FLAG_WRITE | I2C_FLAG_STOP, 4,
       {{"point", "i2c.stretch"}, {"delay_us", 20000}}, EFI_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    static nlohmann::json fault;
    fault = c.fault;
    Rig rig([](BoardConfig& config) {
      if (!fault.is_null()) config.faults.push_back(FaultPlan::FromJson(fault));
    });
    auto data = Pattern(c.length);
    auto start = rig.platform().Time().NowNs();
    EXPECT_EQ(rig.probe()->I2cTransfer(kBus, c.address, kFast, c.flags, data.data(), c.length), c.status);
    // Every wait is bounded: well under a second of the board's time.
    EXPECT_LT(rig.platform().Time().NowNs() - start, 1'000'000'000u);
    // The next transfer to the device fares the same (a hung bus stays hung).
    EXPECT_EQ(rig.probe()->I2cTransfer(kBus, c.address, kFast, c.flags, data.data(), c.length), c.status);
    EXPECT_TRUE(rig.platform().FaultReports().empty());
    // The boot goes on: another bus still works.
    static Target other;
    rig.i2c().Bus(2).Attach(0x16, &other);
    UINT8 byte = 0x5A;
    EXPECT_EQ(rig.probe()->I2cTransfer(2, 0x16, kFast, I2C_FLAG_WRITE | I2C_FLAG_STOP, &byte, 1), EFI_SUCCESS);
    rig.i2c().Bus(2).Detach(0x16);
  }
}

TEST(UpdaterI2c, TheKeyboardsTransferMarksEveryReadCollectAndTheOtherNone) {
  Rig rig;
  auto& d0 = rig.i2c().Controller(kBus).D0Writes();
  std::vector<UINT8> in(10);
  ASSERT_EQ(rig.probe()->I2cTransfer(kBus, kAddress, kFast, I2C_FLAG_STOP | I2C_FLAG_RESTART, in.data(), 10), EFI_SUCCESS);
  EXPECT_TRUE(d0.empty());
  ASSERT_EQ(rig.probe()->I2cTransferWithCollectMark(kBus, kAddress, kFast, I2C_FLAG_WRITE, in.data(), 2, 13), EFI_SUCCESS);
  EXPECT_TRUE(d0.empty());  // a write has no collect phase
  ASSERT_EQ(rig.probe()->I2cTransferWithCollectMark(kBus, kAddress, kFast, I2C_FLAG_STOP | I2C_FLAG_RESTART, in.data(), 10,
                                                    13),
            EFI_SUCCESS);
  ASSERT_EQ(d0.size(), 1u);
  EXPECT_EQ(d0[0].value, 13u);
  EXPECT_EQ(in[9], 0x30 + 19);  // the second read's last byte
}

const EFI_GUID kFileA = {0x5E1A0001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const EFI_GUID kFileB = {0x5E1A0002, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

TEST(UpdaterFramework, ReadFvRawFileTakesTheFirstVolumeThatHasTheFile) {
  Rig rig([](BoardConfig& c) {
    FirmwareVolumeConfig first, second;
    first.files = {{kFileA, {}, {1, 2}}};
    second.files = {{kFileA, {}, {9, 9, 9}}, {kFileB, {}, {7, 7, 7, 7}}};
    c.firmwareVolumes = {first, second};
  });
  VOID* buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(rig.probe()->ReadFvRawFile(&kFileA, &buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(rig.probe()->ReadFvRawFile(&kFileB, &buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(static_cast<UINT8*>(buffer)[3], 7);
  const EFI_GUID none = {0x5E1A0003, 0, 0, {0}};
  EXPECT_EQ(rig.probe()->ReadFvRawFile(&none, &buffer, &size), EFI_NOT_FOUND);

  Rig empty;  // no volume at all: the handle lookup's error
  EXPECT_EQ(empty.probe()->ReadFvRawFile(&kFileA, &buffer, &size), EFI_NOT_FOUND);
}

TEST(UpdaterFramework, ProgressTextWithAndWithoutPrefixAndWithNoProtocol) {
  Rig rig;
  rig.probe()->ShowProgressText("AtmelTouchFW Updating...");
  rig.probe()->ShowProgressTextKind(UPDATER_TEXT_KIND_EC1, "TBL-EC52K-0031");
  rig.probe()->ShowProgressTextKind(UPDATER_TEXT_KIND_WINKEY, "KP630X-ECFG_0102.ROM");
  rig.probe()->ShowProgressTextKind(2, "plain");
  auto lines = rig.board().ProgressText()->Lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"AtmelTouchFW Updating...", "EC1 version : TBL-EC52K-0031",
                                             "WINKey version : KP630X-ECFG_0102.ROM", "plain"}));

  // Without the protocol nothing is shown and nothing fails.
  auto* bs = rig.platform().BootServices();
  EFI_GUID guid = PROGRESS_TEXT_PROTOCOL_GUID;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles), EFI_SUCCESS);
  void* interface = nullptr;
  bs->HandleProtocol(handles[0], &guid, &interface);
  ASSERT_EQ(bs->UninstallProtocolInterface(handles[0], &guid, interface), EFI_SUCCESS);
  rig.probe()->ShowProgressText("unseen");
  EXPECT_EQ(rig.board().ProgressText()->Lines().size(), 4u);
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

// The values of the two setup bytes, and how many SetVariable calls the
// framework made.
struct SetupState {
  std::uint8_t engine80 = 0, setup37 = 0, setup39 = 0;
  std::size_t writes = 0;
};
SetupState ReadSetup(Rig& rig) {
  SetupState s;
  auto* rt = rig.platform().RuntimeServicesTable();
  std::vector<std::uint8_t> data(256);
  UINTN size = data.size();
  EFI_GUID engine = SETUP_ENGINE_VARIABLE_GUID, setup = SETUP_VARIABLE_GUID;
  UINT32 attributes = 0;
  if (rt->GetVariable(const_cast<CHAR16*>(SETUP_ENGINE_VARIABLE_NAME), &engine, &attributes, &size, data.data()) == EFI_SUCCESS) {
    s.engine80 = data[SETUP_ENGINE_UPDATE_FLAG];
  }
  size = data.size();
  if (rt->GetVariable(const_cast<CHAR16*>(SETUP_VARIABLE_NAME), &setup, &attributes, &size, data.data()) == EFI_SUCCESS) {
    s.setup37 = data[SETUP_UPDATE_FLAG];
    s.setup39 = data[SETUP_UPDATE_FLAG_CLEARED];
  }
  for (const auto* e : rig.board().Tracer().Find("variable", "set")) s.writes += e->S("who") == "UpdaterProbe";
  return s;
}

TEST(UpdaterFramework, TheSetupGateWritesOnlyTheBytesThatDiffer) {
  Rig rig([](BoardConfig& c) { c.dxeImages = {"SpiNvStore", "UpdaterProbe"}; });
  // The stock board's bytes are 0: the value the updaters pass changes nothing.
  rig.probe()->SetSetupUpdateFlags(0);
  auto s = ReadSetup(rig);
  EXPECT_EQ(s.writes, 0u);
  rig.probe()->SetSetupUpdateFlags(1);
  s = ReadSetup(rig);
  EXPECT_EQ(s.writes, 2u);
  EXPECT_EQ(s.engine80, 1);
  EXPECT_EQ(s.setup37, 1);
  EXPECT_EQ(s.setup39, 0);
  rig.probe()->SetSetupUpdateFlags(1);
  EXPECT_EQ(ReadSetup(rig).writes, 2u);
  rig.probe()->SetSetupUpdateFlags(0);
  s = ReadSetup(rig);
  EXPECT_EQ(s.writes, 4u);
  EXPECT_EQ(s.engine80, 0);
  EXPECT_EQ(s.setup37, 0);
}

TEST(UpdaterFramework, ThePanelIdentityPins) {
  struct Case {
    bool pin76, pin77;
    PanelId id;
  };
  for (const auto& c : {Case{false, false, PANEL_WINTEK}, Case{true, true, PANEL_CANDO}, Case{false, true, PANEL_UNKNOWN},
                        Case{true, false, PANEL_UNKNOWN}}) {
    SCOPED_TRACE(std::to_string(c.pin76) + "/" + std::to_string(c.pin77));
    static Case current;
    current = c;
    Rig rig([](BoardConfig& config) {
      config.devices.Get<GpioSettings>("gpio").SetPanelPins(current.pin76, current.pin77);
    });
    EXPECT_EQ(rig.probe()->ReadPanelId(), c.id);
  }
}

TEST(UpdaterFramework, ResetRequestsEndTheBootInTheReset) {
  struct Case {
    UINT8 code;
    const char* type;
  };
  for (const auto& c : {Case{IPC_CMD_COLD_RESET, "cold"}, Case{IPC_CMD_GLOBAL_RESET, "global"}, Case{0x42, "warm"}}) {
    SCOPED_TRACE(c.type);
    Rig rig;
    try {
      rig.probe()->RequestColdReset(c.code);
      ADD_FAILURE() << "returned";
    } catch (const BootEnded& end) {
      EXPECT_EQ(end.kind, EndKind::Reset);
      EXPECT_EQ(end.resetType, c.type);
      EXPECT_EQ(end.requester, "UpdaterProbe");
    }
  }
}

// A mailbox that another command keeps busy: the bare reset request is not
// written into it (it would be lost, and the wait behind it would never end);
// the caller is told, and its boot goes on.
TEST(UpdaterFramework, AResetRequestIntoAMailboxThatStaysBusyIsNotWrittenAndReturnsTimeout) {
  Rig rig([](BoardConfig& config) {
    config.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.busy"}, {"command", 0xDA}, {"forever", true}}));
  });
  rig.board().Controller().RegisterCommand(0xDA, [](const MailboxRequest&) { return MailboxReply{}; });
  rig.platform().Bus().Write("test", IPC_MAILBOX_BASE, 4, 0xDA);
  EXPECT_EQ(rig.probe()->RequestColdReset(IPC_CMD_COLD_RESET), EFI_TIMEOUT);
  EXPECT_TRUE(rig.board().Tracer().Find("mailbox", "protocol-violation").empty());
  rig.platform().Debug().Flush();
  EXPECT_NE(rig.platform().Debug().TextOf("UpdaterProbe").find("no reset 0xF1 was requested"), std::string::npos);
}

bool gStarted = false;
VOID EFIAPI Started(EFI_EVENT, VOID*) { gStarted = true; }

TEST(UpdaterFramework, TheStartNotificationRunsWhenBdsInstallsUpdateStartAndTheGlobalsStay) {
  Rig rig;
  auto* globals = rig.probe()->Globals;
  EXPECT_EQ(globals->SystemTable, rig.platform().SystemTable());
  EXPECT_EQ(globals->BootServices, rig.platform().BootServices());
  EXPECT_NE(globals->ImageHandle, nullptr);
  gStarted = false;
  ASSERT_EQ(rig.probe()->RegisterUpdateStart(Started), EFI_SUCCESS);
  EXPECT_FALSE(gStarted);
  rig.board().RunBds();
  EXPECT_TRUE(gStarted);
}

TEST(UpdaterUtilities, HexParsingSaturatesAndPrintingKnowsItsDirectives) {
  Rig rig;
  auto* p = rig.probe();
  struct Hex {
    const char* text;
    UINT32 value;
  };
  for (const auto& h : {Hex{"1A", 0x1A}, Hex{"  \tff", 0xFF}, Hex{"+7fG", 0x7F}, Hex{"-1", 0xFFFFFFFF}, Hex{"-10", 0xFFFFFFF0},
                        Hex{"FFFFFFFF", 0xFFFFFFFF}, Hex{"100000000", 0xFFFFFFFF}, Hex{"-123456789", 0xFFFFFFFF},
                        Hex{"0x10", 0}, Hex{"", 0}, Hex{"z", 0}, Hex{"00000000012", 0x12}}) {
    EXPECT_EQ(p->UpdaterParseHex(h.text), h.value) << '"' << h.text << '"';
  }
  char text[] = "mXt1664s_App_v1-10-ab.enc";
  EXPECT_EQ(p->UpdaterStrLen(text), 25u);
  EXPECT_STREQ(p->UpdaterAsciiUpper(text), "MXT1664S_APP_V1-10-AB.ENC");

  char out[64];
  struct Print {
    std::string expect;
    UINTN length;
  };
  EXPECT_EQ(p->UpdaterSPrint(out, sizeof out, "mXT1664S_APP_V%x-%x-%02x.enc", 1u, 0x10u, 0xABu), 25u);
  EXPECT_STREQ(p->UpdaterAsciiUpper(out), "MXT1664S_APP_V1-10-AB.ENC");
  p->UpdaterSPrint(out, sizeof out, "KP630X-ECFG_%04x.ROM", 0x102u);
  EXPECT_STREQ(out, "KP630X-ECFG_0102.ROM");
  p->UpdaterSPrint(out, sizeof out, "%s updating...", "TBL-EC52K-0032");
  EXPECT_STREQ(out, "TBL-EC52K-0032 updating...");
  p->UpdaterSPrint(out, sizeof out, "%X|%x|%02x|%04x|%%|%d|%", 0xABCDEFu, 0xABCDEFu, 0x5u, 0x12345u);
  EXPECT_STREQ(out, "ABCDEF|abcdef|05|12345|%|%d|%");
  // Cut off, never past the buffer, always terminated.
  char small[6];
  std::memset(small, 'Z', sizeof small);
  EXPECT_EQ(p->UpdaterSPrint(small, 5, "%s", "abcdefgh"), 4u);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(small[5], 'Z');

  auto* zero = static_cast<UINT8*>(p->UpdaterAllocateZeroPool(64));
  ASSERT_NE(zero, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zero[i], 0);
}

}  // namespace
}  // namespace vboard
