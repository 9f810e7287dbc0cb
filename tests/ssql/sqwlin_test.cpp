// The linear form of statement trees: round trips of every storable leaf,
// the golden bytes of a small tree, the writer's buffers, the readers of
// the older versions from hand-made fixtures, the enciphered connection
// block, and refused input.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sqltest.h"
#include "sqlstr.h"
#include "sqwlin.h"
#include "zcrypt.h"
#include "ztrans.h"

namespace sqwlin_test {

#include "sqwlin_ibm.inc"

using Bytes = std::string;

uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}
double Dbl(uint64_t b) {
  double d;
  memcpy(&d, &b, 8);
  return d;
}

// A hand-made sequence: big-endian ints, characters, doubles.
struct Fx {
  Bytes b;
  Fx& Int(int64_t v) {
    char p[4];
    zctint(v, p, 4);
    b.append(p, 4);
    return *this;
  }
  Fx& Chars(const std::string& s) {
    b += s;
    return *this;
  }
  Fx& Raw(const void* p, size_t n) {
    b.append(static_cast<const char*>(p), n);
    return *this;
  }
  Fx& Ibm(uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back((char)(v >> (8 * i)));
    return *this;
  }
  Fx& Native(double d) { return Raw(&d, 8); }
  Fx& Head(int code, int len, int type) { return Int(code).Int(len).Int(type); }
  // Tag and platform block (when the version has one).
  static Fx Start(const char* tag, const char* platform = "****************") {
    Fx f;
    f.b.append(tag, 4);
    f.b.push_back('\0');
    if (tag[3] >= '5') f.b += platform;
    return f;
  }
  Fx& End(const char* tag) {
    b.append(tag, 4);
    b.push_back('\0');
    return *this;
  }
};

class Lin : public sqltest::Statement {
 public:
  void SetUp() override {
    sqltest::Statement::SetUp();
    pool_ = xmpoolc(4096, 4096, 0);
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    xmpoold(pool_);
    sqltest::Statement::TearDown();
  }

  // The chain's bytes; the status in *rc.
  Bytes Put(SQLOP* tree, int32_t* rc = nullptr, XOWBUFR** chain = nullptr) {
    XOWBUFR* b = nullptr;
    int32_t r = sqwtput(tree, pool_, &b);
    if (rc) *rc = r;
    if (chain) *chain = b;
    Bytes out;
    for (; b; b = b->next) out.append(b->buf, (size_t)b->len);
    return out;
  }
  // Reads the bytes after the length field (a copy of exactly that size,
  // so that a read beyond them is caught) into a new root.
  int32_t Get(const Bytes& after_len, SQLOP** root) {
    std::vector<char> copy(after_len.begin(), after_len.end());
    *root = sqlaloc(gcb, SQL_NULL);
    return sqwtget(gcb, copy.empty() ? "" : copy.data(), (int64_t)copy.size(), *root);
  }
  // Writes and reads back.
  SQLOP* RoundTrip(SQLOP* tree) {
    int32_t rc = -1;
    Bytes b = Put(tree, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ((int64_t)zrtint(b.data(), 4), (int64_t)b.size() - 4);
    SQLOP* back = nullptr;
    EXPECT_EQ(Get(b.substr(4), &back), 0);
    return back;
  }

  SQLOP* Named(int code, const char* name) {
    SQLOP* n = Leaf(code);
    memcpy(n->u.vleaf.name, name, strlen(name));
    n->u.vleaf.namelen = (int16_t)strlen(name);
    return n;
  }
  SQLOP* Lit(int code, const std::string& text) {
    SQLOP* n = Leaf(code);
    char* c = static_cast<char*>(sqlmem(gcb, (int64_t)text.size() + 1, 0));
    memcpy(c, text.data(), text.size());
    n->u.cleaf.c = c;
    n->u.cleaf.leng = (int32_t)text.size();
    n->type = (int16_t)text.size();
    return n;
  }
  SQLOP* Ext(const char* dbms, const char* alias, const std::string& conn, const char* query) {
    SQLOP* e = Leaf(SQL_EXTL);
    auto copy = [&](const std::string& s) {
      char* c = static_cast<char*>(sqlmem(gcb, (int64_t)s.size() + 1, 0));
      memcpy(c, s.data(), s.size());
      return c;
    };
    e->u.ext.dbms = copy(dbms);
    e->u.ext.dbmslen = (int16_t)strlen(dbms);
    e->u.ext.alias = copy(alias);
    e->u.ext.aliaslen = (int16_t)strlen(alias);
    if (!conn.empty()) {
      e->u.ext.opt_txt = copy(conn);
      e->u.ext.opt_len = (int32_t)conn.size();
    }
    e->u.ext.qry_txt = copy(query);
    e->u.ext.qry_len = (int32_t)strlen(query);
    return e;
  }

  XMPOOL* pool_ = nullptr;
};

std::string CText(const SQLOP* t) { return std::string(t->u.cleaf.c, (size_t)t->u.cleaf.leng); }
std::string VName(const SQLOP* t) { return std::string(t->u.vleaf.name, (size_t)t->u.vleaf.namelen); }

// Two trees hold the same codes, types, child counts and leaf values.
void ExpectSame(const SQLOP* a, const SQLOP* b, const std::string& path) {
  SCOPED_TRACE(path);
  if (!a) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->code, SQL_NULL) << "an absent child reads back as a NULL node";
    EXPECT_EQ(b->type, 0);
    return;
  }
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->code, b->code);
  EXPECT_EQ(a->type, b->type);
  EXPECT_EQ(a->nodeflags & SQL_NF_SYMBOL, b->nodeflags & SQL_NF_SYMBOL);
  if (a->code > SQL_LFHI) {
    ASSERT_EQ(a->u.node.narg, b->u.node.narg);
    for (int i = 0; i < a->u.node.narg; ++i)
      ExpectSame(sqwget(a, i), sqwget(b, i), path + "/" + std::to_string(i));
    return;
  }
  switch (a->code) {
    case SQL_NAME:
      EXPECT_EQ(VName(a), VName(b));
      EXPECT_EQ(a->u.vleaf.leng, b->u.vleaf.leng);
      EXPECT_EQ(a->u.vleaf.offset & 0xFFFFFFFF, b->u.vleaf.offset);
      EXPECT_EQ(a->u.vleaf.nvar0, b->u.vleaf.nvar0);
      break;
    case SQL_FNAM:
    case SQL_WNAM:
    case SQL_ANAM:
    case SQL_HNAM:
    case SQL_XNAM:
      EXPECT_EQ(VName(a), VName(b));
      break;
    case SQL_LITN:
      EXPECT_EQ(Bits(a->u.nleaf.nbr), Bits(b->u.nleaf.nbr)) << "bit for bit";
      EXPECT_EQ(a->u.nleaf.datetype, b->u.nleaf.datetype);
      break;
    case SQL_LITC:
    case SQL_LABL:
      EXPECT_EQ(CText(a), CText(b));
      EXPECT_EQ(b->u.cleaf.c[b->u.cleaf.leng], '\0');
      EXPECT_EQ(b->u.cleaf.c == b->u.cleaf.string, b->u.cleaf.leng < 48) << "48 characters or more live in the pool";
      break;
    case SQL_TABL:
      EXPECT_EQ(std::string(a->u.tleaf.lib, 8), std::string(b->u.tleaf.lib, 8));
      EXPECT_EQ(std::string(a->u.tleaf.mem, (size_t)a->u.tleaf.memlen),
                std::string(b->u.tleaf.mem, (size_t)b->u.tleaf.memlen));
      ASSERT_EQ(a->u.tleaf.optlen, b->u.tleaf.optlen);
      if (a->u.tleaf.optlen) {
        EXPECT_EQ(std::string(a->u.tleaf.opt, (size_t)a->u.tleaf.optlen), std::string(b->u.tleaf.opt));
      }
      EXPECT_EQ(b->u.tleaf.pw, nullptr);
      break;
    case SQL_JTAG:
      EXPECT_EQ(a->u.jtag.jds, b->u.jtag.jds);
      EXPECT_EQ(a->u.jtag.flags, b->u.jtag.flags);
      EXPECT_EQ(a->u.jtag.tagfrom, b->u.jtag.tagfrom);
      break;
    case SQL_FMT:
      EXPECT_EQ(std::string(a->u.fmt.name, (size_t)a->u.fmt.namelen), std::string(b->u.fmt.name, (size_t)b->u.fmt.namelen));
      EXPECT_EQ(a->u.fmt.wid, b->u.fmt.wid);
      EXPECT_EQ(a->u.fmt.ndec, b->u.fmt.ndec);
      break;
    case SQL_SOBT:
      EXPECT_EQ(std::string(a->u.sob.mem, (size_t)a->u.sob.memlen), std::string(b->u.sob.mem, (size_t)b->u.sob.memlen));
      EXPECT_EQ(std::string(a->u.sob.alias, (size_t)a->u.sob.aliaslen),
                std::string(b->u.sob.alias, (size_t)b->u.sob.aliaslen));
      EXPECT_EQ(a->u.sob.table, b->u.sob.table);
      break;
    case SQL_EXTL:
      EXPECT_EQ(std::string(a->u.ext.dbms, (size_t)a->u.ext.dbmslen), std::string(b->u.ext.dbms));
      EXPECT_EQ(std::string(a->u.ext.alias, (size_t)a->u.ext.aliaslen), std::string(b->u.ext.alias));
      ASSERT_EQ(a->u.ext.opt_len, b->u.ext.opt_len);
      if (a->u.ext.opt_len) {
        EXPECT_EQ(std::string(a->u.ext.opt_txt, (size_t)a->u.ext.opt_len), std::string(b->u.ext.opt_txt));
      }
      EXPECT_EQ(std::string(a->u.ext.qry_txt, (size_t)a->u.ext.qry_len), std::string(b->u.ext.qry_txt));
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------ round trips

// Every leaf kind the writer stores, under inner nodes with more children
// than one block holds and with absent children, comes back as it went.
TEST_F(Lin, EveryStorableLeafComesBack) {
  SQLOP* name = Named(SQL_NAME, "AMOUNT");
  name->u.vleaf.leng = 8;
  name->u.vleaf.offset = 0x100000024LL;  // only the low 32 bits are kept
  name->u.vleaf.nvar0 = 3;
  name->type = -8;
  SQLOP* tabl = Leaf(SQL_TABL);
  memcpy(tabl->u.tleaf.lib, "MYLIB   ", 8);
  memcpy(tabl->u.tleaf.mem, "A_VERY_LONG_MEMBER_NAME_OF_32_CH", 32);
  tabl->u.tleaf.memlen = 32;
  char opt[] = "where=(x>1) obs=5";
  tabl->u.tleaf.opt = opt;
  tabl->u.tleaf.optlen = (int16_t)strlen(opt);
  char pw[24] = "secret";
  tabl->u.tleaf.pw = pw;
  SQLOP* jtag = Leaf(SQL_JTAG);
  jtag->u.jtag.jds = 3;
  jtag->u.jtag.flags = 5;
  jtag->u.jtag.tagfrom = 0x12348001;  // high bits kept by "0007"
  SQLOP* fmt = Leaf(SQL_FMT);
  memcpy(fmt->u.fmt.name, "DOLLAR", 6);
  fmt->u.fmt.namelen = 6;
  fmt->u.fmt.wid = 12;
  fmt->u.fmt.ndec = 2;
  SQLOP* func = Leaf(SQL_FUNC);
  memcpy(func->u.func.name, "SUBSTR", 6);
  func->u.func.namelen = 6;
  SQLOP* sob = Leaf(SQL_SOBT);
  memcpy(sob->u.sob.mem, "MEMBERS", 7);
  sob->u.sob.memlen = 7;
  memcpy(sob->u.sob.alias, "M", 1);
  sob->u.sob.aliaslen = 1;
  sob->u.sob.table = 4;
  SQLOP* flagged = Lit(SQL_LITC, "sym");
  flagged->nodeflags |= SQL_NF_SYMBOL;
  SQLOP* date = Num(21000);
  date->u.nleaf.datetype = 1;

  std::vector<SQLOP*> leaves = {name, Named(SQL_FNAM, "F"), Named(SQL_WNAM, "W"), Named(SQL_ANAM, "ALIAS"),
                                Named(SQL_HNAM, "H"), Named(SQL_XNAM, "X"), Num(0.1), Num(-0.0), date,
                                Num(Dbl(Z_MISS_BITS_DOT)), Num(Dbl(Z_MISS_BITS_A)), Num(Dbl(Z_MISS_BITS_UNDERSCORE)),
                                Num(Dbl(Z_MISS_BITS_Z)), Num(Dbl(0x0000000000000001ULL)), Num(1e300),
                                Lit(SQL_LITC, std::string(47, 'a')), Lit(SQL_LITC, std::string(48, 'b')),
                                Lit(SQL_LITC, std::string(49, 'c')), Lit(SQL_LITC, ""), Lit(SQL_LABL, "Label"), flagged,
                                tabl, jtag, fmt, func, sob, Ext("ORACLE", "ora", "user=scott pw=tiger", "select 1"),
                                Ext("DB2", "", "", ""), Leaf(SQL_STAR), Leaf(SQL_USER), Leaf(SQL_BYNM), Leaf(SQL_NULL)};
  SQLOP* big = Node(SQL_FLST, {});
  for (SQLOP* l : leaves) sqlset(gcb, big, -1, l);
  sqlset(gcb, big, 40, Num(7));  // slots 32 to 39 stay absent
  ASSERT_EQ(sqlnarg(big), 41);
  SQLOP* root = Node(SQL_SSEL, {big, nullptr, Node(SQL_LAND, {Named(SQL_NAME, "A"), nullptr})});
  root->type = 5;
  SQLOP* back = RoundTrip(root);
  ASSERT_NE(back, nullptr);
  ExpectSame(root, back, "root");
  EXPECT_EQ(gcb->yow.lin.native, 2);
}

// A function named in lower case reads back in upper case.
TEST_F(Lin, FunctionNamesReadBackInUpperCase) {
  SQLOP* f = Leaf(SQL_FUNC);
  memcpy(f->u.func.name, "put_Me", 6);
  f->u.func.namelen = 6;
  SQLOP* back = RoundTrip(Node(SQL_FLST, {f}));
  SQLOP* g = sqwget(back, 0);
  ASSERT_EQ(g->code, SQL_FUNC);
  EXPECT_EQ(std::string(g->u.func.name, (size_t)g->u.func.namelen), "PUT_ME");
}

// ------------------------------------------------------------ golden bytes

// CEQ(NAME X, LITN 1) as the writer lays it out, byte for byte.
TEST_F(Lin, SmallTreeGoldenBytes) {
  SQLOP* x = Named(SQL_NAME, "X");
  x->u.vleaf.leng = 8;
  x->u.vleaf.offset = 16;
  x->u.vleaf.nvar0 = 2;
  x->type = -8;
  SQLOP* one = Num(1.0);
  SQLOP* root = Node(SQL_CEQ, {x, one});
  root->type = -8;
  Bytes b = Put(root);
  Fx want;
  want.Int(0).Chars(std::string("0007\0", 5)).Chars(std::string(16, '*'));
  want.Head(260, 2, -8);
  want.Head(1, 0, -8).Int(1).Chars("X").Int(8).Int(16).Int(2);
  want.Head(2, 0, -8).Ibm(0x4110000000000000ULL).Native(1.0).Int(0);
  want.Chars(std::string("0007\0", 5));
  zctint((int64_t)want.b.size() - 4, &want.b[0], 4);
  EXPECT_EQ(b, want.b);
  EXPECT_EQ(b.size(), 4u + 5 + 16 + 12 + 12 + 4 + 1 + 12 + 12 + 20 + 5);
  EXPECT_EQ((unsigned char)b[3], b.size() - 4);
}

// Numbers: IBM bytes as the exact-fraction oracle has them, the native
// double beside them; a platform block other than 16 "*" reads the IBM
// value, converted as the oracle says.
TEST_F(Lin, NumbersBothWaysAgainstTheOracle) {
  for (const IbmCase& c : kDoubleToIbm) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dbl);
    Bytes b = Put(Num(Dbl(c.dbl)));
    ASSERT_EQ(b.size(), 25u + 12 + 20 + 5);
    uint64_t ibm = 0;
    for (int i = 0; i < 8; ++i) ibm = ibm << 8 | (unsigned char)b[37 + i];
    EXPECT_EQ(ibm, c.ibm);
    uint64_t native;
    memcpy(&native, b.data() + 45, 8);
    EXPECT_EQ(native, c.dbl);
  }
  for (const IbmCase& c : kIbmToDouble) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ibm);
    // The native bytes hold something else: the IBM value must win.
    for (const char* platform : {"SUN4 SOLARIS 2.8", "*************** "}) {
      Fx f = Fx::Start("0007", platform);
      f.Head(2, 0, -8).Ibm(c.ibm).Native(12345.0).Int(0).End("0007");
      SQLOP* t = nullptr;
      ASSERT_EQ(Get(f.b, &t), 0);
      EXPECT_EQ(gcb->yow.lin.native, 1);
      EXPECT_EQ(Bits(t->u.nleaf.nbr), c.dbl);
    }
  }
}

// ------------------------------------------------------------ buffers

// The chain: the first buffer starts with the reserved length field, no
// item is split, an item larger than a buffer gets one of its own size.
TEST_F(Lin, BuffersNeverSplitAnItem) {
  SQLOP* root = Node(SQL_FLST, {});
  for (int i = 0; i < 38; ++i) sqlset(gcb, root, -1, Num(i));  // 38 * 32 bytes
  sqlset(gcb, root, -1, Lit(SQL_LITC, std::string(700, 'z')));
  XOWBUFR* chain = nullptr;
  int32_t rc = -1;
  Bytes b = Put(root, &rc, &chain);
  ASSERT_EQ(rc, 0);
  std::vector<std::pair<int, int>> got;  // (len, size)
  for (XOWBUFR* p = chain; p; p = p->next) got.emplace_back(p->len, p->size);
  // 25 bytes of prefix and 12 of root header; each number is a 12-byte
  // header, 16 bytes of doubles and a 4-byte int, three items.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0].second, 500);
  for (size_t i = 0; i + 3 < got.size(); ++i) {
    EXPECT_LE(got[i].first, 500);
    // Had the next item fitted, it would have gone in: items are 16 bytes
    // at most here.
    EXPECT_GT(got[i].first, 500 - 16) << i;
  }
  EXPECT_EQ(got[got.size() - 2].first, 701) << "the long literal and its NUL, alone";
  EXPECT_EQ(got[got.size() - 2].second, 701);
  EXPECT_EQ(got.back().first, 5) << "the closing tag";
  SQLOP* back = nullptr;
  ASSERT_EQ(Get(b.substr(4), &back), 0);
  ExpectSame(root, back, "root");
}

// Leaves that cannot be stored fail the writer, with the leaf's code in
// the log; the chain still ends with its closing tag.
TEST_F(Lin, UnstorableLeavesAreRefused) {
  for (int code : {12, 13, 14, 17, 18, 20, 22, 24, 27, 29, 30, 31, 32, 33, 34, 35}) {
    SCOPED_TRACE(code);
    HookLines hook;
    int32_t rc = 0;
    Bytes b = Put(Node(SQL_LAND, {Num(1), Leaf(code)}), &rc);
    EXPECT_EQ(rc, (int32_t)0x8001000f);
    bool logged = false;
    for (const std::string& l : hook.Texts()) logged |= l.find("sqwtput: unknown leaf " + std::to_string(code)) != std::string::npos;
    EXPECT_TRUE(logged);
    ASSERT_GE(b.size(), 5u);
    EXPECT_EQ(b.substr(b.size() - 5), std::string("0007\0", 5));
  }
  // Lengths beyond their fields are not written either.
  SQLOP* n = Named(SQL_NAME, "A");
  n->u.vleaf.namelen = 33;
  int32_t rc = 0;
  Put(n, &rc);
  EXPECT_EQ(rc, (int32_t)0x8001000f);
}

// ------------------------------------------------------------ older versions

// "0006": everything as "0007" but the join tag's tagfrom, cut to its low
// 16 bits and sign-extended.
TEST_F(Lin, Version0006CutsTagfrom) {
  struct {
    int64_t stored;
    int32_t read;
  } cases[] = {{0x12345678, 0x5678}, {0x0001FFFF, -1}, {0x7FFF8000, -32768}, {5, 5}};
  for (const auto& c : cases) {
    Fx f = Fx::Start("0006");
    f.Head(16, 0, 0).Int(1).Int(2).Int(c.stored).End("0006");
    SQLOP* t = nullptr;
    ASSERT_EQ(Get(f.b, &t), 0);
    EXPECT_EQ(t->code, SQL_JTAG);
    EXPECT_EQ(t->u.jtag.jds, 1);
    EXPECT_EQ(t->u.jtag.flags, 2);
    EXPECT_EQ(t->u.jtag.tagfrom, c.read);
  }
}

// "0005": 8-character names, FUNC as a name leaf, both numbers; "0004"
// without the platform block and the native number; "0003" without the
// int after a table's options; "0002" without datetype.
TEST_F(Lin, OlderVersionsReadTheirOwnLayouts) {
  const double d = 2.5;
  const uint64_t ibm = 0x4128000000000000ULL;  // 2.5
  // "0005"
  {
    Fx f = Fx::Start("0005");
    f.Head(181, 7, 0);
    f.Head(1, 0, -8).Int(4).Chars("PRICE   ").Int(8).Int(24).Int(4);
    f.Head(21, 0, 0).Chars("substr  ");
    f.Head(19, 0, 0).Chars("DATE    ").Int(9).Int(0);
    f.Head(7, 3, 0).Chars("LIB     ").Chars("MEMB    ").Chars("x=1").Int(0);
    f.Head(23, 0, 0).Chars("DICT    ").Chars("D       ").Int(2);
    f.Head(27, 0, 0).Int(5).Chars("hello");
    f.Head(2, 0, -8).Ibm(ibm).Native(d).Int(2);
    f.End("0005");
    SQLOP* t = nullptr;
    ASSERT_EQ(Get(f.b, &t), 0);
    EXPECT_EQ(gcb->yow.lin.native, 2);
    ASSERT_EQ(sqlnarg(t), 7);
    SQLOP* nm = sqwget(t, 0);
    EXPECT_EQ(VName(nm), "PRICE");
    EXPECT_EQ(nm->u.vleaf.var, 4);
    EXPECT_EQ(nm->u.vleaf.offset, 24);
    SQLOP* fn = sqwget(t, 1);
    EXPECT_EQ(fn->code, SQL_FNAM);
    EXPECT_EQ(VName(fn), "SUBSTR");
    EXPECT_EQ(std::string(sqwget(t, 2)->u.fmt.name, (size_t)sqwget(t, 2)->u.fmt.namelen), "DATE");
    SQLOP* tb = sqwget(t, 3);
    EXPECT_EQ(std::string(tb->u.tleaf.mem, (size_t)tb->u.tleaf.memlen), "MEMB");
    EXPECT_EQ(std::string(tb->u.tleaf.opt), "x=1");
    EXPECT_EQ(sqwget(t, 4)->u.sob.aliaslen, 1);
    EXPECT_EQ(std::string(sqwget(t, 5)->u.lleaf.c), "hello");
    EXPECT_EQ(sqwget(t, 6)->u.nleaf.nbr, d);
    EXPECT_EQ(sqwget(t, 6)->u.nleaf.datetype, 2);
  }
  // "0004": one number only, native flag 0.
  {
    Fx f = Fx::Start("0004");
    f.Head(181, 2, 0).Head(2, 0, -8).Ibm(ibm).Int(3).Head(7, 0, 0).Chars("LIB     ").Chars("T       ").Int(0);
    f.End("0004");
    SQLOP* t = nullptr;
    ASSERT_EQ(Get(f.b, &t), 0);
    EXPECT_EQ(gcb->yow.lin.native, 0);
    EXPECT_EQ(sqwget(t, 0)->u.nleaf.nbr, d);
    EXPECT_EQ(sqwget(t, 0)->u.nleaf.datetype, 3);
  }
  // "0003": a table leaf without its closing int; FUNC is unknown there.
  {
    Fx f = Fx::Start("0003");
    f.Head(181, 2, 0).Head(7, 0, 0).Chars("LIB     ").Chars("T       ").Head(2, 0, -8).Ibm(ibm).Int(0);
    f.End("0003");
    SQLOP* t = nullptr;
    ASSERT_EQ(Get(f.b, &t), 0);
    EXPECT_EQ(sqwget(t, 1)->u.nleaf.nbr, d);
    Fx g = Fx::Start("0003");
    g.Head(21, 0, 0).Chars("SUBSTR  ").End("0003");
    EXPECT_EQ(Get(g.b, &t), (int32_t)0x8001000f);
  }
  // "0002": no datetype.
  {
    Fx f = Fx::Start("0002");
    f.Head(181, 2, 0).Head(2, 0, -8).Ibm(ibm).Head(5, 0, 0).End("0002");
    SQLOP* t = nullptr;
    ASSERT_EQ(Get(f.b, &t), 0);
    EXPECT_EQ(sqwget(t, 0)->u.nleaf.nbr, d);
    EXPECT_EQ(sqwget(t, 1)->code, SQL_STAR);
  }
}

struct FatalArg {
  SQL_GCB* gcb;
  const Bytes* bytes;
  SQLOP* root;
  int32_t rc;
};

// A pass-through source in a "0004" or "0005" tree abandons the statement
// with 1025, naming the reader.
TEST_F(Lin, PassThroughInOldTreesAbandonsTheStatement) {
  for (const char* tag : {"0004", "0005"}) {
    SCOPED_TRACE(tag);
    Fx f = Fx::Start(tag);
    f.Head(25, 0, 0).Int(3).Chars("DB2").Int(0).Int(0).Int(0).End(tag);
    FatalArg arg{gcb, &f.b, sqlaloc(gcb, SQL_NULL), 0};
    testing::internal::CaptureStdout();
    // Nothing with a destructor between the jump and the reader.
    int v = sqltest::UnderAbort(
        [](void* p) {
          auto* a = static_cast<FatalArg*>(p);
          a->rc = sqwtget(a->gcb, a->bytes->data(), (int64_t)a->bytes->size(), a->root);
        },
        &arg);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v, 1025);
    EXPECT_NE(out.find("Unsupported function: sqwlin at line "), std::string::npos) << out;
  }
}

// ------------------------------------------------------------ connection text

// The connection text goes enciphered, as upper-case hexadecimal between
// the markers: the 4-byte length, then m = 4 * ((n + 5) / 3) enciphered
// bytes; the text shows nowhere, neither as it is nor in hexadecimal.
TEST_F(Lin, ConnectionTextIsEnciphered) {
  for (int n : {1, 2, 3, 4, 5, 6, 47, 100, 149, 150, 151, 303}) {
    SCOPED_TRACE(n);
    std::string conn;
    for (int i = 0; i < n; ++i) conn.push_back((char)('a' + (i * 7) % 26));
    SQLOP* e = Ext("ORACLE", "o", conn, "select x from y");
    Bytes b = Put(e);
    // Prefix, header, the counted DBMS and alias names.
    size_t at = 25 + 12 + 4 + 6 + 4 + 1;
    const int32_t t = (int32_t)zrtint(b.data() + at, 4);
    const int m = 4 * ((n + 5) / 3);
    EXPECT_EQ(t, 2 * (m + 4) + 20);
    EXPECT_EQ(b.substr(at + 4, 10), "ToP sEcReT");
    const std::string hex = b.substr(at + 14, (size_t)(t - 20));
    EXPECT_EQ(b.substr(at + 4 + (size_t)t - 10, 10), "vZUL 6.12+");
    for (char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
    EXPECT_EQ(b.find(conn), std::string::npos);
    char len_hex[9];
    snprintf(len_hex, sizeof len_hex, "%08X", n);
    EXPECT_EQ(hex.substr(0, 8), len_hex);
    std::string text_hex;
    for (char c : conn) {
      char h[3];
      snprintf(h, sizeof h, "%02X", (unsigned char)c);
      text_hex += h;
    }
    EXPECT_EQ(hex.find(text_hex), std::string::npos);
    // The bytes decipher to the text.
    std::vector<unsigned char> raw((size_t)(m + 4));
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (unsigned char)std::stoi(hex.substr(2 * i, 2), nullptr, 16);
    EXPECT_EQ(zrtint(raw.data(), 4), n);
    ASSERT_EQ(zdcrypt(raw.data() + 4, m, n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.data() + 4), (size_t)n), conn);
    SQLOP* back = nullptr;
    ASSERT_EQ(Get(b.substr(4), &back), 0);
    ExpectSame(e, back, "extl");
  }
}

// A block without both markers is the text as it stands.
TEST_F(Lin, UnframedConnectionBlockIsPlainText) {
  for (std::string block : {std::string("user=a"), std::string("ToP sEcReT") + "0011" + "no tail!!!",
                            std::string(20, 'x'), std::string("ToP sEcReTvZUL 6.12+")}) {
    SCOPED_TRACE(block);
    Fx f = Fx::Start("0007");
    f.Head(25, 0, 0).Int(2).Chars("DB").Int(0).Int((int64_t)block.size()).Chars(block).Int(1).Chars("q").End("0007");
    SQLOP* t = nullptr;
    ASSERT_EQ(Get(f.b, &t), 0);
    ASSERT_EQ(t->u.ext.opt_len, (int32_t)block.size());
    EXPECT_EQ(std::string(t->u.ext.opt_txt), block);
  }
}

// ------------------------------------------------------------ refused input

// A framed block whose hexadecimal is bad, or whose stated length does not
// fit its enciphered bytes.
TEST_F(Lin, BadConnectionBlocksAreRefused) {
  auto frame = [](const std::string& hex) { return std::string("ToP sEcReT") + hex + "vZUL 6.12+"; };
  std::string good;
  {
    SQLOP* e = Ext("D", "", "conn", "");
    Bytes b = Put(e);
    size_t at = 25 + 12 + 4 + 1 + 4;
    int32_t t = (int32_t)zrtint(b.data() + at, 4);
    good = b.substr(at + 14, (size_t)t - 20);
  }
  std::string odd = good.substr(1);
  std::string nonhex = good;
  nonhex[5] = 'G';
  std::string blank = good;
  blank[0] = ' ';
  std::string longer = good;
  longer.replace(0, 8, "7FFFFFFF");
  std::string negative = good;
  negative.replace(0, 8, "FFFFFFFF");
  std::string tooshort = "00000001";
  for (const std::string& hex : {odd, nonhex, blank, longer, negative, tooshort, std::string("00")}) {
    SCOPED_TRACE(hex);
    std::string block = frame(hex);
    Fx f = Fx::Start("0007");
    f.Head(25, 0, 0).Int(1).Chars("D").Int(0).Int((int64_t)block.size()).Chars(block).Int(0).End("0007");
    SQLOP* t = nullptr;
    EXPECT_EQ(Get(f.b, &t), (int32_t)0x8001000f);
  }
  std::string block = frame(good);
  Fx f = Fx::Start("0007");
  f.Head(25, 0, 0).Int(1).Chars("D").Int(0).Int((int64_t)block.size()).Chars(block).Int(0).End("0007");
  SQLOP* t = nullptr;
  ASSERT_EQ(Get(f.b, &t), 0);
  EXPECT_EQ(std::string(t->u.ext.opt_txt), "conn");
}

// Every cut of a good sequence is refused, and reads nothing beyond it.
TEST_F(Lin, TruncatedSequencesAreRefused) {
  SQLOP* root = Node(SQL_SSEL, {Named(SQL_NAME, "A"), Lit(SQL_LITC, std::string(60, 'q')), Num(3),
                                Ext("DB", "a", "conn=1", "select"), nullptr});
  Bytes b = Put(root).substr(4);
  for (size_t n = 0; n < b.size(); ++n) {
    SQLOP* t = nullptr;
    EXPECT_EQ(Get(b.substr(0, n), &t), (int32_t)0x8001000f) << n;
  }
  SQLOP* t = nullptr;
  EXPECT_EQ(Get(b, &t), 0);
}

// Damaged sequences, each refused as a whole.
TEST_F(Lin, DamagedSequencesAreRefused) {
  struct Case {
    const char* what;
    Fx f;
  };
  auto v7 = [] { return Fx::Start("0007"); };
  std::vector<Case> cases;
  cases.push_back({"wrong closing tag", v7().Head(5, 0, 0).End("0006")});
  cases.push_back({"closing tag missing its NUL", v7().Head(5, 0, 0).Chars("0007x")});
  cases.push_back({"unknown version 0008", Fx::Start("0008").Head(5, 0, 0).End("0008")});
  cases.push_back({"unknown version 0001", Fx::Start("0001").Head(5, 0, 0).End("0001")});
  cases.push_back({"tag of letters", Fx::Start("ABCD").Head(5, 0, 0).End("ABCD")});
  cases.push_back({"unknown leaf 29", v7().Head(29, 0, 0).End("0007")});
  cases.push_back({"subquery leaf", v7().Head(12, 0, 0).End("0007")});
  cases.push_back({"negative code", v7().Head(-3, 0, 0).End("0007")});
  cases.push_back({"inner code beyond the table", v7().Head(5000, 0, 0).End("0007")});
  cases.push_back({"EXTQ in 0007", v7().Head(27, 0, 0).Int(0).End("0007")});
  cases.push_back({"name of 33", v7().Head(1, 0, 0).Int(33).Chars(std::string(33, 'n')).Int(8).Int(0).Int(1).End("0007")});
  cases.push_back({"negative name length", v7().Head(4, 0, 0).Int(-1).End("0007")});
  cases.push_back({"function name of 33", v7().Head(21, 0, 0).Int(33).Chars(std::string(33, 'f')).End("0007")});
  cases.push_back({"member name of 33", v7().Head(7, 0, 0).Chars("LIB     ").Int(33).Chars(std::string(33, 'm')).Int(0).End("0007")});
  cases.push_back({"dictionary member of 9", v7().Head(23, 0, 0).Int(9).Chars("ABCDEFGHI").Int(0).Int(0).End("0007")});
  cases.push_back({"format name of 40", v7().Head(19, 0, 0).Int(40).Chars(std::string(40, 'f')).Int(1).Int(0).End("0007")});
  cases.push_back({"literal with len 0", v7().Head(3, 0, 0).End("0007")});
  cases.push_back({"literal longer than the bytes", v7().Head(3, 1000, 0).Chars("abc").End("0007")});
  cases.push_back({"options longer than the bytes", v7().Head(7, 500, 0).Chars("LIB     ").Int(1).Chars("T").Int(0).End("0007")});
  cases.push_back({"negative options length", v7().Head(7, -2, 0).Chars("LIB     ").Int(1).Chars("T").Int(0).End("0007")});
  cases.push_back({"child count beyond the bytes", v7().Head(181, 1000000, 0).Head(5, 0, 0).End("0007")});
  cases.push_back({"negative child count", v7().Head(181, -1, 0).End("0007")});
  cases.push_back({"query text beyond the bytes", v7().Head(25, 0, 0).Int(1).Chars("D").Int(0).Int(0).Int(99999).End("0007")});
  cases.push_back({"column length beyond 16 bits", v7().Head(1, 0, 0).Int(1).Chars("A").Int(70000).Int(0).Int(1).End("0007")});
  cases.push_back({"type beyond 16 bits", v7().Head(5, 0, 0x10000).End("0007")});
  cases.push_back({"format width beyond 16 bits", v7().Head(19, 0, 0).Int(32).Chars(std::string(32, ' ')).Int(-40000).Int(0).End("0007")});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLOP* t = nullptr;
    EXPECT_EQ(Get(c.f.b, &t), (int32_t)0x8001000f);
  }
}

// A nest deeper than any statement makes is refused, not followed down
// the stack.
TEST_F(Lin, DeepNestsAreRefused) {
  Fx f = Fx::Start("0007");
  for (int i = 0; i < 100000; ++i) f.Head(221, 1, 0);
  f.Head(5, 0, 0).End("0007");
  SQLOP* t = nullptr;
  EXPECT_EQ(Get(f.b, &t), (int32_t)0x8001000f);
}

}  // namespace sqwlin_test
