// Transcoding of engine members: which opens get pipelines, values that
// shrink or grow, loss counting and refusal, the loss report at close, and
// writers on several threads.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <thread>

#include "xqtest.h"

namespace xqnls_test {

using xqtest::Col;
using xqtest::TableDef;

// Checks how character values change encoding between a stored table and its client. The encoding
// given at open decides whether the member gets an input pipeline for reads and, when opened for
// update, an output pipeline for writes. A value that no longer fits its column is either refused
// with an error or, with XQ_OF_COUNTLOSS, cut and counted in the member. Closing the member logs
// those counts, so tests of the report capture standard output around ryxoclose.
const int32_t kLatin1 = 29;
const int32_t kUtf8 = 20;

class XqNls : public xqtest::Env {};

// A table of one number and one 4-byte character column in `encoding`.
TableDef Chars(int32_t encoding) {
  TableDef s;
  s.cols = {{"N", DA_NSNUM, 8}, {"S", DA_NSCHAR, 4}};
  s.encoding = encoding;
  return s;
}

// The text starts after the 8-byte number and must be exactly four bytes: replace() would
// otherwise change the length of the 12-byte row.
std::string Row(int64_t n, const std::string& text) {
  std::string r = xqtest::Row(n, 4);
  r.replace(8, 4, text);
  return r;
}

// The character column of the first row read through a read block.
int32_t ReadFirst(XQ_FID* f, std::string* text) {
  std::vector<char> buf(64);
  void* rd = nullptr;
  int32_t rc = xqnewrd(f, (int32_t)buf.size(), buf.data(), &rd);
  if (rc != 0) return rc;
  int32_t n = 0;
  char* p = nullptr;
  // The read's code is returned even after a failure, once the block is freed. The text is set
  // only if a row came back, so a caller's string otherwise stays unchanged.
  rc = xqreadv(rd, &n, &p, nullptr);
  if (n > 0 && p) *text = std::string(p + 8, 4);
  xqfreeio(rd);
  return rc;
}

TEST_F(XqNls, NumericTablesGetNoPipelines) {
  TableDef s;
  // The encodings differ, but column C is marked as not to be transcoded and the other two are
  // numeric. That leaves no column to convert and so no pipeline.
  s.cols = {{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSCHAR, 4, DA_NSF_NOTRANSCODE}};
  s.encoding = kLatin1;
  Make("N1", s, {});
  XQ_FID* f = Update("N1", kUtf8);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->itph, nullptr);
  EXPECT_EQ(f->otph, nullptr);
  EXPECT_EQ(f->ntrans, 0);
  EXPECT_EQ(f->tpflags, XQ_TP_OWNENV);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqNls, PipelinesByOpenMode) {
  Make("N2", Chars(kLatin1), {Row(1, "abcd")});
  XQ_FID* r = Open("N2", kUtf8);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->itph, nullptr);
  EXPECT_EQ(r->otph, nullptr) << "a read-only open has no output pipeline";
  EXPECT_EQ(r->ntrans, 1);
  ASSERT_NE(r->tpnvar0, nullptr);
  // The list holds column numbers counted from 1, so the character column S appears as 2.
  EXPECT_EQ(r->tpnvar0[0], 2);
  EXPECT_EQ(r->datacei, (QKNLScei)kLatin1);
  EXPECT_EQ(r->clientcei, (QKNLScei)kUtf8);
  EXPECT_EQ(r->topts.flags & 1, 1u);
  XQ_FID* u = Update("N2", kUtf8);
  ASSERT_NE(u, nullptr);
  EXPECT_NE(u->itph, nullptr);
  EXPECT_NE(u->otph, nullptr);
  EXPECT_EQ(u->tpflags, XQ_TP_INPUT | XQ_TP_OUTPUT | XQ_TP_OWNENV);
  // Same encoding: nothing to do.
  XQ_FID* same = Open("N2", kLatin1);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->itph, nullptr);
  EXPECT_EQ(ryxoclose(same), 0);
  EXPECT_EQ(ryxoclose(u), 0);
  EXPECT_EQ(ryxoclose(r), 0);
}

TEST_F(XqNls, ValuesThatShrinkOrGrow) {
  struct Case {
    int32_t table, client;
    std::string stored, seen;
  };
  int i = 0;
  // The column stays four bytes wide in both encodings: a value that shrinks is filled up with
  // blanks, and ASCII text is the same bytes either way.
  for (const Case& c : {
           // Two 2-byte characters become two bytes, blank padded.
           Case{kUtf8, kLatin1, "\xc3\xa9\xc3\xa9", "\xe9\xe9  "},
           Case{kUtf8, kLatin1, "a\xc3\xa9z", "a\xe9z "},
           Case{kLatin1, kUtf8, "abcd", "abcd"},
       }) {
    std::string name = "S" + std::to_string(i++);
    Make(name, Chars(c.table), {Row(1, c.stored)});
    XQ_FID* f = Open(name, c.client);
    ASSERT_NE(f, nullptr);
    std::string seen;
    EXPECT_EQ(ReadFirst(f, &seen), 0) << name;
    EXPECT_EQ(seen, c.seen) << name;
    EXPECT_EQ(ryxoclose(f), 0);
  }
}

TEST_F(XqNls, CutValuesAreRefusedOrCounted) {
  // Each \xe9 takes two bytes in UTF-8. Row 1 needs 6 + 1 = 7 bytes and row 2 needs 8, so both
  // overflow the four-byte column; row 3 fits.
  Make("C1", Chars(kLatin1), {Row(1, "\xe9\xe9\xe9 "), Row(2, "\xe9\xe9\xe9\xe9"), Row(3, "ok  ")});
  {
    testkit::CaptureStdout cap;
    XQ_FID* f = Open("C1", kUtf8);
    ASSERT_NE(f, nullptr);
    std::string seen;
    EXPECT_EQ(ReadFirst(f, &seen), XQ_RC_ITPTRUNC);
    EXPECT_EQ(ryxoclose(f), 0);
    std::string log = cap.Finish();
    EXPECT_NE(log.find("QKNLS_ERROR(line "), std::string::npos) << log;
    EXPECT_NE(log.find("Member=C1 Var=S QKSTAT=0x803fe807"), std::string::npos) << log;
    EXPECT_EQ(log.find("TRUNCWARN"), std::string::npos) << log;
  }
  {
    testkit::CaptureStdout cap;
    XQ_FID* f = Open("C1", kUtf8, XQ_OF_COUNTLOSS);
    ASSERT_NE(f, nullptr);
    std::vector<char> buf(3 * 12);
    void* rd = nullptr;
    ASSERT_EQ(xqnewrd(f, (int32_t)buf.size(), buf.data(), &rd), 0);
    int32_t n = 0;
    char* p = nullptr;
    ASSERT_EQ(xqreadv(rd, &n, &p, nullptr), 0);
    ASSERT_EQ(n, 3);
    // The cut falls between characters: two whole two-byte characters fill the four bytes, in both
    // row 1 and row 2.
    EXPECT_EQ(std::string(p + 8, 4), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(std::string(p + 12 + 8, 4), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(std::string(p + 24 + 8, 4), "ok  ");
    // The count is per value cut, not per character or byte lost: two of the three rows give 2.
    EXPECT_EQ(f->nitptrunc, 2u);
    EXPECT_EQ(xqfreeio(rd), 0);
    EXPECT_EQ(ryxoclose(f), 0);
    std::string log = cap.Finish();
    std::string want = "TRUNCWARN lost input data: Member=C1 TRUNC=2 times MAP=0 times";
    size_t at = log.find(want);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(want, at + 1), std::string::npos) << "logged once: " << log;
    EXPECT_EQ(log.find("QKNLS_ERROR(lind"), std::string::npos) << log;
  }
}

TEST_F(XqNls, CutOutputIsRefusedAndNothingWritten) {
  Make("O1", Chars(kUtf8), {Row(1, "abcd")});
  XQ_FID* f = Update("O1", kLatin1);
  ASSERT_NE(f, nullptr);
  std::string row = Row(1, "\xe9\xe9\xe9\xe9");  // eight bytes in the table's encoding
  void* wr = nullptr;
  ASSERT_EQ(xqnewwr(f, (int32_t)row.size(), &row[0], 1, &wr), 0);
  ASSERT_EQ(xqsetloc(wr, 1), 0);
  // Without XQ_OF_COUNTLOSS the write fails as a whole. The second open below, made while the
  // first is still there, must find the old value.
  EXPECT_EQ(xqwritev(wr, 1), XQ_RC_OTPTRUNC);
  EXPECT_EQ(xqfreeio(wr), 0);
  XQ_FID* r = Open("O1", kUtf8);
  ASSERT_NE(r, nullptr);
  std::string seen;
  EXPECT_EQ(ReadFirst(r, &seen), 0);
  EXPECT_EQ(seen, "abcd");
  EXPECT_EQ(ryxoclose(r), 0);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqNls, ThreadsWritingThroughOneMemberLoseNoCounts) {
  Make("M1", Chars(kUtf8), {});
  XQ_FID* f = Update("M1", kLatin1, XQ_OF_COUNTLOSS);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->otph, nullptr);
  const int64_t kRows = 160;
  // The rows exist before any thread starts, so the writers only fill space and share little more
  // than f and its loss counter.
  ASSERT_EQ(ryxogrow(f, kRows), 0);
  int32_t rcs[4] = {-1, -1, -1, -1};
  auto work = [&](int t) {
    const int32_t rl = 12;
    std::string buf(8 * rl, ' ');
    void* wr = nullptr;
    int32_t rc = xqnewwr(f, (int32_t)buf.size(), &buf[0], 1, &wr);
    // Each thread gets 160 / 4 = 40 rows: thread 0 has 1 to 40 and thread 3 has 121 to 160. Forty
    // rows are exactly five portions of eight, so no thread runs into its neighbour's range.
    int64_t from = t * (kRows / 4) + 1;
    for (int64_t r = from; rc == 0 && r < from + kRows / 4; r += 8) {
      // Each value needs eight bytes in the table: every row is cut once.
      for (int64_t k = 0; k < 8; k++) memcpy(&buf[(size_t)(k * rl)], Row(r + k, "\xe9\xe9\xe9\xe9").data(), rl);
      rc = xqsetloc(wr, r);
      if (rc == 0) rc = xqwritev(wr, 8);
    }
    if (wr) xqfreeio(wr);
    rcs[t] = rc;
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++) ts.emplace_back(work, t);
  for (std::thread& t : ts) t.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(rcs[t], 0) << t;
  // All four threads add to this one counter, so an update lost between them would leave it below
  // 160. With one cut per row the total must be exactly the number of rows.
  EXPECT_EQ(__atomic_load_n(&f->notptrunc, __ATOMIC_RELAXED), (uint32_t)kRows);
  // The capture starts only now because the summary is written when the member is closed.
  testkit::CaptureStdout cap;
  EXPECT_EQ(ryxoclose(f), 0);
  std::string log = cap.Finish();
  EXPECT_NE(log.find("TRUNCWARN lost output data: Member=M1 TRUNC=160 times MAP=0 times"),
            std::string::npos)
      << log;
  XQ_FID* r = Open("M1");
  ASSERT_NE(r, nullptr);
  // Counted losses don't stop the writes: all 160 rows are stored and their numbers are intact,
  // only the text is cut.
  EXPECT_EQ(xqtest::ReadAll(r, 10 * 12, 12), xqtest::Seq(1, kRows));
  EXPECT_EQ(ryxoclose(r), 0);
}

}  // namespace xqnls_test
