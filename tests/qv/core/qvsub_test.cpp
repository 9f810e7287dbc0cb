// The small routines of the handlers: member look-ups with full owner
// tokens, block sizes, free space, the BY key builder, buffers, names and
// the user symbols.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstring>
#include <string>
#include <vector>

#include "dacol.h"
#include "darc.h"
#include "hscrypt.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "testkit.h"
#include "zcrypt.h"

namespace qvsub_test {

// The look-up status that the member flag 0x8 can turn into QV_RC_NOTAVAIL; the value has its top
// bit set, so it needs the cast and is negative as an int32_t.
constexpr int32_t kNotFound = (int32_t)0x80000225;

// Builds the older form of a stored owner field by enciphering a bare name. zcryplen sizes the
// result: an 8-byte name gives 16 bytes, so the case that appends one byte has 17.
std::string Enc(const std::string& plain) {
  std::string out((size_t)zcryplen((int)plain.size()), '\0');
  hsncryp(reinterpret_cast<const unsigned char*>(plain.data()), (int)plain.size(),
          reinterpret_cast<unsigned char*>(out.data()), (int)out.size());
  return out;
}

// The check is an EXPECT because an ASSERT cannot return from a function with a value; after a
// failure the caller still gets t as acupncr left it.
PSTOKEN Tok(const char* user, const char* group) {
  PSTOKEN t;
  EXPECT_EQ(acupncr(user, group, &t), 0);
  return t;
}

// A library whose exists and readdir answer what the test sets, as table
// storage does: the owner field is written into the caller's 28 bytes.
struct FakeLib {
  DA_LIB lib{};  // first: the fake is found through it
  int32_t rc = 0;
  std::string owner;  // the stored field
  da_flags_t mflags = 0;
  int32_t version = 7;
  std::string password = "secret";
  da_flags_t gotflags = 0xdead;  // flags argument of the last exists

  FakeLib() {
    lib.mt.exists = Exists;
    lib.mt.readdir = ReadDir;
  }
  static FakeLib* Of(DA_LIB* lp) { return reinterpret_cast<FakeLib*>(lp); }
  // Copies exactly the stored bytes, without padding or a terminator, so owner may hold at most
  // 28. An empty field reports length 0 and leaves the caller's buffer as it was. If either
  // pointer is null, nothing is written.
  void Owner(char* owner_out, int32_t* ownlen) const {
    if (owner_out && ownlen) {
      memcpy(owner_out, owner.data(), owner.size());
      *ownlen = (int32_t)owner.size();
    }
  }
  static hs_int32_t Exists(DA_LIB* lp, U_SNAME*, const char*, da_flags_t flags, char* owner,
                           int32_t* ownlen, int32_t* version, da_flags_t* mflags, char* password,
                           int32_t* password_len) {
    FakeLib* f = Of(lp);
    f->gotflags = flags;
    // The member flags go out before the status is looked at, so that even a "not found" answer
    // carries them. FlaggedNotFound depends on this order.
    if (mflags) *mflags = f->mflags;
    if (f->rc != 0) return f->rc;
    f->Owner(owner, ownlen);
    if (version) *version = f->version;
    if (password) memcpy(password, f->password.data(), f->password.size());
    if (password_len) *password_len = (int32_t)f->password.size();
    return 0;
  }
  static hs_int32_t ReadDir(DA_LIB* lp, DA_DIR*, U_SNAME* memname, char* memtype, char* owner,
                            int32_t* ownlen, da_flags_t* flags, int32_t* version) {
    // Unlike Exists, a failure here returns before any output is written, the flags included.
    FakeLib* f = Of(lp);
    if (f->rc != 0) return f->rc;
    *memname = {5, "SALES"};
    memcpy(memtype, "DATA    ", 8);
    f->Owner(owner, ownlen);
    if (flags) *flags = f->mflags;
    if (version) *version = f->version;
    return 0;
  }
};

// The name comes back as 8 blank-padded characters without a terminator, hence the explicit
// length; expected values must be padded as well.
std::string User(const char* owner) {
  char u[8];
  EXPECT_EQ(acupdcr(reinterpret_cast<const PSTOKEN*>(owner), u), 0);
  return std::string(u, 8);
}
std::string Group(const char* owner) {
  char g[8];
  EXPECT_EQ(acupdcg(reinterpret_cast<const PSTOKEN*>(owner), g), 0);
  return std::string(g, 8);
}

// Runs each stored form of the owner through qvexist, qvexist3 and qvrddir, which must agree.
// Whatever its stored length, a field that can be read comes back as a 28-byte token: an older one
// holds only a user name, so its group is blank, and the name is expected in upper case. A field
// that cannot be deciphered fails the look-up itself, although storage answered 0.
TEST(MemberLookup, OwnerIsAlwaysAFullToken) {
  PSTOKEN full = Tok("ALICE   ", "STAFF   ");
  struct Case {
    const char* what;
    std::string stored;
    int32_t rc;
    std::string user, group;  // of the owner handed back
  } cases[] = {
      {"a full token is kept", std::string((const char*)full.tok, 28), 0, "ALICE   ", "STAFF   "},
      {"an older field of a user name", Enc("olduser "), 0, "OLDUSER ", "        "},
      {"an older field of 17 bytes", Enc("bob     ") + '\x01', 0, "BOB     ", "        "},
      {"an older field that does not decipher", std::string(12, 'x'), AC_RC_BADTOKEN, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLib f;
    f.owner = c.stored;
    U_SNAME name = {5, "SALES"};
    char owner[28];
    int32_t version = 0;
    da_flags_t flags = 0;
    f.mflags = 0x1;
    EXPECT_EQ(qvexist(&f.lib, &name, "DATA    ", owner, &version), c.rc);
    // The fake starts with 0xdead here, so a zero proves that qvexist passed its flags argument
    // explicitly as 0.
    EXPECT_EQ(f.gotflags, 0u);
    if (c.rc == 0) {
      EXPECT_EQ(User(owner), c.user);
      EXPECT_EQ(Group(owner), c.group);
      EXPECT_EQ(version, 7);
    }
    EXPECT_EQ(qvexist3(&f.lib, &name, "DATA    ", owner, nullptr, &flags), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(User(owner), c.user);
      EXPECT_EQ(Group(owner), c.group);
      EXPECT_EQ(flags, 0x1u);
    }
    // A null directory is enough, because the fake's ReadDir does not use that argument.
    DA_DIR* dir = nullptr;
    U_SNAME m{};
    char type[8];
    EXPECT_EQ(qvrddir(&f.lib, dir, &m, type, owner, &flags), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(User(owner), c.user);
      EXPECT_EQ(Group(owner), c.group);
    }
  }
}

TEST(MemberLookup, NoOwnerAndNoOwnerAsked) {
  FakeLib f;
  U_SNAME name = {5, "SALES"};
  char owner[28];
  // The filler shows that the 28 zero bytes expected below were written by qvexist; the fake
  // copies nothing for an empty field.
  memset(owner, '#', sizeof owner);
  f.owner = "";
  EXPECT_EQ(qvexist(&f.lib, &name, "DATA    ", owner, nullptr), 0);
  EXPECT_EQ(std::string(owner, 28), std::string(28, '\0'));
  // Nothing asked for: nothing written, whatever storage keeps.
  f.owner = "short";
  EXPECT_EQ(qvexist(&f.lib, &name, "DATA    ", nullptr, nullptr), 0);
  char pw[16] = {};
  int32_t pwlen = 0;
  EXPECT_EQ(qvexist2(&f.lib, &name, "DATA    ", nullptr, nullptr, pw, &pwlen), 0);
  EXPECT_EQ(std::string(pw, (size_t)pwlen), "secret");
}

// Only the pair of status 0x80000225 and flag 0x8 is translated, and only by qvexist2 and
// qvexist3; qvexist hands back the plain status. Other flags beside 0x8 do not matter, 0x1 alone
// changes nothing, and 0x80000224 stays as it is even with 0x8 set.
TEST(MemberLookup, FlaggedNotFound) {
  struct Case {
    int32_t rc;
    da_flags_t mflags;
    int32_t exist, exist2, exist3;
  } cases[] = {
      {kNotFound, 0x8, kNotFound, QV_RC_NOTAVAIL, QV_RC_NOTAVAIL},
      {kNotFound, 0x8 | 0x1, kNotFound, QV_RC_NOTAVAIL, QV_RC_NOTAVAIL},
      {kNotFound, 0x1, kNotFound, kNotFound, kNotFound},
      {(int32_t)0x80000224, 0x8, (int32_t)0x80000224, (int32_t)0x80000224, (int32_t)0x80000224},
  };
  for (const Case& c : cases) {
    FakeLib f;
    f.rc = c.rc;
    f.mflags = c.mflags;
    U_SNAME name = {5, "SALES"};
    char owner[28];
    da_flags_t flags = 0x55;
    EXPECT_EQ(qvexist(&f.lib, &name, "DATA    ", owner, nullptr), c.exist);
    EXPECT_EQ(qvexist2(&f.lib, &name, "DATA    ", owner, nullptr, nullptr, nullptr), c.exist2);
    EXPECT_EQ(qvexist3(&f.lib, &name, "DATA    ", owner, nullptr, &flags), c.exist3);
    // The result is the same when the caller asks for no flags, so qvexist3 has to fetch them into
    // a variable of its own to see 0x8.
    EXPECT_EQ(qvexist3(&f.lib, &name, "DATA    ", nullptr, nullptr, nullptr), c.exist3);
    EXPECT_EQ(flags, 0x55u);  // not stored on failure
  }
  FakeLib f;
  f.rc = DA_RC_EOF;
  U_SNAME m{};
  char type[8];
  EXPECT_EQ(qvrddir(&f.lib, nullptr, &m, type, nullptr, nullptr), DA_RC_EOF);
}

// ------------------------------------------------------------- blocks

struct Table {
  DA_XOEHEAD hdr{};
  DA_FID fid{};
  QV_YOEHDL yoe{};
  // The pointers lead from yoe to fid to hdr inside this one object, so a copied Table would still
  // point into the one it was copied from.
  Table(int32_t obslen, int32_t blocksize, int32_t netpsize) {
    hdr.obslen = obslen;
    fid.xoehdr = &hdr;
    fid.blocksize = blocksize;
    yoe.fid = &fid;
    yoe.dp.netpsize = netpsize;
  }
};

// Each factor is the number of whole rows that fit, but at least 1, and each size is factor times
// row length. Packets use the row as sent, disk blocks the stored row: with 30 kept bytes of 100,
// 1000 / 30 gives 33 rows and 990 bytes on the wire, while 8192 / 100 still gives 81 rows and 8100
// bytes. A row length of 0 must not be divided by; it gives factor 1 and size 0.
TEST(Blocks, WireAndIoBlocks) {
  struct Case {
    const char* what;
    int32_t obslen, blocksize, netpsize, keptlen;  // keptlen 0: no keep list
    int32_t dpobslen, wirblkfac, wirblksize, iobuffac, iobufsize;
  } cases[] = {
      {"plain", 100, 8192, 32768, 0, 100, 327, 32700, 81, 8100},
      {"row longer than a packet", 5000, 8192, 4096, 0, 5000, 1, 5000, 1, 5000},
      {"row longer than a block", 10000, 8192, 32768, 0, 10000, 3, 30000, 1, 10000},
      {"kept columns", 100, 8192, 1000, 30, 30, 33, 990, 81, 8100},
      {"table without columns", 0, 8192, 1000, 0, 0, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t(c.obslen, c.blocksize, c.netpsize);
    // The column vector may be null here, since qvwirbf needs only the kept length.
    QV_KVCTX kv{nullptr, 1, c.keptlen};
    if (c.keptlen) t.yoe.kvctx = &kv;
    qvwirbf(&t.yoe);
    EXPECT_EQ(t.yoe.dp.dpobslen, c.dpobslen);
    EXPECT_EQ(t.yoe.dp.wirblkfac, c.wirblkfac);
    EXPECT_EQ(t.yoe.dp.wirblksize, c.wirblksize);
    EXPECT_EQ(t.yoe.rd.iobuffac, c.iobuffac);
    EXPECT_EQ(t.yoe.rd.iobufsize, c.iobufsize);
  }
}

TEST(Blocks, RowsPerIoBuffer) {
  Table t(100, 8192, 32768);
  qvwirbf(&t.yoe);  // iobufsize 8100
  // The request is cut to whole blocks before rows are counted: 20000 holds two blocks of 8192,
  // and 16384 / 100 gives 163 rows, not 200.
  EXPECT_EQ(qvblkfac(&t.yoe, 20000), 163);  // 16384 bytes
  EXPECT_EQ(qvblkfac(&t.yoe, 100), 81);     // at least one block
  EXPECT_EQ(qvblkfac(&t.yoe, 65536), 655);
}

// The ids array and its count carry over from call to call. Starting with 13 counted, id 11 adds
// its free space once, its repeat is skipped, 12 is recorded without adding anything, and 13 is
// skipped. That leaves three ids and the starting 5 plus one file system's space.
TEST(Blocks, FreeSpaceCountsEachFileSystemOnce) {
  testkit::TempDir d;
  struct statvfs vfs;
  ASSERT_EQ(statvfs(d.path().c_str(), &vfs), 0);
  double one = (double)vfs.f_bavail * (double)vfs.f_frsize;
  std::string p = d.path() + "/", none = d.path() + "/none/";
  std::vector<DA_PATHINFO> paths(4);
  paths[0].fsid = 11, paths[0].path = p.data();
  paths[1].fsid = 11, paths[1].path = p.data();     // same file system
  paths[2].fsid = 12, paths[2].path = none.data();  // unreadable: counted, adds nothing
  paths[3].fsid = 13, paths[3].path = p.data();
  uint64_t ids[8] = {13};
  int32_t nfs = 1;  // 13 counted already
  double size = 5;
  EXPECT_EQ(qvadufs(4, paths.data(), &nfs, ids, 8, &size), 0);
  EXPECT_EQ(nfs, 3);
  EXPECT_EQ(ids[1], 11u);
  EXPECT_EQ(ids[2], 12u);
  // Free space may move meanwhile: other processes write.
  EXPECT_NEAR(size, 5 + one, 256.0 * 1024 * 1024);
  // No room for a new id.
  nfs = 0;
  testkit::CaptureStdout cap;
  // With room for one id, 11 takes the slot and its repeat needs none; 12 is the first that does
  // not fit, so the count stays at 1.
  EXPECT_EQ(qvadufs(4, paths.data(), &nfs, ids, 1, &size), QV_RC_ASSERT);
  EXPECT_EQ(nfs, 1);
}

// --------------------------------------------------------- BY key builder

struct ByTable : Table {
  DA_NAMESTR vars[3]{};
  int32_t numvar = 3;
  QV_BYCTX by{};
  int32_t nvar0[2]{};
  int32_t keepx[2]{};
  ByTable() : Table(22, 8192, 32768) {
    // The three columns fill the 22-byte row without gaps: bytes 0 to 7, 8 to 17 and 18 to 21.
    vars[0].npos = 0, vars[0].nlng = 8, vars[0].type = DA_NSNUM;
    vars[1].npos = 8, vars[1].nlng = 10, vars[1].type = DA_NSCHAR;
    vars[2].npos = 18, vars[2].nlng = 4, vars[2].type = DA_NSNUM;
    fid.vars = vars;
    fid.numvar = &numvar;
    // Set by hand because these tests do not call qvwirbf, which otherwise derives it.
    yoe.dp.dpobslen = 22;
    by.nvar = 2;
    by.nvar0 = nvar0;
    by.keepx = keepx;
  }
};

// The entries of nvar0 count columns from 1, and the sign gives the order: 2 selects vars[1] with
// order 0, and -1 selects vars[0] with order 1. Zero therefore selects no column.
TEST(ByKey, ColumnsOfTheTable) {
  ByTable t;
  t.nvar0[0] = 2;
  t.nvar0[1] = -1;
  ASSERT_EQ(qvbyskbinit(&t.yoe, &t.by), 0);
  const SKB_INFO& in = t.by.skb.info;
  ASSERT_EQ(in.ncols, 2);
  EXPECT_EQ(in.cols[0].npos, 8);
  EXPECT_EQ(in.cols[0].nlng, 10);
  EXPECT_EQ(in.cols[0].ntype, DA_NSCHAR);
  EXPECT_EQ(in.cols[0].order, 0);
  EXPECT_EQ(in.cols[1].npos, 0);
  EXPECT_EQ(in.cols[1].nlng, 8);
  EXPECT_EQ(in.cols[1].ntype, DA_NSNUM);
  EXPECT_EQ(in.cols[1].order, 1);
  EXPECT_EQ(in.creflags & 0xFF, 0x87 | 0x20 | 0x40);  // row number inside the key
  EXPECT_EQ(in.datalen, 22);
  EXPECT_EQ(in.sortseq, nullptr);
  // Key 18 + row number 8 = 26, padded to 28; the row copy follows.
  EXPECT_EQ(in.totkeylen, 28);
  EXPECT_EQ(in.obs_offset, 18);
  EXPECT_EQ(in.data_offset, 28);
  // The key area of 28 plus the row copy of 22 makes 50, which is rounded up to 52.
  EXPECT_EQ(in.reclen, 52);
  t.by.skb.mt.destroy(&t.by.skb);
}

TEST(ByKey, KeptColumnsTranslateTableAndRowNumberOutsideTheKey) {
  ByTable t;
  // Each entry holds a column, its offset in the shortened row and its number in the table. The
  // 4-byte column comes first and the 10-byte one follows at offset 4, 14 bytes together. Key
  // positions must come from these offsets, not from npos in the table.
  QV_KEEPVAR kvec[2] = {{&t.vars[2], 0, 3}, {&t.vars[1], 4, 2}};
  QV_KVCTX kv{kvec, 2, 14};
  t.yoe.kvctx = &kv;
  t.yoe.dp.dpobslen = 14;
  t.fid.fidflags = 0x1;
  unsigned char identity[256], other[256];
  for (int i = 0; i < 256; ++i) identity[i] = other[i] = (unsigned char)i;
  other[(unsigned char)'a'] = 'A';
  t.nvar0[0] = 2;
  // With a keep list, keepx picks the entry of kvec, counted from 0: entry 1 is column 2 at offset
  // 4, entry 0 is column 3 at offset 0.
  t.keepx[0] = 1;
  t.nvar0[1] = -3;
  t.keepx[1] = 0;
  t.yoe.wire.xlatetab = identity;
  ASSERT_EQ(qvbyskbinit(&t.yoe, &t.by), 0);
  const SKB_INFO& in = t.by.skb.info;
  EXPECT_EQ(in.sortseq, nullptr);  // the identity is none
  // Bit 0x08 is set here, while the plain table in the test before yields 0xE7, without it.
  EXPECT_EQ(in.creflags & 0x8F, 0x8F);
  EXPECT_EQ(in.datalen, 14);
  ASSERT_EQ(in.ncols, 2);
  EXPECT_EQ(in.cols[0].npos, 4);
  EXPECT_EQ(in.cols[0].nlng, 10);
  EXPECT_EQ(in.cols[0].order, 0);
  EXPECT_EQ(in.cols[1].npos, 0);
  EXPECT_EQ(in.cols[1].nlng, 4);
  EXPECT_EQ(in.cols[1].order, 1);
  // The same context is initialised again below, so the first builder is destroyed before that.
  t.by.skb.mt.destroy(&t.by.skb);
  t.yoe.wire.xlatetab = other;
  ASSERT_EQ(qvbyskbinit(&t.yoe, &t.by), 0);
  // The builder keeps the caller's pointer rather than a copy, so the translate table has to
  // outlive it. One differing byte is enough for the table to count.
  EXPECT_EQ(t.by.skb.info.sortseq, other);
  t.by.skb.mt.destroy(&t.by.skb);
}

// The numbers 4, -4 and 0 lie outside the three columns of the table; with a keep list, 2 and -1
// lie outside its two entries. The first key column is valid in each case, so the second alone
// causes the failure. After it the builder is already gone, and the caller does not destroy it
// again.
TEST(ByKey, ColumnsThatDoNotExistDestroyTheBuilder) {
  struct Case {
    int32_t nvar0, keepx;
    bool kept;
  } cases[] = {{4, 0, false}, {-4, 0, false}, {0, 0, false}, {1, 2, true}, {1, -1, true}};
  for (const Case& c : cases) {
    ByTable t;
    QV_KEEPVAR kvec[2] = {{&t.vars[0], 0, 1}, {&t.vars[1], 8, 2}};
    QV_KVCTX kv{kvec, 2, 18};
    if (c.kept) t.yoe.kvctx = &kv;
    t.nvar0[0] = 1;
    t.nvar0[1] = c.nvar0;
    t.keepx[1] = c.keepx;
    testkit::CaptureStdout cap;
    EXPECT_EQ(qvbyskbinit(&t.yoe, &t.by), QV_RC_ASSERT) << c.nvar0 << " " << c.keepx;
    EXPECT_EQ(t.by.skb.info.cols, nullptr);  // destroyed
    EXPECT_EQ(t.by.skb.mt.addcol, nullptr);
  }
}

// ------------------------------------------------------- buffers, names

TEST(Buffers, ReplyBufferGrowth) {
  char* buf = static_cast<char*>(malloc(16));
  int size = 16;
  EXPECT_EQ(qvrealc(4096, &buf, &size), 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(size, 4096);
  // Touches the last byte to show that the whole reported size is usable.
  buf[4095] = 'x';
  {
    // The failure is confined to this block, so later allocations work normally.
    qvtest::FailingAlloc fail(1);
    EXPECT_EQ(qvrealc(8192, &buf, &size), QV_RC_NOMEM);
  }
  // A failed growth leaves no buffer at all: pointer and size are reset together, so a caller must
  // not go on using the old contents.
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(qvrealc(-1, &buf, &size), QV_RC_NOMEM);
  EXPECT_EQ(qvrealc(0, &buf, &size), 0);
  EXPECT_EQ(size, 0);
  free(buf);
}

// The result is the length up to the first blank or the given limit, whichever comes first; a
// leading blank therefore gives 0.
TEST(Buffers, MoveName) {
  char buf[16];
  EXPECT_EQ(MoveName("ABC     ", 8, buf), 3);
  EXPECT_EQ(std::string(buf, 3), "ABC");
  EXPECT_EQ(MoveName("ABCDEFGH", 8, buf), 8);
  EXPECT_EQ(MoveName("ABCDEFGH", 5, buf), 5);
  EXPECT_EQ(MoveName(" ABC", 4, buf), 0);
}

// ---------------------------------------------------------- user symbols

TEST(UserSymbols, Table) {
  PSTOKEN alice = Tok("alice   ", "staff   ");
  // Tok takes no special flag, so this token is built by hand: 8 bytes of user, 8 of group and the
  // flag byte make 17, then enciphered in place to the full 28.
  unsigned char plain[28] = {};
  memcpy(plain, "ROOT    ADMINS  ", 16);
  plain[16] = AC_SPECIAL;
  ASSERT_EQ(zncrypt(plain, 17, 28), 0);
  PSTOKEN root;
  memcpy(root.tok, plain, 28);
  PSTOKEN junk;
  memset(junk.tok, 0xEE, 28);
  struct Case {
    const char* sym;
    const PSTOKEN* tok;
    // The room needed depends on the symbol, not on the value: user and group need 8 bytes
    // although ALICE takes 5, and RYXOSPEC needs 5 even when the answer is TRUE.
    int room;
    int32_t rc;
    std::string value;
  } cases[] = {
      {"RYXOUSR", &alice, 8, 0, "ALICE"},
      {"RYXOGRP", &alice, 20, 0, "STAFF"},
      {"RYXOSPEC", &alice, 5, 0, "FALSE"},
      {"RYXOSPEC", &root, 5, 0, "TRUE"},
      {"RYXOGRP", &root, 8, 0, "ADMINS"},
      {"RYXOUSR", &alice, 7, QV_RC_SYMBUF, ""},
      {"RYXOSPEC", &alice, 4, QV_RC_SYMBUF, ""},
      {"RYXOSPEC", &root, 4, QV_RC_SYMBUF, ""},
      {"RYXOUSER", &alice, 8, 1, ""},
      {"ryxousr", &alice, 8, 1, ""},
      {"RYXOUSR", &junk, 8, AC_RC_BADTOKEN, ""},
      {"RYXOSPEC", &junk, 8, AC_RC_BADTOKEN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sym);
    char buf[32];
    memset(buf, '#', sizeof buf);
    // The length goes in as the room and comes out as the size of the value, so it is set anew for
    // each case.
    int len = c.room;
    EXPECT_EQ(qvosymb(c.sym, (int)strlen(c.sym), buf, &len, c.tok), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(len, (int)c.value.size());
      EXPECT_EQ(std::string(buf, c.value.size()), c.value);
    } else if (c.rc == 1 || c.rc == QV_RC_SYMBUF) {
      // An unknown symbol or a short buffer must leave both the length and the buffer untouched.
      EXPECT_EQ(len, c.room);
      EXPECT_EQ(buf[0], '#');
    }
  }
  // A known name with another length is not that symbol.
  char buf[8];
  int len = 8;
  EXPECT_EQ(qvosymb("RYXOUSR", 6, buf, &len, &alice), 1);
  // The connection's token.
  QVDGCB g{};
  // qvosymb1 takes no token argument; it finds the token in the block it is given.
  g.user_token = alice;
  len = 8;
  EXPECT_EQ(qvosymb1("RYXOUSR", 7, buf, &len, &g), 0);
  EXPECT_EQ(std::string(buf, (size_t)len), "ALICE");
}

}  // namespace qvsub_test
