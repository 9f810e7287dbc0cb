// Destinations, writing lines, copying text out, catalog and status
// messages and substitution strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "../hs/hstest.h"
#include "vvtest.h"
#include "yp.h"

namespace ypmsg_test {

using DestinationTest = ProcessBlock;

// A positive number switches the destination, a negative one also pushes the current line, and 0
// pops. The value 100 only asks for the current destination.
TEST_F(DestinationTest, StackKeepsTenEntries) {
  YPGCBSTR* y = xpgcb();
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(xpdest(100), YP_DLOG);
  xpdest(YP_DMSG);
  // Even steps push and go to the log line, odd ones to the message line. Step 10, the eleventh
  // push, is therefore made from the message line, and lssp stands at 9 instead of growing
  // further.
  for (int i = 0; i < 11; ++i) xpdest(i % 2 ? -YP_DMSG : -YP_DLOG);
  // The last push (to the log line) was made from the message line.
  EXPECT_EQ(y->lssp, 9);
  EXPECT_EQ(y->slinestr[9], &y->mlinestr);
  EXPECT_EQ(xpdest(100), YP_DLOG);
  xpdest(0);
  EXPECT_EQ(xpdest(100), YP_DMSG);
  EXPECT_EQ(y->lssp, 8);
  while (y->lssp > 0) xpdest(0);
  // One pop more than there are entries: lssp must stay at 0 and not become negative.
  xpdest(0);
  EXPECT_EQ(y->lssp, 0);
  EXPECT_EQ(xpdest(100), YP_DLOG);
  EXPECT_EQ(xppdest(YP_DPRINT), &y->plinestr);
  EXPECT_EQ(xppdest(YP_DUSER), y->clinestr);
  // A number that is no destination answers null, so a caller has to check before using the line.
  EXPECT_EQ(xppdest(5), nullptr);
}

// ulinestr holds the address of a caller's variable, and xpdest stores the current line there on a
// push as well as on a pop.
TEST_F(DestinationTest, CallersSlotFollowsTheCurrentLine) {
  YPGCBSTR* y = xpgcb();
  LINESTR* mine = nullptr;
  y->ulinestr = &mine;
  xpdest(-YP_DPRINT);
  EXPECT_EQ(mine, &y->plinestr);
  xpdest(0);
  EXPECT_EQ(mine, &y->llinestr);
  // The slot points to a local variable of this test, so it is cleared before that variable goes
  // out of scope.
  y->ulinestr = nullptr;
}

TEST_F(DestinationTest, LogLineToTheHookOrStandardOutput) {
  {
    // The inner block ends the hook's life before standard output is captured; otherwise the
    // second line would still go to the hook.
    HookLines hook;
    xps("abc");
    xpout();
    ASSERT_EQ(hook.lines.size(), 1u);
    EXPECT_EQ(hook.lines[0].first, 1);
    // The text begins with its carriage-control byte, a blank for normal spacing. Texts() strips
    // that byte, while lines keeps it.
    EXPECT_EQ(hook.lines[0].second, " abc");
  }
  testkit::CaptureStdout cap;
  xps("abc");
  xpout();
  // On standard output the control byte is kept as well, and a newline is added.
  EXPECT_EQ(cap.Finish(), " abc\n");
}

// A plus sign asks for overprinting, a blank for the next line. A skip of 0, given by %0k or by
// xpskipx, puts the plus on the line that is written next.
TEST_F(DestinationTest, CarriageControl) {
  HookLines hook;
  xpsout("%0kover");
  xpsout("plain");
  xps("a");
  xpskipx(0);  // writes the line; the next one overprints
  xpsout("b");
  EXPECT_EQ(hook.lines, (std::vector<std::pair<long, std::string>>{
                            {1, "+over"}, {1, " plain"}, {1, " a"}, {1, "+b"}}));
}

TEST_F(DestinationTest, PrintLineIsPaged) {
  YPGCBSTR* y = xpgcb();
  HookLines hook;
  // The negative number pushes the log line, which the xpdest(0) further down restores.
  xpdest(-YP_DPRINT);
  xpage();
  LINESTR* prn = xppprn();
  EXPECT_EQ(prn->left, 60);
  xpsout("first");
  xpsout("second");
  xpsout("%2kspaced");
  EXPECT_EQ(y->pagenum, 1);
  // The first two lines use one row each and the double-spaced one uses two, so 60 - 4 = 56 are
  // left.
  EXPECT_EQ(prn->left, 56);
  // With a delimiter set, a new page is shown by a blank line, a rule and another blank line
  // instead of the control byte 1. The page numbers still advance.
  y->formdlim = '=';
  xpage();
  xpsout("next");
  xpdest(0);
  const std::string rule = " " + std::string(256, '=');
  // The number stored with a print line is 100, which is also the ASCII value of 'd', so the text
  // lines and the rule lines carry the same number. The log line's entries carry 1.
  EXPECT_EQ(hook.lines, (std::vector<std::pair<long, std::string>>{{'d', "1first"},
                                                                   {'d', " second"},
                                                                   {'d', "0spaced"},
                                                                   {100, " "},
                                                                   {100, rule},
                                                                   {100, " "},
                                                                   {'d', " next"}}));
  EXPECT_EQ(y->pagenum, 2);
  EXPECT_EQ(prn->pagenum, 2);
}

TEST_F(DestinationTest, HookIsPerThreadBlockAndCanBePutBack) {
  xppmfp_t fp = nullptr;
  void* data = nullptr;
  xpgetpm(&fp, &data);
  EXPECT_EQ(fp, nullptr);
  {
    HookLines outer;
    {
      // The inner hook replaces the outer one while it lives and puts it back when destroyed.
      // Ending the outer one then leaves neither function nor data behind.
      HookLines inner;
      xpslog("one");
      EXPECT_EQ(inner.Texts(), (std::vector<std::string>{"one"}));
    }
    xpslog("two");
    EXPECT_EQ(outer.Texts(), (std::vector<std::string>{"two"}));
  }
  xpgetpm(&fp, &data);
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(data, nullptr);
}

// xpslog writes to the log line although the message line is current. It must leave both the
// current destination and the unfinished text on the message line as they were.
TEST_F(DestinationTest, SlogWritesTheLogLineWhateverIsCurrent) {
  HookLines hook;
  xpdest(YP_DMSG);
  xps("kept");
  xpslog("logged %d", 5);
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"logged 5"}));
  EXPECT_EQ(xpdest(100), YP_DMSG);
  // out[0] is the carriage-control byte, so the text starts at out + 1.
  EXPECT_EQ(std::string(xppmsg()->out + 1, 4), "kept");
  xpdest(YP_DLOG);
}

TEST_F(DestinationTest, SuppressedNoteIsNotWritten) {
  YPGCBSTR* y = xpgcb();
  HookLines hook;
  // With notes off, both note forms, with the prefix and with blanks in its place, suppress their
  // whole line.
  y->notes = 0;
  xpsout("%3zquiet note");
  xpsout("%-3zquiet too");
  y->notes = 1;
  xpsout("%3zloud note");
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"RYXO_NOTE: loud note"}));
  // The suppression mark must not stay on the line, or later lines would be lost too.
  EXPECT_EQ(xpplog()->future1, 0);
}

TEST_F(DestinationTest, StringFormattingCopiesOutAndKeepsTheCurrentLine) {
  HookLines hook;
  // Unfinished text on the log line. Formatting into a buffer goes through the message line, so
  // this must survive until the xpout below.
  xps("pending");
  char buf[40];
  // The filler shows where the copy ends: after ten bytes buf[10] is still '#', so no NUL is
  // added. The result is the number of bytes copied, at most the size given.
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(xpsstr(buf, 10, "%1z%d", 7), 10);
  EXPECT_EQ(std::string(buf, 11), "RYXO_ERROR#");
  EXPECT_EQ(xpsstr(buf, (int)sizeof buf, "%1z%d", 7), 13);
  EXPECT_EQ(std::string(buf, 13), "RYXO_ERROR: 7");
  // An explicit new line drops what came before it.
  EXPECT_EQ(xpsstr(buf, (int)sizeof buf, "abc%ndef"), 3);
  EXPECT_EQ(std::string(buf, 3), "def");
  // The message line is left empty and without an indent, although %1z had set one.
  EXPECT_EQ(xppmsg()->colnum, 0);
  EXPECT_EQ(xppmsg()->cindent, 0);
  xpout();
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"pending"}));
}

TEST_F(DestinationTest, LongStringComesOutWhole) {
  std::string text;
  // 40 words of nine characters make 360, and 359 without the last blank. That is more than one
  // line, so the text is wrapped inside and must be joined again for the caller.
  for (int i = 0; i < 40; ++i) text += "token" + std::to_string(i % 10) + "xy ";  // 40 x 9
  text.pop_back();
  std::string buf(1000, '#');
  int n = xpsstr(buf.data(), (int)buf.size(), "%s", text.c_str());
  EXPECT_EQ(buf.substr(0, (size_t)n), text);
  // A message's continuation lines lose their indent when joined.
  n = xpsstr(buf.data(), (int)buf.size(), "%2z%s", text.c_str());
  EXPECT_EQ(buf.substr(0, (size_t)n), "RYXO_WARNING: " + text);
  // A size smaller than the text cuts it there, and the result is the count copied, not the full
  // length.
  n = xpsstr(buf.data(), 100, "%s", text.c_str());
  EXPECT_EQ(n, 100);
  EXPECT_EQ(buf.substr(0, 100), text.substr(0, 100));
}

// A catalog of the test's own: group 3 (sqlmsg.m) and group 0 (ryxomsg.m).
class StatusTest : public ProcessBlock {
 protected:
  // The catalog files must be written and their directory swapped in before LoadCatalog reads
  // them. The process block is set up after that and taken down before the swap ends.
  void SetUp() override {
    dir_.Write("sqlmsg.m",
               "#12 Table %s not found.\n"
               "#13 Rows read: %@d.\n"
               "#14 Name %8b, owner %s.\n");
    dir_.Write("ryxomsg.m", "# 421 Member %8b is in use by %s.\n");
    swap_ = std::make_unique<CatalogSwap>(dir_.path());
    LoadCatalog();
    ProcessBlock::SetUp();
  }
  void TearDown() override {
    ProcessBlock::TearDown();
    swap_.reset();
  }
  // The status message of rc on the log line, as written.
  static std::string Status(hs_int32_t rc, int mode, char* type = nullptr) {
    HookLines hook;
    xpr(rc, mode);
    // The type is read between formatting and writing, because xpout sets it back to d.
    if (type) *type = xpplog()->type;
    xpout();
    return hook.Texts().size() == 1 ? hook.Texts()[0] : "<lines>";
  }

  // Declared before swap_, so that it is destroyed after it: the directory outlives the swap that
  // refers to it.
  testkit::TempDir dir_;
  std::unique_ptr<CatalogSwap> swap_;
};

// 0x8003000C splits into the top digit 8 for error, group 3 and number 0x000C = 12. A top digit of
// 0 is a warning and 2 a note. Adding 4 to it says that the stored string is itself the message,
// so C, 4 and 6 are its error, warning and note.
TEST_F(StatusTest, MessagesOfCodes) {
  static const int32_t seven = 7;
  struct Case {
    const char* what;
    hs_int32_t rc;
    // Mode 1 puts number and group into the prefix, as in "12-3". The group 0 message has no
    // prefix even in this mode.
    int mode;
    std::function<void()> subs;
    std::string text;
    char type;
  } cases[] = {
      {"error with its number", (hs_int32_t)0x8003000C, 1, [] { xrmksub(1, "T1", 3); },
       "RYXO_ERROR 12-3: Table T1 not found.", 'e'},
      {"error", (hs_int32_t)0x8003000C, 0, [] { xrmksub(1, "T1", 3); },
       "RYXO_ERROR: Table T1 not found.", 'e'},
      {"warning", (hs_int32_t)0x0003000C, 0, [] { xrmksub(1, "T1", 3); },
       "RYXO_WARNING: Table T1 not found.", 'w'},
      {"note with a stored number", (hs_int32_t)0x2003000D, 0,
       [] { xrmksub(1, (const char*)&seven, 4); }, "RYXO_NOTE: Rows read: 7.", 'n'},
      {"missing string", (hs_int32_t)0x8003000C, 0, [] {}, "RYXO_ERROR: Table  not found.", 'e'},
      {"missing number", (hs_int32_t)0x2003000D, 0, [] {}, "RYXO_NOTE: Rows read: 0.", 'n'},
      {"name and text", (hs_int32_t)0x8003000E, 0, [] { xrmksub(2, "WORKLIB ", 8, "bob", 4); },
       "RYXO_ERROR: Name WORKLIB, owner bob.", 'e'},
      {"group 0: block 2, number 21", (hs_int32_t)0x80000215, 1,
       [] { xrmksub(2, "LIB1    ", 8, "smith", 6); }, "Member LIB1 is in use by smith.", 'd'},
      {"text of the code stored: error", (hs_int32_t)0xC0010001, 0,
       [] { xrmksub(1, "Custom text", 12); }, "Custom text", 'e'},
      {"text of the code stored: warning", (hs_int32_t)0x40010001, 0,
       [] { xrmksub(1, "Custom text", 12); }, "Custom text", 'w'},
      {"text of the code stored: note", (hs_int32_t)0x60010001, 0,
       [] { xrmksub(1, "Custom text", 12); }, "Custom text", 'n'},
      {"text of the code not stored", (hs_int32_t)0xC0010001, 0, [] {}, "", 'd'},
  };
  for (const Case& c : cases) {
    // Clears the strings of the case before; otherwise the cases for missing strings would show
    // old ones.
    xrmksub(0);
    c.subs();
    char type = 0;
    EXPECT_EQ(Status(c.rc, c.mode, &type), c.text) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    YPGCBSTR* y = xpgcb();
    // The message's group, number and state must be back at their resting values after the write,
    // so that one status does not affect the next.
    EXPECT_EQ(y->grpno, -1) << c.what;
    EXPECT_EQ(y->msgid, 0) << c.what;
    EXPECT_EQ(y->internal, 0) << c.what;
  }
}

TEST_F(StatusTest, StatusTextIntoABuffer) {
  // The expected message has 31 characters. In a width of 40 it is followed by nine blanks, and
  // byte 40 keeps its filler, so no NUL is written. The result counts the message without the
  // padding.
  char buf[64];
  memset(buf, '#', sizeof buf);
  xrmksub(1, "T1", 3);
  const std::string text = "RYXO_ERROR: Table T1 not found.";
  EXPECT_EQ(xprstr(buf, (hs_int32_t)0x8003000C, 40), (int)text.size());
  EXPECT_EQ(std::string(buf, 40), text + std::string(40 - text.size(), ' '));
  EXPECT_EQ(buf[40], '#');
  // The strings are used up by the message.
  char* p;
  int l;
  // 0x10001 says that no string is left to fetch.
  EXPECT_EQ(xrgtsub(&p, &l), 0x10001);
  // A 9-byte message in 20 bytes.
  xrmksub(1, "Text: one", 10);
  EXPECT_EQ(xprstr(buf, (hs_int32_t)0xC0010001, 20), 9);
  EXPECT_EQ(std::string(buf, 20), "Text: one           ");
  EXPECT_EQ(xpdest(100), YP_DLOG);
}

// A status handed from the thread that met it to the one that reports it
// carries its strings: the reporter's own older strings do not show.
TEST_F(StatusTest, StringsTakenWithAStatusAreTheOnesItsMessageShows) {
  xrmksub(1, "DIMTAB", 7);
  XRSUBS* taken = xrtake();
  ASSERT_NE(taken, nullptr);
  // Makes the test able to fail: if xrgive did not replace the current strings, the message would
  // name STALE.
  xrmksub(1, "STALE", 6);  // the reporting thread's own, older strings
  xrgive(taken);
  char buf[64];
  const std::string text = "RYXO_ERROR: Table DIMTAB not found.";
  // The width equals the length of the message, so there is neither padding nor a NUL, and buf is
  // compared by length.
  ASSERT_EQ(xprstr(buf, (hs_int32_t)0x8003000C, (int)text.size()), (int)text.size());
  EXPECT_EQ(std::string(buf, text.size()), text);

  // Nothing stored: nothing taken, and giving nothing changes nothing.
  char* p;
  int l;
  EXPECT_EQ(xrgtsub(&p, &l), 0x10001);
  xrmksub(0);
  // An empty set is represented by null, and xrgive accepts that null and leaves the current
  // strings alone.
  EXPECT_EQ(xrtake(), nullptr);
  xrmksub(1, "KEPT", 4);
  xrgive(nullptr);
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_EQ(std::string(p, (size_t)l), "KEPT");

  // Held strings stay; the copy is freed all the same (ASan would see a leak).
  xrmksub(2, "first", 5, "a longer second string", 22);
  taken = xrtake();
  ASSERT_NE(taken, nullptr);
  xrmksub(1, "held", 4);
  // While held, the current set wins over the one given. xrgive still takes over the copy, so
  // taken must not be used or freed afterwards.
  xrholds(1);
  xrgive(taken);
  xrholds(0);
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_EQ(std::string(p, (size_t)l), "held");
  xrfree(nullptr);
}

TEST_F(StatusTest, StatusToTheLog) {
  HookLines hook;
  // The status goes to the log line behind this pending text and completes that line, although the
  // message line is current.
  xps("pending");
  xpdest(YP_DMSG);
  xrmksub(1, "T9", 3);
  xprlog((hs_int32_t)0x8003000C);
  // Status 0 writes nothing, which is why the hook ends with two lines and not three.
  xprelog(nullptr, 0, 0);
  xrmksub(1, "T8", 3);
  xprelog(nullptr, 0, (hs_int32_t)0x8003000C);
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"pendingRYXO_ERROR: Table T9 not found.",
                                                    "RYXO_ERROR 12-3: Table T8 not found."}));
  EXPECT_EQ(xpdest(100), YP_DMSG);
  EXPECT_EQ(xpplog()->type, 'd');
  EXPECT_EQ(xpplog()->cindent, 0);
  EXPECT_EQ(xpgcb()->msgid, 0);
  EXPECT_EQ(xpgcb()->xpqon, 0);
  xpdest(YP_DLOG);
}

TEST_F(StatusTest, CatalogMessages) {
  HookLines hook;
  char buf[80];
  EXPECT_EQ(xpm(3, 99), -1);
  EXPECT_EQ(xpplog()->colnum, 0);
  EXPECT_EQ(xpmstr(buf, (int)sizeof buf, 3, 99), 0);
  // The result is the length of the text; 19 bytes are compared because xpmstr's result, not a
  // NUL, marks the end here.
  EXPECT_EQ(xpmstr(buf, (int)sizeof buf, 3, 12, "T2"), 19);
  EXPECT_EQ(std::string(buf, 19), "Table T2 not found.");
  EXPECT_EQ(xpmlog(3, 99), -1);
  EXPECT_EQ(xpmlog(3, 12, "T3"), 0);
  EXPECT_EQ(xpmout(3, 12, "T4"), 0);
  EXPECT_EQ(xpmelog(nullptr, 0, 3, 12, "T5"), 0);
  // Of the three requests for the absent message 99, just one leaves a line in the hook; the
  // buffer form answers 0.
  EXPECT_EQ(hook.Texts(),
            (std::vector<std::string>{"***BAD MESSAGE NUMBER***", "Table T3 not found.",
                                      "Table T4 not found.", "Table T5 not found."}));
}

using SubstitutionTest = ProcessBlock;

// An entry is a 4-byte length, the bytes and a NUL, rounded up to a multiple of 4. The second
// therefore starts at 12 with its bytes at 16, and the third starts at 24 with its bytes at 28.
TEST_F(SubstitutionTest, EntriesCarryALengthTheBytesAndANul) {
  VRGCB* vr = &xpgcb()->vrgcb;
  EXPECT_EQ(memcmp(vr->tag, "VRGB", 4), 0);
  ASSERT_EQ(xrmksub(3, "abcde", 5, "wxyz", 4, "12345678", 8), 0);
  // 4 + 5 + NUL -> 12, 4 + 4 + NUL -> 12, 4 + 8 + NUL -> 16.
  EXPECT_EQ(vr->msgend - vr->msg, 12 + 12 + 16);
  EXPECT_GE(vr->buflen, 40);
  int32_t len;
  memcpy(&len, vr->msg + 12, 4);
  EXPECT_EQ(len, 4);
  EXPECT_STREQ(vr->msg + 16, "wxyz");
  EXPECT_STREQ(vr->msg + 28, "12345678");

  const char* want[] = {"abcde", "wxyz", "12345678"};
  for (const char* w : want) {
    char* p = nullptr;
    int l = -1;
    ASSERT_EQ(xrgtsub(&p, &l), 0);
    EXPECT_EQ(std::string(p, (size_t)l), w);
    EXPECT_EQ(p[l], '\0');
  }
  char* p;
  int l;
  EXPECT_EQ(xrgtsub(&p, &l), 0x10001);
  // Asking again after the end gives the same answer; reading does not start over.
  EXPECT_EQ(xrgtsub(&p, &l), 0x10001);
}

TEST_F(SubstitutionTest, HoldKeepsTheSet) {
  ASSERT_EQ(xrmksub(1, "old", 3), 0);
  EXPECT_EQ(xrholds(1), 0);
  // A set refused because of the hold still returns 0, so the result does not tell a caller
  // whether the strings were stored.
  EXPECT_EQ(xrmksub(1, "new", 3), 0);
  EXPECT_EQ(xrholds(7), 0);  // changes nothing
  char* p;
  int l;
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_EQ(std::string(p, (size_t)l), "old");
  EXPECT_EQ(xrholds(0), 0);
  EXPECT_EQ(xrmksub(1, "new", 3), 0);
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_EQ(std::string(p, (size_t)l), "new");
}

TEST_F(SubstitutionTest, StringsFromTheBufferItselfAndOddArguments) {
  ASSERT_EQ(xrmksub(2, "first", 5, "second", 6), 0);
  char* p1;
  char* p2;
  int l1, l2;
  // The fetched pointers lead into the string buffer itself. Storing them again in reverse order
  // works only if the sources are copied before the buffer is overwritten.
  ASSERT_EQ(xrgtsub(&p1, &l1), 0);
  ASSERT_EQ(xrgtsub(&p2, &l2), 0);
  // A null pointer gives an empty string whatever its length, and so does the negative length
  // further down. Both still count as entries and are fetched with length 0.
  ASSERT_EQ(xrmksub(3, p2, l2, p1, l1, nullptr, 5), 0);
  char* p;
  int l;
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_EQ(std::string(p, (size_t)l), "second");
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_EQ(std::string(p, (size_t)l), "first");
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(xrmksub(1, "x", -4), 0);
  ASSERT_EQ(xrgtsub(&p, &l), 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(xrmksub(0), 0);
  EXPECT_EQ(xrgtsub(&p, &l), 0x10001);
}

}  // namespace ypmsg_test
