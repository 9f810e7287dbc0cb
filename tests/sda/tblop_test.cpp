// Table-level operations of an open plain table: truncation, column
// views, sort and backup information, information queries, the member row
// map, the encryption key check and the transcoding marks; and the slots
// an open gets for them.
#include "datbl.h"
#include "rtab.h"

namespace tblop_test {

using namespace rtab;
using metatest::Meta;
using sdatest::Field;
using testkit::FileText;

class TblOp : public Meta {};

opentest::Mdf File(Lib& lib, DA_FID* f) {
  return opentest::Mdf(FileText(lib.Mdf("t")), Priv(f)->fcb->hdrOff);
}

TEST_F(TblOp, SlotsByMode) {
  Lib lib;
  MakeTable(lib);
  for (int32_t mode : {DA_OMINPUT, DA_OMUPDATE, DA_OMAPPEND, DA_OMUTIL}) {
    SCOPED_TRACE(mode);
    Open o(lib, mode);
    ASSERT_EQ(o.rc, 0);
    const DA_FIDMT& mt = o.f->head.mt;
    EXPECT_EQ(mt.getiocb, &dargioc);
    EXPECT_EQ(mt.setsortinfo, &darssin);
    EXPECT_EQ(mt.dropvars, &dadrvar);
    EXPECT_EQ(mt.getinfo, &dargetinfo);
    EXPECT_EQ(mt.getcdfobs, &dargetcdfobs);
    EXPECT_EQ(mt.vercryptpw, &davercryptpw);
    EXPECT_EQ(mt.settranscodenvar0, &dasettransnvar0);
    if (mode == DA_OMINPUT) {
      EXPECT_EQ(mt.truncobs(o.f, 0), DA_RC_NOTSUPP);
      EXPECT_EQ(mt.setbackup(o.f, nullptr), DA_RC_NOTSUPP);
    } else {
      EXPECT_EQ(mt.truncobs, &datrobs);
      EXPECT_EQ(mt.setbackup, &darsbkup);
    }
    EXPECT_EQ(mt.getcdfobs(o.f, 3, 77), 77);
  }
}

TEST_F(TblOp, Truncation) {
  Lib lib;
  MakeTable(lib);
  Append(lib, 1, 100);
  struct Case {
    hs_obsno_t count;
    hs_int32_t rc;
    hs_obsno_t after;
  };
  const Case cases[] = {{101, DA_RC_INVALID, 100}, {-1, DA_RC_INVALID, 100},
                        {100, 0, 100},             {40, 0, 40},
                        {40, 0, 40},               {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    {
      Open o(lib, DA_OMUPDATE);
      ASSERT_EQ(o.rc, 0);
      ASSERT_EQ(o.Delete(2), 0);
      int64_t dels = o.x()->numdelete;
      EXPECT_EQ(o.f->head.mt.truncobs(o.f, c.count), c.rc);
      EXPECT_EQ(o.x()->numobs, c.after);
      // Row 2 stays counted while it is kept; cut off, it is no longer.
      EXPECT_EQ(o.x()->numdelete, c.after >= 2 ? dels : 0);
      // Stored at once, before any flush.
      EXPECT_EQ(File(lib, o.f).Xoe<int64_t>(8), c.after);
    }
    EXPECT_EQ(curtest::DataBytes(lib, "t").size(), (size_t)(c.after * kRow));
    Open in(lib, DA_OMINPUT);
    EXPECT_EQ(in.x()->numobs, c.after);
    if (c.after > 0) {
      Cur cur(in.f, 0x95);
      ASSERT_EQ(cur.Buffers(1, 200), 0);
      ASSERT_EQ(cur.Read(1), 0);
      EXPECT_EQ(cur.Labels(0), Seq(1, c.after));
    }
  }
  // Appends go on after the rows kept.
  Append(lib, 1, 3);
  EXPECT_EQ(curtest::DataBytes(lib, "t").size(), (size_t)(3 * kRow));
}

// A cut through a table with deleted rows before and past it: the bits
// past the new end are cleared (also in a segment the cut runs through),
// the count of deleted rows drops by them, and rows appended in their
// places are live, before and after a reopen.
TEST_F(TblOp, TruncationClearsTheDeletedRowsItCuts) {
  Lib lib;
  MakeTable(lib);  // index segments of 128 rows
  Append(lib, 1, 300);
  const std::vector<hs_obsno_t> kept = {5, 129, 200};
  {
    Open o(lib, DA_OMUPDATE);
    ASSERT_EQ(o.rc, 0);
    for (hs_obsno_t r : {5, 129, 200, 250, 257, 300}) ASSERT_EQ(o.Delete(r), 0);
    ASSERT_EQ(o.x()->numdelete, 6);
    ASSERT_EQ(o.f->head.mt.truncobs(o.f, 210), 0);
    EXPECT_EQ(o.x()->numobs, 210);
    EXPECT_EQ(o.x()->numdelete, 3);
    EXPECT_EQ(File(lib, o.f).Xoe<int64_t>(16), 3);  // stored at once
  }
  // Rows 211 to 300 again, labelled 1211 to 1300.
  {
    Open o(lib, DA_OMAPPEND);
    ASSERT_EQ(o.rc, 0);
    Cur c(o.f, DA_IOSEQ | DA_IOBYOBS);
    ASSERT_EQ(c.made, 0);
    ASSERT_EQ(c.Buffers(1, 90), 0);
    c.Fill(0, Seq(1211, 1300));
    ASSERT_EQ(c.Write(1), 0);
  }
  std::vector<hs_obsno_t> want, rows;
  for (hs_obsno_t r = 1; r <= 300; r++) {
    if (std::find(kept.begin(), kept.end(), r) != kept.end()) continue;
    want.push_back(r <= 210 ? r : r + 1000);
    rows.push_back(r);
  }
  hs_obsno_t numobs = 300;
  int64_t numdel = 3;
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    Open u(lib, DA_OMUPDATE);  // opened anew: the map is read from the file
    ASSERT_EQ(u.rc, 0);
    EXPECT_EQ(u.x()->numobs, numobs);
    EXPECT_EQ(u.x()->numdelete, numdel);
    Cur cur(u.f, DA_IOSEQ | DA_IOBYOBS);
    ASSERT_EQ(cur.made, 0);
    ASSERT_EQ(cur.Buffers(1, 400), 0);
    ASSERT_EQ(cur.Read(1), 0);
    EXPECT_EQ(cur.Labels(0), want);
    EXPECT_EQ(cur.Vec(0), rows);
    // The stored bitmaps: 200 still set, 250 and 257 clear.
    DA_DMP* dmp = nullptr;
    ASSERT_EQ(u.f->head.mt.getdelmap(u.f, &dmp), 0);
    uint32_t* bm = nullptr;
    int32_t size = 0;
    ASSERT_EQ(dmp->mt.readdelmap(dmp, 129, &bm, &size), 0);
    ASSERT_EQ(size, 16);
    EXPECT_EQ(bm[(200 - 129) / 32], 0x80000000u >> ((200 - 129) % 32));
    EXPECT_EQ(bm[(129 - 129) / 32], 0x80000000u);
    EXPECT_EQ(bm[3], 0u);  // rows 225 to 256
    ASSERT_EQ(dmp->mt.readdelmap(dmp, 257, &bm, &size), 0);
    EXPECT_EQ(std::vector<uint32_t>(bm, bm + 4), std::vector<uint32_t>(4, 0u));
    EXPECT_EQ(dmp->mt.freedelmap(dmp), 0);
    // Deleting again past the old cut works on the cleared bits.
    if (pass == 0) {
      ASSERT_EQ(u.Delete(257), 0);
      ASSERT_EQ(u.Delete(1), 0);
      want.erase(want.begin());
      rows.erase(rows.begin());
      auto at = std::find(rows.begin(), rows.end(), 257) - rows.begin();
      want.erase(want.begin() + at);
      rows.erase(rows.begin() + at);
      ASSERT_EQ(u.f->head.mt.truncobs(u.f, 256), 0);  // cuts 257 again
      EXPECT_EQ(u.x()->numdelete, 4);
      numobs = 258;
      numdel = 4;
      while (rows.back() > 256) {
        rows.pop_back();
        want.pop_back();
      }
      Cur a(u.f, DA_IOSEQ | DA_IOBYOBS);
      ASSERT_EQ(a.Buffers(1, 4), 0);
      a.Fill(0, {2257, 2258});
      ASSERT_EQ(a.Loc(257), 0);
      ASSERT_EQ(a.Write(1), 0);
      want.insert(want.end(), {2257, 2258});
      rows.insert(rows.end(), {257, 258});
    }
  }
}

TEST_F(TblOp, DroppingColumns) {
  Lib lib;
  MakeTable(lib);
  Open o(lib, DA_OMINPUT);
  const DA_FIDMT& mt = o.f->head.mt;
  EXPECT_EQ(mt.dropvars(o.f, 0, nullptr), 0);
  EXPECT_EQ(Priv(o.f)->cvb, nullptr);
  int32_t one = 1;
  EXPECT_EQ(mt.dropvars(o.f, -1, &one), DA_RC_INVALID);
  EXPECT_EQ(mt.dropvars(o.f, 1, nullptr), DA_RC_INVALID);
  int32_t three = 3;
  EXPECT_EQ(mt.dropvars(o.f, 1, &three), DA_RC_INVALID);  // no column 3
  EXPECT_EQ(Priv(o.f)->cvb, nullptr);
  ASSERT_EQ(mt.dropvars(o.f, 1, &one), 0);
  ASSERT_NE(Priv(o.f)->cvb, nullptr);
  EXPECT_EQ(*o.f->numvar, 1);
  EXPECT_EQ(std::string(o.f->vars[0].name, (size_t)o.f->vars[0].name_l), "B");
  EXPECT_EQ(o.f->allvars, Priv(o.f)->fcb->vars);
  int32_t two = 2;
  EXPECT_EQ(mt.dropvars(o.f, 1, &two), DA_RC_INVALID);  // a second view
  EXPECT_EQ(*o.f->numvar, 1);
  // The view goes with the open; another open sees every column.
  EXPECT_EQ(o.Close(), 0);
  Open again(lib, DA_OMINPUT);
  EXPECT_EQ(*again.f->numvar, 2);
}

TEST_F(TblOp, SortInformation) {
  Lib lib;
  MakeTable(lib);
  MakeTable(lib, "R", 0, DA_ADDAVAIL);
  DA_SORTINFO s;
  memset(&s, 0, sizeof s);
  memcpy(s.collate, "ASCII   ", 8);
  s.flags = 3;
  s.nvars = 2;
  s.nvar0[0] = 2;
  s.nvar0[1] = 1;
  // An input open keeps it to itself.
  {
    Open in(lib, DA_OMINPUT);
    Open other(lib, DA_OMINPUT);
    DA_FCB* fcb = Priv(in.f)->fcb;
    ASSERT_EQ(in.f->head.mt.setsortinfo(in.f, &s), 0);
    EXPECT_NE(in.f->sortinfo, &fcb->sort.sort);
    EXPECT_EQ(in.f->sortinfo->nvars, 2);
    EXPECT_EQ(fcb->sort.sort.nvars, 0);
    EXPECT_EQ(other.f->sortinfo->nvars, 0);
    s.nvars = 1;
    ASSERT_EQ(in.f->head.mt.setsortinfo(in.f, &s), 0);  // the copy is overwritten
    EXPECT_EQ(in.f->sortinfo->nvars, 1);
    int64_t link = File(lib, in.f).Link(DA_LINK_SORT);
    EXPECT_EQ(Field<int32_t>(FileText(lib.Mdf("t")), (size_t)link + 20), 0);
  }
  // Any other open stores it.
  struct Case {
    const char* table;
    hs_int32_t rc;
  };
  const Case cases[] = {{"T", 0}, {"R", DA_RC_SORTREUSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Open up(lib, DA_OMUPDATE, 4 * kRow, c.table);
    s.nvars = 2;
    EXPECT_EQ(up.f->head.mt.setsortinfo(up.f, &s), c.rc);
    EXPECT_EQ(up.f->sortinfo, &Priv(up.f)->fcb->sort.sort);
    EXPECT_EQ(up.f->sortinfo->nvars, 2);
    std::string lower = c.table[0] == 'T' ? "t" : "r";
    std::string m = FileText(lib.Mdf(lower));
    int64_t link = opentest::Mdf(m, Priv(up.f)->fcb->hdrOff).Link(DA_LINK_SORT);
    EXPECT_EQ(m.substr((size_t)link + 8, 8), "ASCII   ");
    EXPECT_EQ(Field<int32_t>(m, (size_t)link + 16), 3);
    EXPECT_EQ(Field<int32_t>(m, (size_t)link + 20), 2);
    EXPECT_EQ(Field<int32_t>(m, (size_t)link + 24), 2);
    EXPECT_EQ(Field<int32_t>(m, (size_t)link + 28), 1);
  }
}

TEST_F(TblOp, BackupInformation) {
  Lib lib;
  MakeTable(lib);
  Open up(lib, DA_OMUPDATE);
  DA_BACKUPINFO b;
  memset(&b, 0, sizeof b);
  b.backup_seqno = 12;
  b.backup_date = 1.5e9;
  b.verbackup_seqno = 9;
  ASSERT_EQ(up.f->head.mt.setbackup(up.f, &b), 0);
  DA_FCB* fcb = Priv(up.f)->fcb;
  EXPECT_EQ(fcb->backup.backup.backup_seqno, 12);
  std::string m = FileText(lib.Mdf("t"));
  int64_t link = opentest::Mdf(m, fcb->hdrOff).Link(DA_LINK_BACKUP);
  EXPECT_EQ(Field<int32_t>(m, (size_t)link + 8), 12);
  EXPECT_EQ(Field<double>(m, (size_t)link + 16), 1.5e9);
  EXPECT_EQ(Field<int32_t>(m, (size_t)link + 40), 9);
  // A table without its backup record is damaged.
  fcb->dshdr.links[DA_LINK_BACKUP] = -1;
  EXPECT_EQ(up.f->head.mt.setbackup(up.f, &b), DA_RC_ASSERT);
  fcb->dshdr.links[DA_LINK_BACKUP] = link;
}

TEST_F(TblOp, InformationKinds) {
  Lib lib;
  MakeTable(lib);
  MakeTable(lib, "P", 32 * kRow);
  Append(lib, 1, 10);
  Append(lib, 1, 70, "P");
  Open o(lib, DA_OMINPUT);
  DA_FCB* fcb = Priv(o.f)->fcb;
  auto info = [&](DA_FID* f, int32_t kind, void* where) { return f->head.mt.getinfo(f, kind, where); };
  int64_t size = -1;
  ASSERT_EQ(info(o.f, DA_INFOSIZE, &size), 0);
  EXPECT_EQ(size, 10 * kRow);
  int32_t i32 = -1;
  ASSERT_EQ(info(o.f, DA_INFONPAR, &i32), 0);
  EXPECT_EQ(i32, 1);
  DA_FD* fd = nullptr;
  ASSERT_EQ(info(o.f, DA_INFODFFD, &fd), 0);
  EXPECT_EQ(fd, fcb->dffd);
  // Partition 0 holds bytes 0 to 999: rows 1 to 10.
  DA_PARTINFO pi = {0, -1, -1};
  ASSERT_EQ(info(o.f, DA_INFOPART, &pi), 0);
  EXPECT_EQ(pi.minobs, 1);
  EXPECT_EQ(pi.maxobs, 10);
  pi.partno = 1;
  EXPECT_EQ(info(o.f, DA_INFOPART, &pi), DA_RC_INVALID);
  pi.partno = -1;
  EXPECT_EQ(info(o.f, DA_INFOPART, &pi), DA_RC_INVALID);
  DA_MEMINFO mi = {0, &mi, nullptr, -1, -1};
  ASSERT_EQ(info(o.f, DA_INFOMEM, &mi), 0);
  EXPECT_EQ(mi.cmem, nullptr);
  EXPECT_EQ(mi.mfid, o.f);
  EXPECT_EQ(mi.minobs, 1);
  EXPECT_EQ(mi.maxobs, 10);
  DA_MEMINFO m1 = {1, &mi, o.f, 5, 6};
  EXPECT_EQ(info(o.f, DA_INFOMEM, &m1), DA_RC_INVALID);
  EXPECT_EQ(m1.cmem, nullptr);
  EXPECT_EQ(m1.mfid, nullptr);
  EXPECT_EQ(m1.minobs, 0);
  EXPECT_EQ(m1.maxobs, 0);
  for (int32_t kind : {DA_INFOGEN, DA_INFONRANGE, DA_INFONMEM}) {
    i32 = -1;
    ASSERT_EQ(info(o.f, kind, &i32), 0);
    EXPECT_EQ(i32, kind == DA_INFONMEM ? 1 : 0) << kind;
  }
  for (int32_t kind : {DA_INFORANGES, DA_INFORANGEVAL}) {
    void* p = &i32;
    ASSERT_EQ(info(o.f, kind, &p), 0);
    EXPECT_EQ(p, nullptr);
  }
  // The flags as stored, not as held.
  uint32_t held = o.x()->flags;
  o.x()->flags |= 0x40000000;
  ASSERT_EQ(info(o.f, DA_INFOFLAGS, &i32), 0);
  EXPECT_EQ((uint32_t)i32, held);
  o.x()->flags = held;
  ASSERT_EQ(info(o.f, DA_INFOMDFD, &fd), 0);
  EXPECT_EQ(fd, fcb->mdfd);
  int64_t off = -1;
  ASSERT_EQ(info(o.f, DA_INFODPFOFF, &off), 0);
  EXPECT_EQ(off, fcb->dshdr.links[DA_LINK_DPF]);
  DA_LIST* l = nullptr;
  ASSERT_EQ(info(o.f, DA_INFOICBS, &l), 0);
  EXPECT_EQ(l, &fcb->icbs);
  for (int32_t kind : {0, 11, 12, 17, -1}) EXPECT_EQ(info(o.f, kind, &i32), DA_RC_INVALID) << kind;
  EXPECT_EQ(info(o.f, DA_INFOSIZE, nullptr), DA_RC_INVALID);

  // A partitioned table: each partition by its bytes.
  Open p(lib, DA_OMINPUT, 4 * kRow, "P");
  ASSERT_EQ(info(p.f, DA_INFONPAR, &i32), 0);
  EXPECT_EQ(i32, 3);
  const hs_obsno_t parts[3][2] = {{1, 32}, {33, 64}, {65, 70}};
  for (int32_t n = 0; n < 3; n++) {
    DA_PARTINFO q = {n, 0, 0};
    ASSERT_EQ(info(p.f, DA_INFOPART, &q), 0);
    EXPECT_EQ(q.minobs, parts[n][0]) << n;
    EXPECT_EQ(q.maxobs, parts[n][1]) << n;
  }
  // With a transfer size, by the rows per partition.
  p.x()->flags |= DA_XOE_TRANSFER;
  DA_PARTINFO q = {4, 0, 0};
  ASSERT_EQ(info(p.f, DA_INFOPART, &q), 0);
  EXPECT_EQ(q.minobs, 129);
  EXPECT_EQ(q.maxobs, 160);
  p.x()->flags &= ~(uint32_t)DA_XOE_TRANSFER;
}

TEST_F(TblOp, EncryptionKeyCheck) {
  Lib lib;
  MakeTable(lib);
  Open o(lib, DA_OMINPUT);
  DA_FCB* fcb = Priv(o.f)->fcb;
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  metatest::SetKey(&r, "other");
  // Not encrypted: any key.
  EXPECT_EQ(o.f->head.mt.vercryptpw(o.f, &r), 0);
  // Encrypted with the key "secret" (codec state of the tests' own).
  DA_XCEXT xc;
  memset(&xc, 0, sizeof xc);
  xc.keylen = 6;
  memcpy(xc.keybuf, "secret", 6);
  uint32_t held = o.x()->flags;
  fcb->xcext = &xc;
  struct Case {
    const char* key;
    uint32_t tflags, rflags;
    hs_int32_t rc;
  };
  const Case cases[] = {
      {"secret", DA_XOE_ENCRYPT, 0, 0},
      {"secreT", DA_XOE_ENCRYPT, 0, DA_RC_BADKEY},
      {"secre", DA_XOE_ENCRYPT, 0, DA_RC_BADKEY},
      {"secrets", DA_XOE_ENCRYPT, 0, DA_RC_BADKEY},
      {"", DA_XOE_ENCRYPT, 0, DA_RC_BADKEY},
      {"other", DA_XOE_ENCRYPT | DA_XOE_KEPTKEY, 0, 0},  // a kept key: not asked
      {"other", DA_XOE_ENCRYPT | DA_XOE_KEPTKEY, DA_OF_REQKEY, DA_RC_BADKEY},
      {"secret", DA_XOE_ENCRYPT | DA_XOE_KEPTKEY, DA_OF_REQKEY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.tflags));
    o.x()->flags = held | c.tflags;
    DA_OPNSTR q = metatest::Request("T", DA_OMINPUT);
    metatest::SetKey(&q, c.key);
    q.flags = c.rflags;
    EXPECT_EQ(o.f->head.mt.vercryptpw(o.f, &q), c.rc);
  }
  o.x()->flags = held | DA_XOE_ENCRYPT;
  r.keylen = 1000;  // a length from outside
  EXPECT_EQ(o.f->head.mt.vercryptpw(o.f, &r), DA_RC_BADKEY);
  o.x()->flags = held;
  fcb->xcext = nullptr;
}

TEST_F(TblOp, TranscodingMarks) {
  Lib lib;
  MakeTable(lib);
  Open o(lib, DA_OMINPUT);
  const DA_FIDMT& mt = o.f->head.mt;
  struct Case {
    int32_t nvar0;
    uint32_t flags;
    hs_int32_t rc;
  };
  const Case cases[] = {{0, 1, DA_RC_INVALID}, {3, 1, DA_RC_INVALID}, {-2, 1, DA_RC_INVALID},
                        {2, 1, 0},             {1, 2, 0},             {2, 2, 0}};
  for (const Case& c : cases) EXPECT_EQ(mt.settranscodenvar0(o.f, c.nvar0, c.flags), c.rc) << c.nvar0;
  ASSERT_NE(o.f->transcodevec, nullptr);
  EXPECT_EQ(o.f->transcodevec[0], 0);
  EXPECT_EQ(o.f->transcodevec[1], 2);
  EXPECT_EQ(o.f->transcodevec[2], 2);  // set, not added to
  EXPECT_EQ(o.f->tpsummary, 3u);
  // With a column hidden, the open has one column.
  Open v(lib, DA_OMINPUT);
  int32_t one = 1;
  ASSERT_EQ(v.f->head.mt.dropvars(v.f, 1, &one), 0);
  EXPECT_EQ(v.f->head.mt.settranscodenvar0(v.f, 2, 1), DA_RC_INVALID);
  EXPECT_EQ(v.f->head.mt.settranscodenvar0(v.f, 1, 1), 0);
}

// A utility open that changes the index segment size of a table whose
// deleted rows were all reused: the map of the old size is dropped, and a
// later deletion makes one of the new size.
TEST_F(TblOp, ASegmentSizeChangeDropsAnEmptyMap) {
  Lib lib;
  MakeTable(lib, "T", 32 * kRow, DA_ADDAVAIL);
  Append(lib, 1, 300);
  int64_t old = 0;
  {
    Open up(lib, DA_OMUPDATE);
    old = up.x()->idxsegsize;
    ASSERT_EQ(up.Delete(5), 0);
    // The row is reused: the map stays, all clear.
    Cur c(up.f, 0x15);
    ASSERT_EQ(c.Buffers(1, 1), 0);
    ASSERT_EQ(c.Loc(301), 0);
    EXPECT_EQ(c.c->curobs, 5);
    c.Fill(0, {500});
    ASSERT_EQ(c.Write(1), 0);
    EXPECT_EQ(up.x()->numdelete, 0);
    EXPECT_NE(Priv(up.f)->fcb->dshdr.links[DA_LINK_DMP], -1);
  }
  // Segment sizes whose bitmaps differ in size and one whose bitmap has the
  // same size.
  for (int64_t seg : {(int64_t)64, (int64_t)60}) {
    ASSERT_NE(seg, old);
    SCOPED_TRACE(seg);
    {
      DA_OPNSTR r = metatest::Request("T", DA_OMUTIL);
      r.idxsegsize = seg;
      DA_FID* f = nullptr;
      ASSERT_EQ(opentest::Open(lib, &r, &f), 0);
      EXPECT_EQ(Xoe(f)->idxsegsize, seg);
      EXPECT_EQ(Priv(f)->fcb->dshdr.links[DA_LINK_DMP], -1);
      ASSERT_EQ(f->head.mt.closefid(f), 0);
    }
    Open up(lib, DA_OMUPDATE);
    ASSERT_EQ(up.rc, 0);
    ASSERT_EQ(up.Delete(seg + 3), 0);
    ASSERT_EQ(up.Delete(2), 0);
    Cur live(up.f, 0x15);
    ASSERT_EQ(live.Buffers(1, 300), 0);
    ASSERT_EQ(live.Read(1), 0);
    EXPECT_EQ(live.iobs[0].numobs, 298);
    std::vector<hs_obsno_t> v = live.Vec(0);
    EXPECT_EQ(std::count(v.begin(), v.end(), (hs_obsno_t)2), 0);
    EXPECT_EQ(std::count(v.begin(), v.end(), seg + 3), 0);
    // Reuse both rows again for the next round.
    Cur c(up.f, 0x15);
    ASSERT_EQ(c.Buffers(1, 2), 0);
    ASSERT_EQ(c.Loc(301), 0);
    c.Fill(0, {600, 601});
    ASSERT_EQ(c.Write(1), 0);
    EXPECT_EQ(up.x()->numdelete, 0);
  }
}

}  // namespace tblop_test
