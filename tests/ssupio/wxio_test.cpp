// Files of the base method through the dispatching layer: the settled
// record length, mode and format, reads and writes of every format,
// truncation, CRLF lines, lists of paths, the dummy device, the counts of
// concurrent opens (mode 3 included), positions and their conversions,
// repositioning outside the buffer, and full disks.
#include <limits>

#include "wxkit.h"

namespace wxio_test {

using testkit::FileText;
using wxkit::Name8;
using wxkit::ParseOne;
using wxkit::Sub;

// Each test gets a fresh external-files block from WxEnv. Opens go through xxopen, while records
// move through the method table in the handle it returns, so these helpers exercise the same path
// as the dispatching layer's callers.
class WxIo : public wxkit::WxEnv {
 protected:
  // SetUp reads this before xxinit runs. /dev/full lies outside the temporary directory, so
  // without it among the roots FullDisk could not reach its device.
  std::string Roots() override { return dir_.path() + ":/dev/full"; }
  // Opens name in mode with format fmt and record length len.
  XXFCB* OpenF(const char* name, int32_t mode, int32_t fmt, int64_t len, int32_t* rc = nullptr,
               WXBAG_STR* opts = nullptr) {
    XXFCB* f = nullptr;
    // The length is in and out, and OpenF works on a copy: the settled value is dropped here.
    // Tests that check it call Open themselves or look at rclen.
    int64_t l = len;
    int32_t r = Open(&f, name, mode, fmt, &l, opts);
    // A test that expects a refusal passes rc and judges the status itself; without it any nonzero
    // status fails the test.
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, 0) << name;
    return f;
  }
  // n goes in as the number of bytes wanted, which matters to stream reads, and comes back as the
  // length delivered. The data is copied into rec, so it outlives the next read, and a null
  // pointer gives an empty record.
  int32_t Read(XXFCB* f, std::string* rec, int32_t want = 0, char* cc = nullptr) {
    char* p = nullptr;
    int32_t n = want;
    int32_t rc = f->fpvec->amfpread(f->amfcb, &p, &n, cc);
    *rec = p ? std::string(p, (size_t)n) : std::string();
    return rc;
  }
  int32_t Put(XXFCB* f, const std::string& rec, char cc = ' ') {
    return f->fpvec->amfpwrite(f->amfcb, rec.data(), (int32_t)rec.size(), cc);
  }
  // The handle's amfcb is the host method's own control block; the cast lets tests check what an
  // open settled, such as rclen, rcfmt and iomode.
  VX_FCB* Fcb(XXFCB* f) { return (VX_FCB*)f->amfcb; }
};

TEST_F(WxIo, DummyDevice) {
  ASSERT_EQ(Assign("D", "", "DUMMY   "), 0);
  XXFCB* in = OpenF("D", 1, 1, 0);
  std::string r;
  EXPECT_EQ(Read(in, &r), WX_RC_EOF);
  // The direction is checked even on a device that holds no data: a write to an input open is
  // refused, and so is the read of an output open below.
  EXPECT_EQ(Put(in, "x"), WX_RC_WRITEIN);
  ASSERT_EQ(xxclose(in), 0);
  XXFCB* out = OpenF("D", 2, 1, 0);
  EXPECT_EQ(Put(out, "discarded"), 0);
  EXPECT_EQ(Read(out, &r), WX_RC_READOUT);
  ASSERT_EQ(xxclose(out), 0);
}

TEST_F(WxIo, SettledRecordLength) {
  Write("f", "");
  ASSERT_EQ(Assign("F", Path("f")), 0);
  struct Case {
    int64_t in, out;
  } cases[] = {{0, 256}, {70000, 65535}, {-80, 80}, {100, 100}};
  // Zero takes the default of 256, 70000 is capped at 65535, and -80 stands for its absolute
  // value. The caller's variable and the control block must agree on the result.
  for (const Case& c : cases) {
    XXFCB* f = nullptr;
    int64_t l = c.in;
    ASSERT_EQ(Open(&f, "F", 1, 1, &l), 0);
    EXPECT_EQ(l, c.out) << c.in;
    EXPECT_EQ(Fcb(f)->rclen, c.out);
    ASSERT_EQ(xxclose(f), 0);
  }
  // An option block's LRECL goes before the absolute value.
  wxkit::Parsed p = ParseOne("F", "LRECL=120", 4);
  ASSERT_EQ(p.rc, 0);
  XXFCB* f = nullptr;
  int64_t l = -80;
  // The -80 passed in would settle at 80, so getting 120 back shows that the block won.
  ASSERT_EQ(Open(&f, "F", 1, 1, &l, p.bag), 0);
  EXPECT_EQ(l, 120);
  ASSERT_EQ(xxclose(f), 0);  // the open's block is freed with the file
  EXPECT_EQ(xxopen(&f, Name8("F").c, 1, 1, nullptr, nullptr, nullptr), WX_RC_NOLEN);
}

TEST_F(WxIo, FormatsAndModifiers) {
  Write("f", "");
  ASSERT_EQ(Assign("F", Path("f")), 0);
  // Formats 1 and 4 both settle as 32, and modifiers stay on top: 16 | 1 becomes 32 + 16 = 48. Two
  // base formats together (3) are refused, as are modifiers 16 and 64 together. Modifier 64 needs
  // mode bit 32, so 64 | 2 fails with mode 1 and opens with 1 | 32.
  struct Case {
    int32_t mode, fmt, rc, settled;
  } cases[] = {
      {1, 1, 0, 32},          {1, 4, 0, 32},          {1, 2, 0, 2},
      {1, 8, 0, 8},           {1, 32, 0, 32},         {1, 16 | 1, 0, 48},
      {1, 64 | 2, WX_RC_BADFMT, 0},                   {1 | 32, 64 | 2, 0, 66},
      {1, 3, WX_RC_BADFMT, 0}, {1, 16 | 64 | 1, WX_RC_BADFMT, 0},
      {1, 128 | 8, 0, 136},   {5, 1, WX_RC_BADMODE, 0},
  };
  for (const Case& c : cases) {
    int32_t rc;
    XXFCB* f = OpenF("F", c.mode, c.fmt, 10, &rc);
    EXPECT_EQ(rc, c.rc) << c.mode << " " << c.fmt;
    // A refused open leaves f null, so only the accepted cases have a settled format to compare
    // and a file to close.
    if (f) {
      EXPECT_EQ(Fcb(f)->rcfmt, c.settled) << c.fmt;
      ASSERT_EQ(xxclose(f), 0);
    }
  }
}

TEST_F(WxIo, VariableLinesAreCut) {
  ASSERT_EQ(Assign("V", Path("v.txt")), 0);
  XXFCB* f = OpenF("V", 2, 32, 100);
  EXPECT_EQ(Put(f, std::string(10, 'a')), 0);
  // WX_RC_TRUNC is a warning here, not a refusal: the first 100 characters are still written, with
  // their line end.
  EXPECT_EQ(Put(f, std::string(200, 'b')), WX_RC_TRUNC);
  ASSERT_EQ(xxclose(f), 0);
  EXPECT_EQ(FileText(Path("v.txt")), std::string(10, 'a') + "\n" + std::string(100, 'b') + "\n");
  // Read back with a shorter length: the long line is cut and skipped.
  f = OpenF("V", 1, 1, 50);
  std::string r;
  EXPECT_EQ(Read(f, &r), 0);
  EXPECT_EQ(r, std::string(10, 'a'));
  EXPECT_EQ(Read(f, &r), WX_RC_TRUNC);
  EXPECT_EQ(r, std::string(50, 'b'));
  EXPECT_EQ(Read(f, &r), WX_RC_EOF);
  ASSERT_EQ(xxclose(f), 0);
}

TEST_F(WxIo, FixedRecordsArePadded) {
  ASSERT_EQ(Assign("X", Path("x.dat")), 0);
  // Fixed records carry no line end, so the length alone separates them. "abc" gains five blanks,
  // the ten digits lose "89", and the file is exactly 16 bytes. Reading back keeps the padding.
  XXFCB* f = OpenF("X", 2, 8, 8);
  EXPECT_EQ(Put(f, "abc"), 0);
  EXPECT_EQ(Put(f, "0123456789"), WX_RC_TRUNC);
  ASSERT_EQ(xxclose(f), 0);
  EXPECT_EQ(FileText(Path("x.dat")), "abc     01234567");
  f = OpenF("X", 1, 8, 8);
  std::string r;
  EXPECT_EQ(Read(f, &r), 0);
  EXPECT_EQ(r, "abc     ");
  EXPECT_EQ(Read(f, &r), 0);
  EXPECT_EQ(r, "01234567");
  EXPECT_EQ(Read(f, &r), WX_RC_EOF);
  ASSERT_EQ(xxclose(f), 0);
}

TEST_F(WxIo, StreamReads) {
  Write("s.bin", "0123456789");
  ASSERT_EQ(Assign("S", Path("s.bin")), 0);
  XXFCB* f = OpenF("S", 1, 2, 4);
  std::string r;
  EXPECT_EQ(Read(f, &r, 3), 0);
  EXPECT_EQ(r, "012");
  // The refused request consumes nothing: the next read starts at "3", right after the "012"
  // already delivered.
  EXPECT_EQ(Read(f, &r, 5), WX_RC_NOLEN);  // more than the record length
  EXPECT_EQ(Read(f, &r, 4), 0);
  EXPECT_EQ(r, "3456");
  EXPECT_EQ(Read(f, &r, 4), 0);  // the end comes short, not as an error
  EXPECT_EQ(r, "789");
  EXPECT_EQ(Read(f, &r, 4), WX_RC_EOF);
  ASSERT_EQ(xxclose(f), 0);
}

TEST_F(WxIo, CrlfLines) {
  Write("c.txt", "one\r\n\r\ntwo\nthree\r\n");
  wxkit::Parsed p = ParseOne("C", "TERMSTRING=CRLF", 20);
  ASSERT_EQ(p.rc, 0);
  Name8 n("C");
  ASSERT_EQ(xxasgn(n.c, "DISK    ", Path("c.txt").c_str(), -1, p.bag), 0);
  XXFCB* f = OpenF("C", 1, 1, 80);
  std::string r;
  // The file mixes line ends on purpose: "two" ends in a bare newline and is still a line of its
  // own. The empty line is a record of length zero with status 0, not an end of file.
  for (const char* want : {"one", "", "two", "three"}) {
    EXPECT_EQ(Read(f, &r), 0);
    EXPECT_EQ(r, want);
  }
  EXPECT_EQ(Read(f, &r), WX_RC_EOF);
  ASSERT_EQ(xxclose(f), 0);
  // The fileref goes first, so that no binding is left when the block given to it is freed.
  ASSERT_EQ(xxdasgn(n.c), 0);
  xxhbfr(n.c, p.bag);  // env 20: the caller's
  // Without the option the carriage return stays.
  ASSERT_EQ(Assign("C", Path("c.txt")), 0);
  f = OpenF("C", 1, 1, 80);
  EXPECT_EQ(Read(f, &r), 0);
  EXPECT_EQ(r, "one\r");
  ASSERT_EQ(xxclose(f), 0);
}

TEST_F(WxIo, PrintFiles) {
  ASSERT_EQ(Assign("P", Path("p.lst")), 0);
  // The control character decides what stands before its record: '1' puts a form feed, a blank
  // starts a new line, and '+' puts a carriage return in place of the newline so that the text
  // overprints. On input the character comes back through cc and the text is free of it.
  XXFCB* f = OpenF("P", 2, 16 | 1, 80);
  EXPECT_EQ(Put(f, "title", '1'), 0);
  EXPECT_EQ(Put(f, "line", ' '), 0);
  EXPECT_EQ(Put(f, "over", '+'), 0);
  ASSERT_EQ(xxclose(f), 0);
  EXPECT_EQ(FileText(Path("p.lst")), "\ftitle\nline\rover\n");
  f = OpenF("P", 1, 16 | 1, 80);
  std::string r;
  char cc = 0;
  EXPECT_EQ(Read(f, &r, 0, &cc), 0);
  EXPECT_EQ(r, "title");
  EXPECT_EQ(cc, '1');
  EXPECT_EQ(Read(f, &r, 0, &cc), 0);
  EXPECT_EQ(r, "line");
  EXPECT_EQ(Read(f, &r, 0, &cc), 0);
  EXPECT_EQ(r, "over");
  EXPECT_EQ(cc, '+');
  ASSERT_EQ(xxclose(f), 0);
}

TEST_F(WxIo, ListOfPathsIsReadInOrder) {
  Write("l1/data", "first\n");
  Write("l2/data", "second\n");
  std::string list = "(" + Path("l1/data") + " " + Path("l2/data") + ")";
  ASSERT_EQ(Assign("L", list), 0);
  int32_t rc;
  EXPECT_EQ(OpenF("L", 2, 1, 80, &rc), nullptr);
  EXPECT_EQ(rc, WX_RC_BADMODE);  // output to a list
  XXFCB* f = OpenF("L", 1, 1, 80);
  std::string r;
  EXPECT_EQ(Read(f, &r), 0);
  EXPECT_EQ(r, "first");
  // The change of file has a status of its own, with an empty record. Reading simply goes on after
  // it, while the end of the last file is answered again on each further read.
  EXPECT_EQ(Read(f, &r), WX_RC_NEXTFILE);
  EXPECT_EQ(r, "");
  EXPECT_EQ(Read(f, &r), 0);
  EXPECT_EQ(r, "second");
  EXPECT_EQ(Read(f, &r), WX_RC_EOF);
  EXPECT_EQ(Read(f, &r), WX_RC_EOF);
  ASSERT_EQ(xxclose(f), 0);
}

TEST_F(WxIo, OpensCountAgainstEachOther) {
  Write("c.txt", "x\n");
  ASSERT_EQ(Assign("A", Path("c.txt")), 0);
  ASSERT_EQ(Assign("B", Path("c.txt")), 0);
  // A and B are two filerefs to one path. Two inputs may share it, but an output open is refused
  // while they last.
  XXFCB* a = OpenF("A", 1, 1, 80);
  XXFCB* b = OpenF("B", 1, 1, 80);
  xrmksub(0);
  int32_t rc;
  EXPECT_EQ(OpenF("A", 2, 1, 80, &rc), nullptr);
  EXPECT_EQ(rc, WX_RC_INUSE);
  EXPECT_EQ(Sub(), Path("c.txt"));
  ASSERT_EQ(xxclose(a), 0);
  ASSERT_EQ(xxclose(b), 0);
  // Mode 3 counts as output at open and at close.
  VX_PFI* p = Pfi("A");
  XXFCB* u = OpenF("A", 3, 2, 80);
  EXPECT_EQ(p->outlock, 1);
  EXPECT_EQ(p->inlock, 0);
  EXPECT_EQ(OpenF("B", 1, 1, 80, &rc), nullptr);
  EXPECT_EQ(rc, WX_RC_INUSE);
  ASSERT_EQ(xxclose(u), 0);
  EXPECT_EQ(p->outlock, 0);
  EXPECT_EQ(p->inlock, 0);
  XXFCB* again = OpenF("B", 2, 1, 80);
  ASSERT_EQ(xxclose(again), 0);
  EXPECT_EQ(p->nlinks, 0);
}

TEST_F(WxIo, OpenErrors) {
  // Assigning a path that does not exist succeeds; it is the input open that reports it, with the
  // path as the substitution.
  ASSERT_EQ(Assign("M", Path("missing")), 0);
  xrmksub(0);
  int32_t rc;
  EXPECT_EQ(OpenF("M", 1, 1, 80, &rc), nullptr);
  EXPECT_EQ(rc, WX_RC_NOFILE);
  EXPECT_EQ(Sub(), Path("missing"));
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
  ASSERT_EQ(Assign("DIR", Path("dir")), 0);
  EXPECT_EQ(OpenF("DIR", 1, 1, 80, &rc), nullptr);
  EXPECT_EQ(rc, WX_RC_DIRONLY);
  EXPECT_EQ(OpenF("NOTTHERE", 1, 1, 80, &rc), nullptr);
  EXPECT_EQ(rc, WX_RC_NOTASGN);
  EXPECT_EQ(Pfi("M")->nlinks, 0);  // nothing stays reserved
}

TEST_F(WxIo, FullDisk) {
  ASSERT_EQ(Assign("FULL", "/dev/full"), 0);
  XXFCB* f = OpenF("FULL", 2, 1, 80);
  xrmksub(0);
  // Without mode bit 16 the failure shows at the write itself rather than waiting for a flush or
  // the close.
  EXPECT_EQ(Put(f, "no room"), WX_RC_NOSPACE);
  EXPECT_EQ(Sub(), "/dev/full");
  // The close reports what could not be written and still ends the file.
  EXPECT_EQ(xxclose(f), WX_RC_NOSPACE);
  EXPECT_TRUE(hslempty(&x_->opens));
  EXPECT_EQ(wx()->fcbhead, nullptr);
  EXPECT_EQ(Pfi("FULL")->outlock, 0);
}

TEST_F(WxIo, ModOpensCountAsOutput) {
  Write("m.txt", "m\n");
  wxkit::Parsed p = ParseOne("MODF", "MOD", 4);
  ASSERT_EQ(p.rc, 0);
  Name8 n("MODF");
  ASSERT_EQ(xxasgn(n.c, "DISK    ", Path("m.txt").c_str(), -1, p.bag), 0);
  ASSERT_EQ(Assign("PLAIN", Path("m.txt")), 0);
  XXFCB* r = OpenF("PLAIN", 1, 1, 80);
  int32_t rc;
  EXPECT_EQ(OpenF("MODF", 1, 1, 80, &rc), nullptr);  // an append, whatever was asked
  EXPECT_EQ(rc, WX_RC_INUSE);
  ASSERT_EQ(xxclose(r), 0);
  XXFCB* m = OpenF("MODF", 1, 1, 80);
  // The open asked for mode 1, but MOD on the fileref turns it into mode 4. PLAIN names the same
  // path, so its count shows the output lock as well.
  EXPECT_EQ(Fcb(m)->iomode, 4);
  EXPECT_EQ(Pfi("PLAIN")->outlock, 1);
  ASSERT_EQ(xxclose(m), 0);
  EXPECT_EQ(Pfi("PLAIN")->outlock, 0);
}

TEST_F(WxIo, RecordPositions) {
  Write("r.dat", std::string(400, 'r'));
  ASSERT_EQ(Assign("R", Path("r.dat")), 0);
  XXFCB* f = OpenF("R", 1 | 32, 8, 80);
  VX_POS pos{};
  // Record numbers start at 1, so record 3 of 80 bytes lies at (3 - 1) * 80 = 160. Going back, an
  // offset must fall on a record boundary: 161 is refused, and so is record 0.
  ASSERT_EQ(wxr2pos(f->amfcb, 3, &pos), 0);
  EXPECT_EQ(pos.flag, 'x');
  EXPECT_EQ(pos.fpos, 160);
  int64_t rn = 0;
  ASSERT_EQ(wxpos2r(f->amfcb, &rn, &pos), 0);
  EXPECT_EQ(rn, 3);
  pos.fpos = 161;
  EXPECT_EQ(wxpos2r(f->amfcb, &rn, &pos), WX_RC_SEEK);
  EXPECT_EQ(wxr2pos(f->amfcb, 0, &pos), WX_RC_RECZERO);
  double cb;
  EXPECT_EQ(wxpos2b(f->amfcb, &cb, &pos), WX_RC_NOTSUP);  // not byte-addressed
  ASSERT_EQ(xxclose(f), 0);
  // Without the positioning bit nothing is noted.
  f = OpenF("R", 1, 8, 80);
  EXPECT_EQ(wxnote(f->amfcb, &pos), WX_RC_NOTSUP);
  VX_POS start{};
  EXPECT_EQ(wxpoint(f->amfcb, &start), 0);
  ASSERT_EQ(xxclose(f), 0);
}

TEST_F(WxIo, BytePositions) {
  Write("n.bin", "abcdefghij");
  wxkit::Parsed p = ParseOne("N", "RECFM=N", 20);
  ASSERT_EQ(p.rc, 0);
  Name8 n("N");
  ASSERT_EQ(xxasgn(n.c, "DISK    ", Path("n.bin").c_str(), -1, p.bag), 0);
  // The open asks for format 1 and length 0, yet RECFM=N settles both: stream format 2 with
  // modifier 64, and length 256. Positions work below although mode bit 32 was not passed.
  XXFCB* f = OpenF("N", 1, 1, 0);
  EXPECT_EQ(Fcb(f)->rclen, 256);
  EXPECT_EQ(Fcb(f)->rcfmt, 2 | 64);
  VX_POS pos{};
  // Byte numbers also start at 1 and lose their fraction: 5.7 means byte 5, at offset 4, and
  // converts back to 5.0. Zero and NaN are refused.
  ASSERT_EQ(wxb2pos(f->amfcb, 5.7, &pos), 0);
  EXPECT_EQ(pos.fpos, 4);
  double cb = 0;
  ASSERT_EQ(wxpos2b(f->amfcb, &cb, &pos), 0);
  EXPECT_EQ(cb, 5.0);
  EXPECT_EQ(wxb2pos(f->amfcb, 0.0, &pos), WX_RC_SEEK);
  EXPECT_EQ(wxb2pos(f->amfcb, std::numeric_limits<double>::quiet_NaN(), &pos), WX_RC_SEEK);
  ASSERT_EQ(wxb2pos(f->amfcb, 5, &pos), 0);
  ASSERT_EQ(f->fpvec->amfppoint(f->amfcb, &pos), 0);
  std::string r;
  EXPECT_EQ(Read(f, &r, 3), 0);
  EXPECT_EQ(r, "efg");
  VX_POS noted{};
  ASSERT_EQ(f->fpvec->amfpnote(f->amfcb, &noted), 0);
  // The read started at offset 4 and took three bytes, so the noted position is 7, the offset of
  // the next unread byte.
  EXPECT_EQ(noted.fpos, 7);
  VX_POS end{};
  // A flag of 255 marks the end of the file, so the read after it finds nothing.
  end.flag = 255;
  ASSERT_EQ(wxpoint(f->amfcb, &end), 0);
  EXPECT_EQ(Read(f, &r, 3), WX_RC_EOF);
  ASSERT_EQ(xxclose(f), 0);
  ASSERT_EQ(xxdasgn(n.c), 0);
  xxhbfr(n.c, p.bag);
}

// Positioning outside the data held in the buffer refills it there; inside
// it the cursor moves.
TEST_F(WxIo, PointOutsideTheBufferRefills) {
  std::string data;
  for (int i = 1; i <= 1000; i++) {
    // Each record is 3 + 5 characters, a newline and a blank: 10 bytes, plus the NUL that snprintf
    // adds and append leaves out. The newline is plain data to fixed records.
    char b[11];
    snprintf(b, sizeof b, "rec%05d\n ", i);
    data.append(b, 10);
  }
  Write("big.dat", data);
  ASSERT_EQ(Assign("BIG", Path("big.dat")), 0);
  XXFCB* f = OpenF("BIG", 1 | 16 | 32, 8, 10);  // block buffered: 4096 bytes
  EXPECT_EQ(Fcb(f)->bufsiz, 4096);
  std::string r;
  ASSERT_EQ(Read(f, &r), 0);
  EXPECT_EQ(r.substr(0, 8), "rec00001");
  // The 10000 bytes exceed the 4096 of the buffer, so the jumps from 900 (offset 8990) to 5
  // (offset 40) and from 2 to 1000 must refill. 451 directly follows 450 and needs no move. Record
  // 1000 is the last, which gives the end of file after the loop.
  for (int64_t n : {900, 5, 450, 451, 2, 1000}) {
    VX_POS pos{};
    ASSERT_EQ(f->fpvec->amfpr2pos(f->amfcb, n, &pos), 0);
    ASSERT_EQ(f->fpvec->amfppoint(f->amfcb, &pos), 0);
    ASSERT_EQ(Read(f, &r), 0);
    char want[9];
    snprintf(want, sizeof want, "rec%05d", (int)n);
    EXPECT_EQ(r.substr(0, 8), want) << n;
  }
  EXPECT_EQ(Read(f, &r), WX_RC_EOF);
  ASSERT_EQ(xxclose(f), 0);
}

TEST_F(WxIo, BlockBufferedOutputAndFlush) {
  ASSERT_EQ(Assign("O", Path("o.txt")), 0);
  // Bit 16 of the mode asks for block buffering. The five bytes of "held" and its newline are far
  // from filling 4096, so they reach the file only by the flush, and "more" only by the close.
  XXFCB* f = OpenF("O", 2 | 16, 1, 10);
  EXPECT_EQ(Fcb(f)->bufsiz, 4096);
  EXPECT_EQ(Put(f, "held"), 0);
  EXPECT_EQ(FileText(Path("o.txt")), "");  // still in the buffer
  EXPECT_EQ(wxflush(f->amfcb), 0);
  EXPECT_EQ(FileText(Path("o.txt")), "held\n");
  EXPECT_EQ(Put(f, "more"), 0);
  ASSERT_EQ(xxclose(f), 0);
  EXPECT_EQ(FileText(Path("o.txt")), "held\nmore\n");
  // MOD appends.
  wxkit::Parsed p = ParseOne("O", "MOD", 4);
  ASSERT_EQ(p.rc, 0);
  Name8 n("O");
  ASSERT_EQ(xxasgn(n.c, "DISK    ", Path("o.txt").c_str(), -1, p.bag), 0);
  // Mode 2 is asked for, but the MOD just assigned makes it mode 4, so the two earlier lines must
  // survive.
  f = OpenF("O", 2, 1, 10);
  EXPECT_EQ(Fcb(f)->iomode, 4);
  EXPECT_EQ(Put(f, "last"), 0);
  VX_POS pos{};
  ASSERT_EQ(xxclose(f), 0);
  EXPECT_EQ(FileText(Path("o.txt")), "held\nmore\nlast\n");
  (void)pos;
}

}  // namespace wxio_test
