// The option block: layout, builders, lookups, sets and the listing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "op.h"
#include "testkit.h"

namespace option_block_test {

// A block built as the parent builds it.
class Block {
 public:
  // optini1 gives the size, optini2 fills the block and optini3 checks it, in that order. The 0xEE
  // filler makes a field that the builders leave unwritten stand out, where zeros could pass for a
  // value.
  Block() : bytes_((size_t)optini1(), '\xEE') {
    EXPECT_EQ(optini2(p()), 0);
    EXPECT_EQ(optini3(p()), 0);
  }
  char* p() { return bytes_.data(); }
  template <class T>
  T At(size_t off) const {
    // Copied out with memcpy, since the character buffer holds no object of type T and off need
    // not suit its alignment.
    T v;
    memcpy(&v, bytes_.data() + off, sizeof v);
    return v;
  }
  size_t Size() const { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
};

// An eight-byte header, then items of 40 bytes, counted from 0. With 85 items the table ends at 8
// + 85 * 40 = 3408, where the first character slot begins.
size_t ItemOff(int index0) { return 8 + 40 * (size_t)index0; }

// Index of an item by name in the built block (linear, for the tests).
int IndexOf(Block& b, const char* name) {
  for (int i = 0; i < OPT_NITEMS; ++i)
    if (strncmp(b.p() + ItemOff(i), name, OPT_NAMELEN) == 0) return i;
  // Callers that use the index as an offset must check for this first, because ItemOff turns it
  // into a huge value.
  return -1;
}

int32_t GetInt(char* blk, const char* spell, int32_t* v) {
  // The null length pointer says that the caller does not want the length, which for an integer
  // adds nothing.
  return opgetop(blk, spell, v, static_cast<int32_t*>(nullptr));
}

TEST(OptionLayout, SizesAndHeader) {
  Block b;
  // 3408 bytes of header and items plus 7040 bytes of character slots.
  EXPECT_EQ(optini1(), 10448);
  EXPECT_EQ(b.At<int32_t>(0), 85);
  EXPECT_EQ(b.At<int32_t>(4), 0);
  // Names strictly ascending over their 16 bytes, each NUL-terminated.
  for (int i = 0; i < OPT_NITEMS; ++i) {
    const char* name = b.p() + ItemOff(i);
    // A length below the field size means that a NUL lies within the 16 bytes, so the name can be
    // used as a C string.
    EXPECT_LT(strnlen(name, OPT_NAMELEN), (size_t)OPT_NAMELEN);
    if (i > 0) {
      // Strictly less, so that a repeated name fails as well as a misplaced one.
      EXPECT_LT(memcmp(b.p() + ItemOff(i - 1), name, OPT_NAMELEN), 0) << name;
    }
  }
  EXPECT_STREQ(b.p() + ItemOff(0), "ACLPATH");
  EXPECT_STREQ(b.p() + ItemOff(84), "XCI_MAXMEMORY");
}

TEST(OptionLayout, ItemFieldsAtTheirOffsets) {
  Block b;
  struct Case {
    int index1;  // 1-based item number
    const char* name;
    uint32_t flags;
    // The word at 24 depends on the type: the value of an integer or yes/no item, but for a
    // character item the offset of its slot from the start of the block.
    uint32_t word24;  // ival or offset
    uint32_t word28;  // imax or curlen
  };
  // IDLE_TIMEOUT and TRACELVL carry the same value and bound and differ only in their flags, yet
  // GetsAndSets reads the first as 0 and the second as OP_NOTSET. An unset item is therefore told
  // by its flags, not by a zero.
  const Case cases[] = {
      {7, "BINBUFSIZE", 0x2 | 0x20000 | 0x40000, 32768, 2147483647},
      {9, "BYINDEX", 0x1 | 0x20000 | 0x40000, 0, 0},
      {3, "ALLOWMEMLOCK", 0x1 | 0x40000, 1, 0},
      {66, "SEGSIZE", 0x2 | 0x80000, 0, 0},
      {76, "TRACELVL", 0x2, 0, 2147483647},
      {10, "BYRANGEPENALTY", 0x2 | 0x40000, 25, 100},
      {1, "ACLPATH", 0x8, 3408, 0},
      {29, "IDLE_TIMEOUT", 0x2 | 0x20000 | 0x40000, 0, 2147483647},
  };
  for (const Case& c : cases) {
    size_t off = ItemOff(c.index1 - 1);
    // The name is checked first, so an item that moved in the table is reported as such and not
    // just as wrong fields.
    EXPECT_STREQ(b.p() + off, c.name);
    EXPECT_EQ(b.At<uint32_t>(off + 16), c.flags) << c.name;
    EXPECT_EQ(b.At<uint32_t>(off + 20), 0u) << c.name;
    EXPECT_EQ(b.At<uint32_t>(off + 24), c.word24) << c.name;
    EXPECT_EQ(b.At<uint32_t>(off + 28), c.word28) << c.name;
  }
  // A double: value at 24, bound at 32.
  size_t off = ItemOff(34 - 1);
  // A double fills the eight bytes from 24, so its bound lies at 32 and not at 28 as for an
  // integer. The default 33554432 is 32 * 1024 * 1024.
  EXPECT_STREQ(b.p() + off, "INDEX_SORTSIZE");
  EXPECT_EQ(b.At<double>(off + 24), 33554432.0);
  EXPECT_EQ(b.At<double>(off + 32), DBL_MAX);
  // A character slot size at 32.
  EXPECT_EQ(b.At<int32_t>(ItemOff(0) + 32), 1024);
}

TEST(OptionLayout, CharacterSlots) {
  Block b;
  struct Slot {
    const char* name;
    uint32_t offset;
    int32_t maxlen;
  };
  // The slots lie end to end in item order: 3408 + 1024 = 4432, then 4432 + 256 = 4688, and so on.
  // SORT_ALGORITHM has no room of its own, so SQLOPTS starts at the same offset, 8368. Changing
  // one size moves every slot after it.
  const Slot slots[] = {
      {"ACLPATH", 3408, 1024},       {"ALTBINPATH", 4432, 256},  {"DATASET_DEFPRIV", 4688, 256},
      {"DEFCOMPRESS", 4944, 8},      {"DEFENCRYPT", 4952, 8},    {"FMTDOMAIN", 4960, 32},
      {"FMTNAMENODE", 4992, 256},    {"LDAPBINDDN", 5248, 1024}, {"LDAPBINDMETH", 6272, 256},
      {"LDAPSERVER", 6528, 256},     {"LDAPUSRDOM", 6784, 256},  {"LOCALE", 7040, 32},
      {"PASSPATH", 7072, 1024},      {"RYXO_NLSPATH", 8096, 256}, {"SORTMODE", 8352, 16},
      {"SORT_ALGORITHM", 8368, 0},   {"SQLOPTS", 8368, 1024},    {"TMPDOMAIN", 9392, 32},
      {"WORKPATH", 9424, 1024},
  };
  int nchar = 0;
  for (int i = 0; i < OPT_NITEMS; ++i)
    if (b.At<uint32_t>(ItemOff(i) + 16) & OPT_CHAR) ++nchar;
  // As many as the rows above, so a character option added to the block but not to this table is
  // noticed.
  EXPECT_EQ(nchar, 19);
  for (const Slot& s : slots) {
    int i = IndexOf(b, s.name);
    ASSERT_GE(i, 0) << s.name;
    EXPECT_EQ(b.At<uint32_t>(ItemOff(i) + 24), s.offset) << s.name;
    EXPECT_EQ(b.At<int32_t>(ItemOff(i) + 32), s.maxlen) << s.name;
  }
  // The last slot ends exactly where the block does.
  EXPECT_EQ(9424u + 1024u, b.Size());
}

TEST(OptionBuild, SwappedItemsFailTheCheck) {
  // A plain buffer and not a Block, whose constructor would already have run optini3 on the
  // undamaged table.
  std::vector<char> blk((size_t)optini1());
  ASSERT_EQ(optini2(blk.data()), 0);
  // MAXIOBUF and MAXOBSBUF change places.
  char tmp[40];
  // Indexes from 0, so these are the 45th and 46th items.
  char* a = blk.data() + ItemOff(44);
  char* c = blk.data() + ItemOff(45);
  ASSERT_STREQ(a, "MAXIOBUF");
  // Whole 40-byte items are exchanged, so every item stays correct in itself and only the order is
  // wrong.
  memcpy(tmp, a, 40);
  memcpy(a, c, 40);
  memcpy(c, tmp, 40);
  testkit::CaptureStdout cap;
  EXPECT_EQ(optini3(blk.data()), OP_BADTABLE);
  std::string out = cap.Finish();
  // MAXIOBUF now follows MAXOBSBUF, and the message names the later of the two, the one that sorts
  // below its predecessor.
  EXPECT_NE(out.find("ERROR: Option MAXIOBUF Out of Order in option table\n"), std::string::npos) << out;
}

TEST(OptionBuild, UnboundedItemFailsTheCheck) {
  std::vector<char> blk((size_t)optini1());
  ASSERT_EQ(optini2(blk.data()), 0);
  int32_t zero = 0;
  // The names remain in order, so this damage can only be found by the check of the bound.
  memcpy(blk.data() + ItemOff(0) + 32, &zero, 4);  // ACLPATH without a slot
  testkit::CaptureStdout cap;
  EXPECT_EQ(optini3(blk.data()), OP_BADTABLE);
  EXPECT_NE(cap.Finish().find("ERROR: Option ACLPATH improperly initialized\n"), std::string::npos);
}

TEST(OptionBuild, GoodTableIsQuiet) {
  std::vector<char> blk((size_t)optini1());
  ASSERT_EQ(optini2(blk.data()), 0);
  testkit::CaptureStdout cap;
  EXPECT_EQ(optini3(blk.data()), 0);
  // A good table prints nothing, so any output at start-up points to a real fault.
  EXPECT_EQ(cap.Finish(), "");
}

TEST(OptionBuild, InitialisersRefuseWhatTheyCannotStore) {
  Block b;
  testkit::CaptureStdout cap;
  opintinit(b.p(), "NOSUCH", 5, 5);
  opintinit(b.p(), "SEGSIZE", 5, 5);           // obsolete
  opdblinit(b.p(), "BINBUFSIZE", 1.0, 1.0);    // not a double
  // Nine characters for a slot of eight.
  opcharinit(b.p(), "DEFCOMPRESS", "123456789", 9);  // longer than the slot
  opcharinit(b.p(), "DEFCOMPRESS", "ZLIB", 4);
  std::string out = cap.Finish();
  size_t n = 0;
  // The four refused calls print one message each, and the accepted one none. The search resumes
  // one character further on, so no message is counted twice.
  for (size_t at = out.find("Assertion failed: optdefi/"); at != std::string::npos;
       at = out.find("Assertion failed: optdefi/", at + 1))
    ++n;
  EXPECT_EQ(n, 4u) << out;
  char v[8];
  int32_t len = 0;
  ASSERT_EQ(opgetop(b.p(), "DEFCOMPRESS", v, &len, 8), 0);
  // The accepted value is there alone, with its own length of 4, and nothing is left of the nine
  // characters refused before it.
  EXPECT_EQ(std::string(v, (size_t)len), "ZLIB");
  int32_t seg;
  EXPECT_EQ(GetInt(b.p(), "SEGSIZE", &seg), OP_NOTSET);
}

// One table of lookups and sets on a block with the start-up defaults.
TEST(OptionLookup, GetsAndSets) {
  // The steps share this block, and later ones rely on what earlier ones stored or left unset, so
  // their order matters.
  Block b;
  char* blk = b.p();
  int32_t v = -99;

  EXPECT_EQ(GetInt(blk, "BYINDEX", &v), 0);
  EXPECT_EQ(v, 0);
  // The NO spelling finds the item BYINDEX and returns the opposite of the stored 0.
  EXPECT_EQ(GetInt(blk, "NOBYINDEX", &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(opbingt(blk, "NOBYINDEX"), 1);
  EXPECT_EQ(opbingt(blk, "BYINDEX"), 0);
  EXPECT_EQ(opbingt(blk, "noBYINDEX"), 1);  // the prefix in either case, the rest exact
  EXPECT_EQ(GetInt(blk, "nobyindex", &v), OP_UNKNOWN);
  EXPECT_EQ(opbingt(blk, "nobyindex"), OP_UNKNOWN);
  // The prefix cannot be doubled: NOLDAP is known and reads 1, while a second NO before it makes
  // the name unknown.
  EXPECT_EQ(opqopt(blk, "NONOLDAP"), OP_UNKNOWN);
  EXPECT_EQ(opbingt(blk, "NONOLDAP"), OP_UNKNOWN);
  EXPECT_EQ(opbingt(blk, "NOLDAP"), 1);

  EXPECT_EQ(GetInt(blk, "NOTRACELVL", &v), OP_UNKNOWN);
  EXPECT_EQ(opsetop(blk, "NOTRACELVL", &v, 4), OP_UNKNOWN);
  // Asking for the type still finds the item behind the prefix, although reading and setting a
  // number through a NO spelling are refused.
  EXPECT_EQ(opqopt(blk, "NOTRACELVL"), OPT_INT);
  EXPECT_EQ(opbingt(blk, "TRACELVL"), OP_UNKNOWN);  // not yes/no
  // The option exists but has no value, which is kept apart from an unknown name.
  EXPECT_EQ(GetInt(blk, "TRACELVL", &v), OP_NOTSET);

  v = 0;
  EXPECT_EQ(GetInt(blk, "BINBUFSIZE", &v), 0);
  EXPECT_EQ(v, 32768);
  // Starts at -1, so the 0 below must have been written by the call.
  v = -1;
  EXPECT_EQ(GetInt(blk, "IDLE_TIMEOUT", &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(opqopt(blk, "SORTSIZE"), OPT_DBL);
  EXPECT_EQ(opqopt(blk, "WORKPATH"), OPT_CHAR);
  EXPECT_EQ(opqopt(blk, "COREFILE"), OPT_BIN);

  // The bound of 100 is inclusive: 100 is stored, 101 refused. Negative values are refused as
  // well.
  int32_t big = 101, ok = 100;
  EXPECT_EQ(opsetop(blk, "MAXSEGRATIO", &big, 4), OP_RANGE);
  EXPECT_EQ(GetInt(blk, "MAXSEGRATIO", &v), 0);
  EXPECT_EQ(v, 75);  // unchanged
  EXPECT_EQ(opsetop(blk, "MAXSEGRATIO", &ok, 4), 0);
  EXPECT_EQ(GetInt(blk, "MAXSEGRATIO", &v), 0);
  EXPECT_EQ(v, 100);
  int32_t neg = -1;
  EXPECT_EQ(opsetop(blk, "MAXSEGRATIO", &neg, 4), OP_RANGE);

  double d = -1.0, got = 0;
  EXPECT_EQ(opsetop(blk, "SORTSIZE", &d, 8), OP_RANGE);
  // The refused value must not mark the option as set.
  EXPECT_EQ(opgetop(blk, "SORTSIZE", &got, static_cast<int32_t*>(nullptr)), OP_NOTSET);
  // Every ordered comparison with a NaN is false, so a check that only asks whether a value is
  // below 0 or above the bound would let it through.
  d = NAN;
  EXPECT_EQ(opsetop(blk, "SORTSIZE", &d, 8), OP_RANGE);
  // Both ends of the permitted range, 0 and DBL_MAX, and a value in between.
  for (double good : {0.0, 1.5, DBL_MAX}) {
    EXPECT_EQ(opsetop(blk, "SORTSIZE", &good, 8), 0);
    EXPECT_EQ(opgetop(blk, "SORTSIZE", &got, static_cast<int32_t*>(nullptr)), 0);
    EXPECT_EQ(got, good);
  }

  EXPECT_EQ(opsetop(blk, "DEFCOMPRESS", "123456789", 9), OP_TOOLONG);
  char cv[16];
  int32_t len = -1;
  EXPECT_EQ(opgetop(blk, "DEFCOMPRESS", cv, &len, sizeof cv), OP_NOTSET);
  // Eight characters fill the slot and leave no room for a NUL, so the value can only be read with
  // its length.
  EXPECT_EQ(opsetop(blk, "DEFCOMPRESS", "12345678", 8), 0);
  EXPECT_EQ(opgetop(blk, "DEFCOMPRESS", cv, &len, sizeof cv), 0);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(std::string(cv, 8), "12345678");
  EXPECT_EQ(opsetop(blk, "DEFCOMPRESS", "123456789", 9), OP_TOOLONG);
  EXPECT_EQ(opgetop(blk, "DEFCOMPRESS", cv, &len, sizeof cv), 0);
  EXPECT_EQ(std::string(cv, (size_t)len), "12345678");  // a failed set changes nothing
}

TEST(OptionLookup, ObsoleteOptionIsAcceptedAndIgnored) {
  Block b;
  int32_t v = 5;
  testkit::CaptureStdout cap;
  // An obsolete option returns 0, so old settings do not stop a start; the warning is the only
  // sign that the value was dropped.
  EXPECT_EQ(opsetop(b.p(), "SEGSIZE", &v, 4), 0);
  EXPECT_EQ(opbinst(b.p(), "NOINDEX_MMAP"), 0);
  std::string out = cap.Finish();
  EXPECT_NE(out.find("WARNING Option SEGSIZE is OBSOLETE and will be ignored\n"), std::string::npos);
  // The warning repeats the spelling that the caller used, with its NO, and not the item's name.
  EXPECT_NE(out.find("WARNING Option NOINDEX_MMAP is OBSOLETE and will be ignored\n"), std::string::npos);
  // The 5 passed above was not stored.
  EXPECT_EQ(GetInt(b.p(), "SEGSIZE", &v), OP_NOTSET);
  EXPECT_EQ(opbingt(b.p(), "INDEX_MMAP"), OP_NOTSET);
}

TEST(OptionLookup, YesNoSetsInTheSenseOfTheSpelling) {
  Block b;
  char* blk = b.p();
  EXPECT_EQ(opbinst1(blk, "BYINDEX", 1), 0);
  EXPECT_EQ(opbingt(blk, "BYINDEX"), 1);
  // Setting by name alone turns on what the spelling says, so NOBYINDEX stores 0.
  EXPECT_EQ(opbinst(blk, "NOBYINDEX"), 0);
  EXPECT_EQ(opbingt(blk, "BYINDEX"), 0);
  EXPECT_EQ(opbinst(blk, "TRACELVL"), OP_UNKNOWN);
  int32_t one = 1, two = 2;
  EXPECT_EQ(opsetop(blk, "NOBYINDEX", &one, 4), 0);  // stored inverted
  EXPECT_EQ(opbingt(blk, "BYINDEX"), 0);
  // A yes/no option takes only 0 and 1, and the refused 2 leaves the old value in place.
  EXPECT_EQ(opsetop(blk, "BYINDEX", &two, 4), OP_RANGE);
  EXPECT_EQ(opbingt(blk, "BYINDEX"), 0);
  // The set bits: a user setting, then the server's.
  OPTITEM* item = nullptr;
  int negop = -1;
  // item points into the block itself, so the sets below can be followed through its flags without
  // another lookup.
  ASSERT_EQ(opt_find(blk, "NOBYINDEX", &item, &negop), 0);
  EXPECT_EQ(negop, 1);
  EXPECT_STREQ(item->name, "BYINDEX");
  EXPECT_EQ(opsetop1(blk, "BYINDEX", &one, 4, 1), 0);
  // Both bits are masked out together, so this also proves that the other one is off. Each set
  // replaces the mark left by the one before.
  EXPECT_EQ(item->flags & (OPT_SETPARM | OPT_SETSERV), (uint32_t)OPT_SETPARM);
  EXPECT_EQ(opsetop(blk, "BYINDEX", &one, 4), 0);
  EXPECT_EQ(item->flags & (OPT_SETPARM | OPT_SETSERV), (uint32_t)OPT_SETSERV);
}

TEST(OptionLookup, ShortBuffersAndShortValues) {
  Block b;
  char* blk = b.p();
  ASSERT_EQ(opsetop(blk, "WORKPATH", "/work/a", 7), 0);
  char small[4];
  int32_t len = -1;
  EXPECT_EQ(opgetop(blk, "WORKPATH", small, &len, sizeof small), OP_TOOLONG);
  // The length is left alone when the value does not fit, so a caller cannot learn from it how
  // much room is needed.
  EXPECT_EQ(len, -1);
  // Exactly the seven characters of the value. A NUL is not added, and none must be counted on.
  char buf[7];
  EXPECT_EQ(opgetop(blk, "WORKPATH", buf, &len, sizeof buf), 0);
  EXPECT_EQ(std::string(buf, 7), "/work/a");
  double d;
  // The size passed counts, not that of the variable: an integer needs 4 bytes and a double 8.
  EXPECT_EQ(opgetop(blk, "BINBUFSIZE", &d, nullptr, 3), OP_TOOLONG);
  EXPECT_EQ(opgetop(blk, "INDEX_SORTSIZE", &d, nullptr, 4), OP_TOOLONG);
  int32_t v = 7;
  EXPECT_EQ(opsetop(blk, "BINBUFSIZE", &v, 2), OP_RANGE);  // not a whole word
  EXPECT_EQ(opsetop(blk, "WORKPATH", "", 0), 0);          // an empty value is a value
  EXPECT_EQ(opgetop(blk, "WORKPATH", buf, &len, sizeof buf), 0);
  // Status 0 with length 0, which differs from OP_NOTSET for an option without a value.
  EXPECT_EQ(len, 0);
  // An integer set with 8 bytes keeps its bound.
  int64_t wide = 5;
  // The value lies at 24 and its bound right behind it at 28, so storing all eight bytes would run
  // over the bound.
  EXPECT_EQ(opsetop(blk, "MAXSEGRATIO", &wide, 8), 0);
  int32_t big = 101;
  EXPECT_EQ(opsetop(blk, "MAXSEGRATIO", &big, 4), OP_RANGE);
}

// A number option read into a variable of another number type gives its
// value: an integer or yes/no option into a double or a wide integer, a
// double option into integers (clamped to their range).  Reading an integer
// option's four bytes as a double once made BINBUFSIZE 32768 a denormal
// near zero, and spilled groups were read back one record a read.
TEST(OptionLookup, NumbersReadIntoAnyNumberType) {
  Block b;
  char* blk = b.p();
  double d = -1;
  EXPECT_EQ(opgetop(blk, "BINBUFSIZE", &d, static_cast<int32_t*>(nullptr)), 0);
  EXPECT_EQ(d, 32768.0);
  int64_t wide = -1;
  EXPECT_EQ(opgetop(blk, "SEQIOBUFMIN", &wide, static_cast<int32_t*>(nullptr)), 0);
  EXPECT_EQ(wide, 65536);
  int32_t lvl = 3;
  ASSERT_EQ(opsetop(blk, "TRACELVL", &lvl, 4), 0);
  EXPECT_EQ(opgetop(blk, "TRACELVL", &d, static_cast<int32_t*>(nullptr)), 0);
  EXPECT_EQ(d, 3.0);
  ASSERT_EQ(opbinst(blk, "NOBYINDEX"), 0);
  // The sense of the spelling is applied before the conversion: the stored 0 reads as 1.0 through
  // NOBYINDEX and as 0.0 through BYINDEX.
  EXPECT_EQ(opgetop(blk, "NOBYINDEX", &d, static_cast<int32_t*>(nullptr)), 0);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(opgetop(blk, "BYINDEX", &d, static_cast<int32_t*>(nullptr)), 0);
  EXPECT_EQ(d, 0.0);

  struct Case {
    double set;
    int32_t as32;
    uint32_t asu32;
    int64_t as64;
  };
  // Fractions are cut off, so 1.75 gives 1. 5e9 exceeds both 32-bit ranges and is held at their
  // largest values, while 64 bits take it exactly. The limit has to come before the cast, because
  // C++ leaves the conversion of an out-of-range double undefined.
  const Case cases[] = {
      {33554432.0, 33554432, 33554432u, 33554432},
      {1.75, 1, 1u, 1},
      {0.0, 0, 0u, 0},
      {5e9, INT32_MAX, UINT32_MAX, 5000000000LL},
      {DBL_MAX, INT32_MAX, UINT32_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_EQ(opsetop(blk, "INDEX_SORTSIZE", &c.set, 8), 0);
    // The starting values occur in no row, so a read that writes nothing cannot pass.
    int32_t i32 = -1;
    uint32_t u32 = 7;
    int64_t i64 = -1;
    float f = -1;
    EXPECT_EQ(opgetop(blk, "INDEX_SORTSIZE", &i32, static_cast<int32_t*>(nullptr)), 0);
    EXPECT_EQ(i32, c.as32);
    EXPECT_EQ(opgetop(blk, "INDEX_SORTSIZE", &u32, static_cast<int32_t*>(nullptr)), 0);
    EXPECT_EQ(u32, c.asu32);
    EXPECT_EQ(opgetop(blk, "INDEX_SORTSIZE", &i64, static_cast<int32_t*>(nullptr)), 0);
    EXPECT_EQ(i64, c.as64);
    EXPECT_EQ(opgetop(blk, "INDEX_SORTSIZE", &f, static_cast<int32_t*>(nullptr)), 0);
    EXPECT_EQ(f, static_cast<float>(c.set));
  }
  // Not set, unknown, no block and character options answer as before.
  EXPECT_EQ(opgetop(blk, "SORTSIZE", &wide, static_cast<int32_t*>(nullptr)), OP_NOTSET);
  EXPECT_EQ(opgetop(blk, "NOSUCHOPTION", &d, static_cast<int32_t*>(nullptr)), OP_UNKNOWN);
  EXPECT_EQ(opgetop(nullptr, "BINBUFSIZE", &d, static_cast<int32_t*>(nullptr)), OP_NOBLOCK);
  ASSERT_EQ(opsetop(blk, "WORKPATH", "/w", 2), 0);
  // The two characters would fit in the eight bytes of wide, yet text is refused and not copied
  // into a number.
  EXPECT_EQ(opgetop(blk, "WORKPATH", &wide, static_cast<int32_t*>(nullptr)), OP_TOOLONG);
}

TEST(OptionLookup, UnknownNamesAndNullBlock) {
  Block b;
  int32_t v = 1;
  char cv[8];
  int32_t len;
  // Neither starting value is a valid answer, so the first lookup must be seen to clear both
  // outputs even though it fails.
  OPTITEM* item = reinterpret_cast<OPTITEM*>(1);
  int negop = 5;
  for (char* blk : {b.p(), static_cast<char*>(nullptr)}) {
    // Without a block the answer is OP_NOBLOCK whatever the name, so that check comes before the
    // lookup.
    int32_t want = blk ? OP_UNKNOWN : OP_NOBLOCK;
    // One letter more and one less than a real name, an empty name, and one longer than the
    // 16-byte name field. A comparison of only part of the name would accept some of these.
    for (const char* name : {"NOSUCHOPTION", "BINBUFSIZEX", "BINBUFSIZ", "", "A_NAME_LONGER_THAN_SIXTEEN"}) {
      EXPECT_EQ(opt_find(blk, name, &item, &negop), want) << name;
      EXPECT_EQ(item, nullptr);
      EXPECT_EQ(negop, 0);
      EXPECT_EQ(opgetop(blk, name, cv, &len, sizeof cv), want) << name;
      EXPECT_EQ(opbingt(blk, name), want);
      EXPECT_EQ(opqopt(blk, name), want);
      EXPECT_EQ(opsetop(blk, name, &v, 4), want);
      EXPECT_EQ(opsetop1(blk, name, &v, 4, 1), want);
      EXPECT_EQ(opbinst(blk, name), want);
      EXPECT_EQ(opbinst1(blk, name, 1), want);
    }
  }
  EXPECT_EQ(opgetop(nullptr, "BINBUFSIZE", &v, nullptr), OP_NOBLOCK);
  EXPECT_EQ(optini2(nullptr), OP_NOBLOCK);
  EXPECT_EQ(optini3(nullptr), OP_NOBLOCK);
}

TEST(OptionLookup, DamagedBlockIsNotTrusted) {
  Block b;
  char* blk = b.p();
  ASSERT_EQ(opsetop(blk, "WORKPATH", "/w", 2), 0);
  int i = IndexOf(b, "WORKPATH");
  size_t off = ItemOff(i);
  char buf[2048];
  int32_t len;
  // A slot that leaves the block.
  uint32_t badoff = 10000;
  memcpy(blk + off + 24, &badoff, 4);
  EXPECT_EQ(opgetop(blk, "WORKPATH", buf, &len, sizeof buf), OP_NOTSET);
  EXPECT_EQ(opsetop(blk, "WORKPATH", "/x", 2), OP_TOOLONG);
  // A length beyond the slot.
  uint32_t goodoff = 9424;
  // More than the slot of 1024 and also more than buf. The answer is OP_NOTSET and not OP_TOOLONG,
  // so the stored length is rejected before it is compared with the caller's buffer.
  int32_t badlen = 5000;
  memcpy(blk + off + 24, &goodoff, 4);
  memcpy(blk + off + 28, &badlen, 4);
  EXPECT_EQ(opgetop(blk, "WORKPATH", buf, &len, sizeof buf), OP_NOTSET);
  // A count beyond the items.
  int32_t count = 1000;
  memcpy(blk, &count, 4);
  int32_t v;
  EXPECT_EQ(GetInt(blk, "BINBUFSIZE", &v), OP_UNKNOWN);
  char* msg = nullptr;
  int mlen = -1;
  opt_dumpf(blk, &msg, &mlen);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(strlen(msg), strlen("Option Name       Type     Set By   Value\n"
                                "-----------       ------   ------   ------------\n"));
  // The listing is allocated for the caller, who releases it with free.
  free(msg);
}

TEST(OptionNumbers, Isint) {
  struct Case {
    const char* text;
    int32_t rc;
    int32_t value;
  };
  // 2048M is 2147483648, one more than fits, and is stored as 2147483647, but the same number
  // written out in digits is refused with -8. Hexadecimal takes all 32 bits, so 0xFFFFFFFF is -1.
  // A sign is accepted and dropped. Malformed text gives -6.
  const Case cases[] = {
      {"64K", 0, 65536},
      {"64k", 0, 65536},
      {"2048M", 0, 2147483647},
      {"2097152K", 0, 2147483647},
      {"2G", 0, 2147483647},
      {"1G", 0, 1073741824},
      {"2049M", -8, 0},
      {"3G", -8, 0},
      {"0x1F", 0, 31},
      {"0XfF", 0, 255},
      {"0xFFFFFFFF", 0, -1},
      {"0x100000000", -8, 0},
      {"-5", 0, 5},
      {"+12", 0, 12},
      {"0", 0, 0},
      {"2147483647", 0, 2147483647},
      {"2147483648", -8, 0},
      {"12345678901", -8, 0},   // eleven digits: read, too large
      {"123456789012", -8, 0},  // a twelfth character
      {"1.5K", -6, 0},
      {"12KM", -6, 0},
      {"K", -6, 0},
      {"", -6, 0},
      {"-", -6, 0},
      {"12X", -6, 0},
      {"1K2", -6, 0},
  };
  for (const Case& c : cases) {
    // A failed conversion must leave this value untouched, which the second check in the loop
    // relies on.
    int32_t v = -12345;
    EXPECT_EQ(isint(c.text, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.rc == 0 ? c.value : -12345) << c.text;
  }
  int32_t v;
  EXPECT_EQ(isint(nullptr, &v), -6);
}

TEST(OptionNumbers, Isdbl) {
  struct Case {
    const char* text;
    int32_t rc;
    double value;
  };
  // The suffix multiplies by powers of 1024: 1.5K is 1.5 * 1024 = 1536. Malformed text is -7 here,
  // where isint gives -6. Fifteen digits are read and sixteen refused with -8, and an exponent is
  // not understood.
  const Case cases[] = {
      {"1.5K", 0, 1536.0},
      {"1.5", 0, 1.5},
      {".5", 0, 0.5},
      {"5.", 0, 5.0},
      {"-2.5", 0, 2.5},
      {"4G", 0, 4294967296.0},
      {"1000000G", 0, 1073741824e6},
      {"1.2.3", -7, 0},
      {"1KM", -7, 0},
      {"K", -7, 0},
      {".", -7, 0},
      {".K", -7, 0},
      {"", -7, 0},
      {"1X", -7, 0},
      {"1e5", -7, 0},
      {"123456789012345", 0, 123456789012345.0},
      {"1234567890123456", -8, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(isdbl(c.text, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.rc == 0 ? c.value : -1) << c.text;
  }
  double v;
  // A null text gives -6, as in isint, and not the -7 of malformed text.
  EXPECT_EQ(isdbl(nullptr, &v), -6);
}

TEST(OptionListing, SmallBlock) {
  Block b;
  char* blk = b.p();
  ASSERT_EQ(opsetop1(blk, "ACLPATH", "/acl/dir", 8, 1), 0);
  int32_t five = 5;
  ASSERT_EQ(opsetop1(blk, "APPMAXSEGBIN", &five, 4, 1), 0);
  // The first 26 items only: ACLPATH ... FMTNAMEPORT.
  int32_t count = 26;
  memcpy(blk, &count, 4);
  // Only 8 of the 26 items appear. Undocumented ones are listed, with their mark, only when a user
  // set them; documented ones are listed even without a value, as <default>. A yes/no option shows
  // the spelling that is true, so a stored 0 prints as NOBYINDEX.
  const std::string want =
      "Option Name       Type     Set By   Value\n"
      "-----------       ------   ------   ------------\n"
      "\"ACLPATH\"         Char     User     '/acl/dir' [undocumented]\n"
      "\"APPMAXSEGBIN\"    Integer  User     5 [undocumented]\n"
      "\"BINBUFSIZE\"      Integer  Server   32768\n"
      "\"BYINDEX\"         Binary   Server   NOBYINDEX\n"
      "\"COREFILE\"        Binary   Server   NOCOREFILE\n"
      "\"FMTDOMAIN\"       Char     Server   <default>\n"
      "\"FMTNAMENODE\"     Char     Server   <default>\n"
      "\"FMTNAMEPORT\"     Integer  Server   <default>\n";
  char* msg = nullptr;
  int len = 0;
  opt_dumpf(blk, &msg, &len);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(std::string(msg, (size_t)len), want);
  // The length does not count the closing NUL, which is there all the same.
  EXPECT_EQ(msg[len], '\0');
  free(msg);

  testkit::CaptureStdout cap;
  opt_dump(blk);
  EXPECT_EQ(cap.Finish(), want);
}

TEST(OptionListing, FullBlockWithLongValues) {
  Block b;
  char* blk = b.p();
  // Fills the five largest slots to the last byte, with no NUL between a value and whatever
  // follows it, so the listing must go by the stored length.
  std::string longval(1024, 'w');
  for (const char* name : {"ACLPATH", "LDAPBINDDN", "PASSPATH", "SQLOPTS", "WORKPATH"})
    ASSERT_EQ(opsetop1(blk, name, longval.data(), 1024, 1), 0);
  int32_t one = 1;
  ASSERT_EQ(opsetop1(blk, "BYINDEX", &one, 4, 1), 0);
  double d = 2.5;
  ASSERT_EQ(opsetop(blk, "GRPBYROWCACHE", &d, 8), 0);
  char* msg = nullptr;
  int len = 0;
  opt_dumpf(blk, &msg, &len);
  ASSERT_NE(msg, nullptr);
  std::string text(msg, (size_t)len);
  free(msg);
  // The length and the first NUL agree, so no NUL has slipped into the middle of the text.
  EXPECT_EQ(text.size(), strlen(text.c_str()));
  EXPECT_NE(text.find("\"WORKPATH\"        Char     User     '" + longval + "'\n"), std::string::npos);
  EXPECT_NE(text.find("\"BYINDEX\"         Binary   User     BYINDEX\n"), std::string::npos);
  EXPECT_NE(text.find("\"GRPBYROWCACHE\"   Double   Server   2.500000\n"), std::string::npos);
  EXPECT_NE(text.find("\"INDEX_SORTSIZE\"  Double   Server   33554432.000000\n"), std::string::npos);
  EXPECT_EQ(text.find("ALLOWMEMLOCK"), std::string::npos);  // undocumented, set by the server
  // msg still holds the address freed above; with no block the call must replace it by null and
  // set the length to 0.
  opt_dumpf(nullptr, &msg, &len);
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(len, 0);
}

}  // namespace option_block_test
