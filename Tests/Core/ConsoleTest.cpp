// The console through the system table: text captured as UTF-8 and traced
// line by line, the text mode and cursor, and scripted keys that arrive at
// their virtual time for a polling loop or a wait on WaitForKey.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/Console.h"
#include "Core/Platform.h"
#include "Support/TestPlatform.h"

namespace vboard {
namespace {

// The tests drive the console through the protocol pointers in the system table and check three
// results: the captured text, the mode fields and the trace. The fixture installs the console
// first and then keeps its output and input protocols. Keys are scheduled on the console object
// with a virtual time and become readable only when the platform clock reaches it, which happens
// through polling, waiting or an explicit advance. W drops the const of a literal because the
// protocol functions take a plain CHAR16 pointer.
CHAR16* W(const char16_t* text) { return const_cast<CHAR16*>(text); }

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() {
    // Install has to come first: it fills in the system table's console fields, which are copied
    // into the fixture right after.
    tp->Con().Install(*tp.st());
    out = tp.st()->ConOut;
    in = tp.st()->ConIn;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (auto* e : tp->Tracer().Find("console", "line")) lines.push_back(e->S("text"));
    return lines;
  }

  test::TestPlatform tp;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = nullptr;
};

TEST_F(ConsoleTest, InstallPublishesTheDevicesInTheSystemTable) {
  auto* st = tp.st();
  ASSERT_NE(st->ConOut, nullptr);
  ASSERT_NE(st->ConIn, nullptr);
  EXPECT_EQ(st->StdErr, st->ConOut);
  EXPECT_NE(st->ConsoleInHandle, nullptr);
  EXPECT_NE(st->ConsoleOutHandle, nullptr);
  EXPECT_TRUE(tp->Memory().PhysicalOfPointer(st->ConOut).has_value());
  EXPECT_TRUE(tp->Memory().PhysicalOfPointer(st->ConOut->Mode).has_value());
  EXPECT_TRUE(tp->Memory().PhysicalOfPointer(st->ConIn).has_value());
  // The table's checksum covers the new fields.
  UINT32 stored = st->Hdr.CRC32, computed = 0;
  // The checksum is defined over a header whose CRC field is zero. Here the live table is changed,
  // so the stored value is put back before the comparison.
  st->Hdr.CRC32 = 0;
  ASSERT_EQ(tp.bs()->CalculateCrc32(st, st->Hdr.HeaderSize, &computed), EFI_SUCCESS);
  st->Hdr.CRC32 = stored;
  EXPECT_EQ(computed, stored);
  EFI_GUID textIn = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
  void* found = nullptr;
  ASSERT_EQ(tp.bs()->LocateProtocol(&textIn, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, st->ConIn);
}

TEST_F(ConsoleTest, TextIsKeptAsUtf8AndTracedLineByLine) {
  EXPECT_EQ(out->OutputString(out, W(u"\nPress <VOL_UP> to clear\r\n")), EFI_SUCCESS);
  EXPECT_EQ(out->OutputString(out, W(u"Grüße, 5 €")), EFI_SUCCESS);
  EXPECT_EQ(out->OutputString(out, W(u" gesendet\nabx\b\bc\n")), EFI_SUCCESS);
  EXPECT_EQ(out->OutputString(out, W(u"pending")), EFI_SUCCESS);
  EXPECT_EQ(tp->Con().Text(), "\nPress <VOL_UP> to clear\r\nGrüße, 5 € gesendet\nabx\b\bc\npending");
  // The first newline yields the empty line, and the carriage return is left out. Text from two
  // calls joins into one line until its newline comes. In the last line the two backspaces take
  // away x and b, so c makes "ac", while Text keeps the raw characters. "pending" has no newline
  // yet and is missing here.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"", "Press <VOL_UP> to clear", "Grüße, 5 € gesendet", "ac"}));
  tp->Con().Flush();
  EXPECT_EQ(Lines().back(), "pending");
  tp->Con().Flush();
  EXPECT_EQ(Lines().size(), 5u) << "nothing is left to flush twice";

  // Surrogates are not UCS-2: they cannot be shown.
  EXPECT_EQ(out->TestString(out, W(u"plain é")), EFI_SUCCESS);
  // This character lies above U+FFFF, so the UTF-16 literal holds it as two surrogates.
  EXPECT_EQ(out->TestString(out, W(u"x\U0001F600")), EFI_UNSUPPORTED);
  // The string is spelled out as an array because a literal cannot name a lone surrogate. The
  // newline completes the line so that it reaches the trace.
  const CHAR16 lone[] = {u'a', 0xD800, u'\n', 0};
  EXPECT_EQ(out->OutputString(out, const_cast<CHAR16*>(lone)), EFI_WARN_UNKNOWN_GLYPH);
  // The three bytes are U+FFFD in UTF-8. The surrogate is replaced and the rest is still printed,
  // which is why the status is a warning and not an error.
  EXPECT_EQ(Lines().back(), "a\xEF\xBF\xBD");
  EXPECT_EQ(out->OutputString(out, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ConsoleTest, OneTextModeWithABoundedCursor) {
  UINTN columns = 0, rows = 0;
  ASSERT_EQ(out->QueryMode(out, 0, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 80u);
  EXPECT_EQ(rows, 25u);
  EXPECT_EQ(out->QueryMode(out, 1, &columns, &rows), EFI_UNSUPPORTED);
  EXPECT_EQ(out->Mode->MaxMode, 1);
  EXPECT_EQ(out->SetMode(out, 0), EFI_SUCCESS);
  EXPECT_EQ(out->SetMode(out, 1), EFI_UNSUPPORTED);

  struct Position {
    UINTN column, row;
    EFI_STATUS status;
  };
  // Positions count from zero, so 80 columns and 25 rows end at 79 and 24. The two refused
  // positions come last, to show below that they leave the cursor where it was.
  for (Position p : {Position{0, 0, EFI_SUCCESS}, Position{79, 24, EFI_SUCCESS}, Position{80, 0, EFI_UNSUPPORTED},
                     Position{0, 25, EFI_UNSUPPORTED}}) {
    EXPECT_EQ(out->SetCursorPosition(out, p.column, p.row), p.status) << p.column << "," << p.row;
  }
  EXPECT_EQ(out->Mode->CursorColumn, 79);
  EXPECT_EQ(out->Mode->CursorRow, 24);

  // Printing moves the cursor: wrap at the last column, scroll at the last row.
  ASSERT_EQ(out->OutputString(out, W(u"ab")), EFI_SUCCESS);
  // The cursor starts at column 79 of row 24. The "a" fills the last column, the wrap scrolls and
  // keeps row 24, and "b" moves the cursor from column 0 to 1.
  EXPECT_EQ(out->Mode->CursorColumn, 1);
  EXPECT_EQ(out->Mode->CursorRow, 24);
  ASSERT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 0);
  ASSERT_EQ(out->OutputString(out, W(u"one\r\ntwo")), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 3);
  EXPECT_EQ(out->Mode->CursorRow, 1);

  EXPECT_EQ(out->SetAttribute(out, 0x1F), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Attribute, 0x1F);
  // An attribute uses seven bits: 0x1F fits, 0x80 needs the eighth.
  EXPECT_EQ(out->SetAttribute(out, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorVisible, FALSE);
  // Reset runs after the attribute, the cursor's visibility and its row have all been changed, so
  // the checks below can tell restored defaults from untouched ones.
  EXPECT_EQ(out->Reset(out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Attribute, 0x07);
  EXPECT_EQ(out->Mode->CursorVisible, TRUE);
  EXPECT_EQ(out->Mode->CursorRow, 0);
}

TEST_F(ConsoleTest, PollingLoopReadsEachKeyAtItsTime) {
  // The fields are the time in microseconds, the scan code and the character. Keys with equal
  // times are read in the order they were scheduled.
  tp->Con().ScheduleKey({5'000, 0, u'y'});
  tp->Con().ScheduleKey({5'000, 0x17, 0});  // Esc, at the same time
  tp->Con().ScheduleKey({12'345, 0, u'\r'});
  EXPECT_EQ(tp->Con().PendingKeys(), 3u);
  struct Read {
    std::uint64_t atUs;
    UINT16 scan;
    CHAR16 ch;
  };
  std::vector<Read> reads;
  unsigned polls = 0;
  // The limit on polls ends the loop if a key never arrives, and the size check below then fails.
  while (reads.size() < 3 && polls < 100'000) {
    EFI_INPUT_KEY key{};
    EFI_STATUS status = in->ReadKeyStroke(in, &key);
    ++polls;
    if (status == EFI_SUCCESS) {
      reads.push_back({tp->Time().NowUs(), key.ScanCode, key.UnicodeChar});
    } else {
      ASSERT_EQ(status, EFI_NOT_READY);
    }
  }
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].atUs, 5'000u);
  EXPECT_EQ(reads[0].ch, u'y');
  EXPECT_EQ(reads[1].atUs, 5'000u);
  EXPECT_EQ(reads[1].scan, 0x17);
  // 12,345 is no multiple of a millisecond, so an empty poll must not carry the clock past the
  // arrival of the next key.
  EXPECT_EQ(reads[2].atUs, 12'345u);
  EXPECT_EQ(reads[2].ch, u'\r');
  EXPECT_EQ(tp->Con().PendingKeys(), 0u);
  EXPECT_EQ(tp->Tracer().Count("console", "key"), 3u);
  EXPECT_EQ(tp->Tracer().Count("console", "read"), 3u);
  // Reaching 12.345 ms takes about 13 empty polls, and the three reads bring that to about 16.
  EXPECT_LT(polls, 30u) << "each empty poll lets about a millisecond pass";
}

TEST_F(ConsoleTest, WaitForKeyIdlesToTheKey) {
  tp->Con().ScheduleKey({2'000'000, 0, u'q'});
  // 99 is no valid index here, so the zero checked below must have been written by the wait.
  UINTN index = 99;
  ASSERT_EQ(tp.bs()->WaitForEvent(1, &in->WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(tp->Time().NowUs(), 2'000'000u);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'q');
  // The only key has been read, so the event must no longer report one.
  EXPECT_EQ(tp.bs()->CheckEvent(in->WaitForKey), EFI_NOT_READY);
}

TEST_F(ConsoleTest, ResetDiscardsArrivedKeysButNotLaterOnes) {
  tp->Con().ScheduleKey({1'000, 0, u'a'});
  tp->Con().ScheduleKey({50'000, 0, u'b'});
  // Advance counts in nanoseconds: this is 2 ms, past the key at 1 ms and well before the one at
  // 50 ms.
  tp->Time().Advance(2'000'000);  // 'a' arrives
  ASSERT_EQ(in->Reset(in, FALSE), EFI_SUCCESS);
  // A scheduled key counts as pending even before it arrives; the one left is 'b'.
  EXPECT_EQ(tp->Con().PendingKeys(), 1u);
  EFI_INPUT_KEY key{};
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  UINTN index = 0;
  ASSERT_EQ(tp.bs()->WaitForEvent(1, &in->WaitForKey, &index), EFI_SUCCESS);
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'b');
  EXPECT_EQ(tp->Time().NowUs(), 50'000u);
  EXPECT_EQ(in->ReadKeyStroke(in, nullptr), EFI_INVALID_PARAMETER);
}

// A polling loop waits for a person: a key scheduled after the livelock
// guard's window still arrives; with none scheduled the boot ends as waiting
// for input after the platform's input wait. WaitForEvent on WaitForKey with
// nothing that could signal it stays a hang.
TEST_F(ConsoleTest, WaitingForAKeyThatNeverComes) {
  struct Case {
    const char* what;
    bool poll;
    EndKind kind;
  };
  for (Case c : {Case{"polling ReadKeyStroke", true, EndKind::WaitsForInput},
                 Case{"WaitForEvent on WaitForKey", false, EndKind::Hang}}) {
    SCOPED_TRACE(c.what);
    // Each case gets its own platform, since the expected outcome is that the boot on it ends with
    // an exception.
    test::TestPlatform fresh;
    fresh->Con().Install(*fresh.st());
    auto* conIn = fresh.st()->ConIn;
    try {
      if (c.poll) {
        EFI_INPUT_KEY key{};
        // The bound only matters if the boot does not end: the loop then runs out and the failure
        // after it is recorded.
        for (unsigned i = 0; i < 1'000'000; ++i) ASSERT_EQ(conIn->ReadKeyStroke(conIn, &key), EFI_NOT_READY);
      } else {
        UINTN index = 0;
        fresh.bs()->WaitForEvent(1, &conIn->WaitForKey, &index);
      }
      ADD_FAILURE() << "the wait returned";
    } catch (const BootEnded& end) {
      EXPECT_EQ(end.kind, c.kind) << end.text;
      if (c.poll) {
        EXPECT_NE(end.text.find("ReadKeyStroke"), std::string::npos) << end.text;
        EXPECT_GE(fresh->Time().NowNs(), fresh->Config().inputWaitNs);
        // The 10 ms of slack allow for the clock moving in steps of about a millisecond per empty
        // poll.
        EXPECT_LT(fresh->Time().NowNs(), fresh->Config().inputWaitNs + 10'000'000);
      }
    }
  }
}

TEST_F(ConsoleTest, PollingWaitsPastTheLivelockWindowForAScheduledKey) {
  // The window is in nanoseconds and key times are in microseconds, hence the division. The key
  // arrives two seconds after the window has passed.
  const std::uint64_t atUs = tp->Config().livelockWindowNs / 1000 + 2'000'000;
  tp->Con().ScheduleKey({atUs, 0x0003, 0});
  auto* conIn = tp.st()->ConIn;
  EFI_INPUT_KEY key{};
  EFI_STATUS status = EFI_NOT_READY;
  try {
    // The body is empty because ReadKeyStroke itself lets the virtual time pass. The loop ends
    // when a key is read, on another status, or when the boot ends by exception.
    while ((status = conIn->ReadKeyStroke(conIn, &key)) == EFI_NOT_READY) {
    }
  } catch (const BootEnded& end) {
    FAIL() << "the boot ended: " << end.text;
  }
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, 0x0003);
  EXPECT_EQ(tp->Time().NowUs(), atUs);
}

}  // namespace
}  // namespace vboard
