// The security-engine check and the RPMB clear dialogue once all drivers
// are connected: each firmware-shadow error named on the console and a cold
// reset after 3 s; the clear request confirmed with volume up (message 0x91,
// its result reported) or rejected with volume down; a clear that could not
// be delivered followed by message 0x90 and a boot that goes on; and the
// bounded mailbox wait behind it.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>

#include <algorithm>
#include <cstdio>

#include "../Images/BoardAddonProbe/BoardAddonProbe.h"
#include "AddonRig.h"
#include "Core/FaultPlan.h"
#include "Core/IoBus.h"

namespace vboard {
namespace {

using test::AddonBoard;
using test::AddonRig;
using test::SetupStore;

// These are scan codes, the second value of a ScriptedKey. The key {0, 0x01, 0} further down
// carries neither of them, so the dialogue has to ignore it.
constexpr UINT16 kVolUp = 0x0003, kVolDown = 0x0002;
// The tests compare the whole console text, not a part of it, so spacing and line breaks must
// match what the driver prints.
const std::string kPrompt = "\nPress <VOL_UP> to clear RPMB and <VOL_DOWN> to reject the request and continue.\n";
const std::string kProgress = "Clearing RPMB is in progress...\n";

// A board whose setup asks for an RPMB clear at this boot.
BoardConfig ClearRequested() {
  // Setup byte 0x6F holds the request. RpmbData starts at 0, so the dialogue can appear only if
  // the driver's entry copies the 1 from the setup byte into the variable.
  SetupStore store;
  store.bytes[0x6F] = 1;
  store.rpmbData = std::vector<std::uint8_t>{0};
  return AddonBoard(store);
}

// Adds scripted keys and a view of the security messages to the rig. Call Press before
// AllDriversConnected, because the dialogue that reads the keys runs inside that call.
struct Rig : AddonRig {
  // The clock is read in the body, after the base constructor, so start is the time at which the
  // rig is ready and not the time of power-on.
  explicit Rig(BoardConfig c) : AddonRig(std::move(c)) { start = platform().Time().NowUs(); }
  // Keys pressed from 10 ms after the dispatch, one every 100 ms.
  std::uint64_t Press(std::vector<ScriptedKey> keys) {
    // With two keys the first is due at start + 10,000 us and the second at start + 110,000 us.
    // Whatever time the caller put into a key is overwritten here.
    std::uint64_t at = start + 10'000;
    for (auto& key : keys) {
      key.atUs = at;
      platform().Con().ScheduleKey(key);
      at += 100'000;
    }
    // Takes back the last step of the loop, so the result is the time of the last key: with two
    // keys, at has reached start + 210,000 and start + 110,000 is returned. It needs at least one
    // key, since an empty list would give a time before start.
    return at - 100'000;
  }
  std::string Console() { return platform().Con().Text(); }
  // Picks the commands with code 0xE8 out of the controller's record, in the order they were
  // issued, and returns the first write buffer word of each. The message code is the top byte of
  // that word, so a clear shows as 0x91000000.
  std::vector<std::uint32_t> SecurityWords() {
    std::vector<std::uint32_t> words;
    for (const auto& c : board().Controller().Commands()) {
      if (c.request.command == 0xE8) words.push_back(c.request.writeBuffer[0]);
    }
    return words;
  }
  std::uint64_t start;
};

// One firmware shadow status and the text expected for it, up to and including its error code
// line. The line about the 3 seconds is common to the rows and is added by the test.
struct ShadowCase {
  std::uint32_t status;
  std::string message;
};

class ShadowFailure : public ::testing::TestWithParam<ShadowCase> {};

// The clear request is set as well, to show that the engine check comes first: the console must
// hold the error without any prompt, and no message may reach the engine.
TEST_P(ShadowFailure, IsNamedOnTheConsoleAndResetsTheBoardAfterThreeSeconds) {
  BoardConfig c = ClearRequested();  // the pending request is never reached
  c.securityEngine.firmwareShadowStatus = GetParam().status;
  Rig rig(c);
  // Taken once the entry has run, so the time of the dispatch does not count towards the 3 seconds
  // measured below.
  auto before = rig.platform().Time().NowUs();
  auto end = rig.AllDriversConnected();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, EndKind::Reset);
  EXPECT_EQ(end->resetType, "cold");
  EXPECT_EQ(end->requester, "BoardAddonDxe");
  EXPECT_EQ(rig.Console(), GetParam().message + "Wait 3 Seconds to reset system\n");
  // The upper bound of 3.1 s leaves 100 ms for the work around the delay, so a second wait or a
  // wait for a key would fail the test.
  auto waited = rig.platform().Time().NowUs() - before;
  EXPECT_GE(waited, 3'000'000u);
  EXPECT_LT(waited, 3'100'000u);
  // The text before the number is 54 characters long and %X adds at most 8, so 96 bytes hold the
  // line without cutting it.
  char line[96];
  std::snprintf(line, sizeof line, "In BDS Value at RBUF for Firmware Shadow Complete = 0x%X", GetParam().status);
  auto lines = rig.DebugLinesOf("BoardAddonDxe");
  // Searches the records and not the plain text, because the level of the line is checked too: it
  // has to be logged as an error.
  auto it = std::find_if(lines.begin(), lines.end(), [&](const DebugLine& l) { return l.text == line; });
  ASSERT_NE(it, lines.end());
  EXPECT_EQ(it->level, kDebugError);
  EXPECT_TRUE(rig.SecurityWords().empty());
}

// 0x10000005 and 0xFFFFFFFF expect the same sentence and differ just in the number, while the six
// other codes have a sentence of their own. The long runs of spaces inside two of the texts are
// part of the expected output.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ShadowFailure,
    ::testing::Values(
        ShadowCase{0x10000001,
                   "Security Version mismatch detected.                         Make sure you are updating to a new "
                   "version of the System Firmware or contact your support representative.\nError Code = 0x10000001\n"},
        ShadowCase{0x10000010,
                   "Failed to access Secure storage on the platform. Contact your support representative.\nError Code = "
                   "0x10000010\n"},
        ShadowCase{0x10000011,
                   "Secure storage authentication failed.Contact your support representative.\nError Code = 0x10000011\n"},
        ShadowCase{0x10000012,
                   "Error accessing secure storage on the platform.Contact your support representative.\nError Code = "
                   "0x10000012\n"},
        ShadowCase{0x10000013,
                   "Integrity check on the secure storage failed.Contact your support representative. \nError Code = "
                   "0x10000013\n"},
        ShadowCase{0x10000014,
                   "Secure storage corruption detected and an automatic clear performed.                         Your "
                   "platform may enter recovery mode. Contact your support representative.\nError Code = 0x10000014\n"},
        ShadowCase{0x10000005,
                   "Security engine initialization failed. Contact your support representative.\nError Code = "
                   "0x10000005\n"},
        ShadowCase{0xFFFFFFFF,
                   "Security engine initialization failed. Contact your support representative.\nError Code = "
                   "0xFFFFFFFF\n"}),
    [](const auto& info) {
      // The eight digits are padded, as in Status0x10000001, which takes 16 characters and the
      // terminator. gtest accepts letters, digits and underscores in such a name and needs each
      // one to be unique.
      char name[24];
      std::snprintf(name, sizeof name, "Status0x%08X", info.param.status);
      return std::string(name);
    });

// An empty result from AllDriversConnected means the board did not reset. The FOTA log line then
// proves that the boot went past the dialogue and did not just stop quietly.
TEST(RpmbDialogue, NoErrorAndNoRequestShowsNothingAndTheCapsuleSearchFollows) {
  Rig rig(AddonBoard());
  EXPECT_FALSE(rig.AllDriversConnected());
  EXPECT_EQ(rig.Console(), "");
  EXPECT_TRUE(rig.SecurityWords().empty());
  auto log = rig.DebugOf("BoardAddonDxe");
  EXPECT_NE(std::find(log.begin(), log.end(), "[FotaOnReadyToBoot] FOTA()"), log.end());
}

// One run of the dialogue: the keys pressed, the result the engine gives to a clear, and what must
// follow. The times inside keys are placeholders, since Press sets them.
struct DialogueCase {
  const char* name;
  std::vector<ScriptedKey> keys;
  std::uint32_t result;   // of message 0x91
  std::string console;    // after the prompt
  // False for a rejected request, where the engine must not see any message at all.
  bool clearSent;
};

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, EndsInAColdResetOnlyAfterItsLastKey) {
  const auto& k = GetParam();
  BoardConfig c = ClearRequested();
  // Set for the rejected case too, where it has no effect because no clear is sent.
  c.securityEngine.rpmbClearResult = k.result;
  Rig rig(c);
  std::uint64_t lastKey = rig.Press(k.keys);
  auto end = rig.AllDriversConnected();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, EndKind::Reset);
  EXPECT_EQ(end->resetType, "cold");
  // Catches a reset that does not wait for its key. In NotAllowedWaitsForVolumeUp the four keys
  // fall at 10, 110, 210 and 310 ms, so a reset right after the clear, before the key at 310 ms,
  // would fail here.
  EXPECT_GE(rig.platform().Time().NowUs(), lastKey);
  EXPECT_EQ(rig.Console(), kPrompt + k.console);
  EXPECT_EQ(rig.SecurityWords(), k.clearSent ? std::vector<std::uint32_t>{0x91000000} : std::vector<std::uint32_t>{});
  // No key may be left over, so ignored keys must be read and dropped, and the volume up that ends
  // an error message must be consumed before the reset.
  EXPECT_EQ(rig.platform().Con().PendingKeys(), 0u);
}

// The result follows as unpadded hexadecimal and a space: 0x10000031 prints as "10000031 " and 0x7
// as "7 ".
const std::string kGeneral = "Error occurred during Clearing RPMB  ResultCode = 0x";
const std::string kPressUp = "Press VOL_UP to proceed...\n";

// A successful clear needs one volume up, while each failed one needs a second to leave the
// message. NotAllowedWaitsForVolumeUp puts volume down and Enter in between, and neither may end
// that wait. OtherResult has no sentence of its own, so the general line is followed directly by
// the request for the key.
INSTANTIATE_TEST_SUITE_P(
    Keys, Dialogue,
    ::testing::Values(
        DialogueCase{"VolumeUpClears", {{0, kVolUp, 0}}, 0, kProgress + "RPMB got cleared successfully.\n", true},
        DialogueCase{"OtherKeysAreIgnored",
                     {{0, 0, u'y'}, {0, 0x17, 0}, {0, 0x01, 0}, {0, kVolUp, 0}},
                     0,
                     kProgress + "RPMB got cleared successfully.\n",
                     true},
        DialogueCase{"VolumeDownRejects", {{0, kVolDown, 0}}, 0, "\n Request Rejected\n", false},
        DialogueCase{"NotAllowedWaitsForVolumeUp",
                     {{0, kVolUp, 0}, {0, kVolDown, 0}, {0, 0, u'\r'}, {0, kVolUp, 0}},
                     0x10000031,
                     kProgress + kGeneral + "10000031 \n" + "\n Operation not allowed for clearing RPMB.\n" + kPressUp,
                     true},
        DialogueCase{"UnexpectedError",
                     {{0, kVolUp, 0}, {0, kVolUp, 0}},
                     0x10000012,
                     kProgress + kGeneral + "10000012 \n" + "\n Unexpected Error during clearing RPMB\n" + kPressUp,
                     true},
        DialogueCase{"OtherResult", {{0, kVolUp, 0}, {0, kVolUp, 0}}, 0x7, kProgress + kGeneral + "7 \n" + kPressUp,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the mailbox itself fails, unlike the cases above where the engine answers with an error
// result. No result line is printed and no second key is awaited, so one volume up is enough.
TEST(RpmbDialogue, AClearThatCannotBeSentIsFollowedByMessage90AndTheBootGoesOn) {
  BoardConfig c = ClearRequested();
  // The command filter limits the fault to 0xE8, so other mailbox traffic during the boot is not
  // disturbed.
  c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.error"}, {"command", 0xE8}}));
  Rig rig(c);
  rig.Press({{0, kVolUp, 0}});
  EXPECT_FALSE(rig.AllDriversConnected());
  EXPECT_EQ(rig.Console(), kPrompt + kProgress);
  // Byte 3 becomes 0x90 over what the clear message left in the word.
  EXPECT_EQ(rig.SecurityWords(), (std::vector<std::uint32_t>{0x91000000, 0x90000000}));
  auto log = rig.DebugOf("BoardAddonDxe");
  auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  // Status 0x2 is the error bit of the mailbox. It becomes EFI_DEVICE_ERROR, which the next line
  // shows as 0x80000007.
  EXPECT_TRUE(has("IPC returned error. status= 0x2"));
  EXPECT_TRUE(has("Failed to send command. Status= 0x80000007"));
  EXPECT_TRUE(has("[FotaOnReadyToBoot] FOTA()"));
}

struct VariableCase {
  const char* name;
  // An empty optional leaves the variable deleted, which is different from a variable that exists
  // and holds 0.
  std::optional<std::vector<std::uint8_t>> rpmbData;  // what the variable holds when the action runs
  std::vector<std::uint8_t> after;
};

class RequestVariable : public ::testing::TestWithParam<VariableCase> {};

// Missing: created with 0. Of another size or value: no request. In each
// case no dialogue.
TEST_P(RequestVariable, OnlyAOneByteOneAsksTheUser) {
  const auto& k = GetParam();
  Rig rig(AddonBoard());
  auto& vars = rig.platform().Variables();
  // The entry has already stored RpmbData by now. Writing size 0 with no attributes deletes it, so
  // each case starts without the variable and can then create it with its own size.
  vars.SetVariable(u"RpmbData", &test::kGlobalVariableGuid, 0, 0, nullptr);
  if (k.rpmbData) {
    // Attributes 7 are non-volatile, boot service and runtime access, the same set the driver uses
    // when it creates the variable itself.
    ASSERT_EQ(vars.SetVariable(u"RpmbData", &test::kGlobalVariableGuid, 7, k.rpmbData->size(), k.rpmbData->data()),
              EFI_SUCCESS);
  }
  EXPECT_FALSE(rig.AllDriversConnected());
  EXPECT_EQ(rig.Console(), "");
  auto* v = rig.Find(u"RpmbData", test::kGlobalVariableGuid);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, k.after);
  EXPECT_EQ(v->attributes, 7u);
  auto log = rig.DebugOf("BoardAddonDxe");
  bool created = std::find(log.begin(), log.end(), "Create RPMB NV var first time Success") != log.end();
  // The creation line must appear exactly when the variable was missing, so a variable with an
  // unexpected size or value is neither replaced nor reported as new.
  EXPECT_EQ(created, !k.rpmbData);
}

// TwoBytes starts with a 1, so a check of the first byte alone would wrongly ask the user. Two has
// the right size but the wrong value. Both must come out of the boot unchanged.
INSTANTIATE_TEST_SUITE_P(Values, RequestVariable,
                         ::testing::Values(VariableCase{"Missing", std::nullopt, {0}},
                                           VariableCase{"TwoBytes", std::vector<std::uint8_t>{1, 1}, {1, 1}},
                                           VariableCase{"Two", std::vector<std::uint8_t>{2}, {2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bounded wait: 2,097,152 status reads at most.
struct WaitCase {
  const char* name;
  // The limit is 0x200000 reads. With 0x1FFFFF busy ones the last permitted read finds the mailbox
  // ready and the wait succeeds, while one more busy read makes it time out.
  std::uint64_t busyReads;  // busy status reads after the command completed
  bool error;
  EFI_STATUS status;
  const char* line;
};

class IpcWaitReady : public ::testing::TestWithParam<WaitCase> {};

// Calls the wait through the probe driver with a command already started, so that the injected
// busy reads alone decide how long it takes.
TEST_P(IpcWaitReady, GivesUpAfterItsLastReadAndReportsErrors) {
  const auto& k = GetParam();
  BoardConfig c = test::StockWith({"BoardAddonProbe"});
  c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.busy"}, {"reads", k.busyReads}}));
  if (k.error) c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.error"}}));
  test::BoardRig rig(c);
  // Gives 0xDA a handler with a default reply, which carries no error, so an error seen by the
  // wait comes from the injected fault.
  rig.board().Controller().RegisterCommand(0xDA, [](const MailboxRequest&) { return MailboxReply{}; });
  auto* probe = rig.Protocol<BOARD_ADDON_PROBE_PROTOCOL>(BOARD_ADDON_PROBE_PROTOCOL_GUID);
  ASSERT_NE(probe, nullptr);
  // A write to the first mailbox register starts the command.
  rig.platform().Bus().Write("test", IPC_MAILBOX_BASE, 4, 0xDA);
  // One virtual second lets the normal busy time run out first. Otherwise it would add to the
  // injected reads and blur the exact limit.
  rig.platform().Time().Advance(1'000'000);  // the command itself has completed
  EXPECT_EQ(probe->IpcWaitReady(), k.status);
  rig.platform().Debug().Flush();
  // A null line means that the wait must log nothing. The Flush before it brings out text still
  // held back.
  EXPECT_EQ(rig.platform().Debug().TextOf("BoardAddonProbe"), k.line ? std::string(k.line) + "\n" : std::string());
}

// The number in each line is the status as read: 0x1 is the busy bit and 0x2 the error bit.
INSTANTIATE_TEST_SUITE_P(
    Reads, IpcWaitReady,
    ::testing::Values(WaitCase{"ReadyOnTheLastRead", 0x1FFFFF, false, EFI_SUCCESS, nullptr},
                      WaitCase{"BusyOnEveryRead", 0x200000, false, EFI_TIMEOUT, "IPC is busy (we timed out). status= 0x1"},
                      WaitCase{"Error", 0, true, EFI_DEVICE_ERROR, "IPC returned error. status= 0x2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard
