// Code streams: opening, options, segments and object locations, init
// records, and out of memory under the client's jump buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wgtest.h"
#include "xm.h"

namespace wgstream_test {

// The inherited fixture opens root_ with flags 0 before a test and ends it afterwards, so a test
// ends just the further streams it opens itself.
class WgStreamTest : public StreamTest {};

// The index is not checked: i must stay below 50, the number of records the first block holds,
// since later ones lie in a chained block.
const WG_INIT* InitRecord(VGSEGHD* root, int i) {
  // The records of the first block, in the order made.
  return reinterpret_cast<const WG_INIT*>(root->initr.memblock) + i;
}

TEST_F(WgStreamTest, OpenSetsUpTheStream) {
  EXPECT_EQ(root_->numsegments, 3);
  EXPECT_EQ(root_->stmtid_cnt, 2);
  // Eight bytes of segment 0 count as used from the start. The first variable slot therefore lands
  // at offset 8, and no slot there gets location 0, the value Prog's emitters pass to wgemit for
  // an absent operand.
  EXPECT_EQ(root_->segments[0].length, 8);
  EXPECT_EQ(root_->segments[1].length, 0);
  EXPECT_EQ(root_->segments[2].length, 0);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(root_->segments[s].type, WG_V_NUM);
  EXPECT_EQ(root_->num_icodes, 150);
  EXPECT_EQ(root_->num_initrecs, 50);
  EXPECT_EQ(root_->size_initblock, 1024);
  EXPECT_EQ(root_->icodes.endpos - root_->icodes.memblock, 149 * (long)sizeof(PINST));
  EXPECT_EQ(root_->initr.endpos - root_->initr.memblock, 50 * (long)sizeof(WG_INIT));
  EXPECT_EQ(root_->except_func, vvgdefexcept);
  EXPECT_EQ(root_->except_func(1, nullptr, nullptr, nullptr, 0, nullptr), -1);
  EXPECT_EQ(root_->code_tid, gettid());
  VGGCB* gcb = static_cast<VGGCB*>(vvgvgcb(6));
  ASSERT_NE(gcb, nullptr);
  EXPECT_EQ(gcb->codeparms, root_);
  EXPECT_EQ(gcb->cglock_root, nullptr);

  // Open streams form a list with the newest at its head: codeparms moves to big, whose next is
  // root_, and goes back to root_ once big has been closed and ended. These flags also give larger
  // tables, 410 entries where flags 0 gave 150 and 50.
  VGSEGHD* big = nullptr;
  ASSERT_EQ(wgopen(&big, 67, nullptr, 0), 0);
  EXPECT_EQ(big->flags, 67u);
  EXPECT_EQ(big->num_icodes, 410);
  EXPECT_EQ(big->num_initrecs, 410);
  EXPECT_EQ(gcb->codeparms, big);
  EXPECT_EQ(big->next, root_);
  EXPECT_EQ(wgclose(big), 0);
  EXPECT_EQ(wgexect(big), 0);
  EXPECT_EQ(gcb->codeparms, root_);
  EXPECT_EQ(*wggudlp(root_), nullptr);
  EXPECT_EQ(wggudlp(root_), &root_->userloc);
}

// A location carries its segment number from bit 59 up and the offset below it: segment 1 at
// offset 0 is 0x0800000000000000, segment 2 at offset 8 is 0x1000000000000008. Variable slots go
// to segment 0, constants to 1, externals to 2, and client segments start at 3.
TEST_F(WgStreamTest, ObjectLocationsAndAlignment) {
  objloc v, c, e1, e2, x;
  int s1, s2, s3;
  ASSERT_EQ(wgdfobj(root_, &v, 0, &v), 0);
  ASSERT_EQ(wgdfobj(root_, &c, 1, &c), 0);
  ASSERT_EQ(wgextrn(root_, &e1), 0);
  ASSERT_EQ(wgextrn(root_, &e2), 0);
  ASSERT_EQ(wgsegi(root_, WG_V_NUM, &s1), 0);
  ASSERT_EQ(wgsegi(root_, WG_V_CHAR, &s2), 0);
  ASSERT_EQ(wgsegi(root_, WG_C_INT, &s3), 0);
  const char byte = 7;
  const int32_t four = 4;
  objloc b1, i1, b2, i2;
  // The same byte-then-int pair goes through both calls because they place it differently: wgsegad
  // puts the int at offset 8, wgsegal at 4. The three shorts then start at 8 and bring segment 6
  // to 8 + 3 * 2 = 14 bytes.
  ASSERT_EQ(wgsegad(root_, s1, &byte, 1, WG_BYTE, 0, 1, &b1), 0);
  ASSERT_EQ(wgsegad(root_, s1, &four, 4, WG_INT, 0, 1, &i1), 0);
  ASSERT_EQ(wgsegal(root_, s3, WG_BYTE, 0, 1, &b2), 0);
  ASSERT_EQ(wgsegal(root_, s3, WG_INT, 0, 1, &i2), 0);
  ASSERT_EQ(wgsegal(root_, s3, WG_SHORT, 0, 3, &x), 0);

  struct Row {
    const char* what;
    uint64_t got, want;
  } rows[] = {
      {"first variable slot", v, 8},
      {"first constant slot", c, 0x0800000000000000ULL},
      {"first external slot", e1, 0x1000000000000000ULL},
      {"second external slot", e2, 0x1000000000000008ULL},
      {"first client segment", (uint64_t)s1, 3},
      {"segment after a character segment", (uint64_t)s3, 6},
      {"character segment", (uint64_t)s2, 4},
      {"byte by wgsegad", b1, wgmkloc(3, 0)},
      {"int after a byte by wgsegad", i1, wgmkloc(3, 8)},
      {"byte by wgsegal", b2, wgmkloc(6, 0)},
      {"int after a byte by wgsegal", i2, wgmkloc(6, 4)},
      {"shorts after an int", x, wgmkloc(6, 8)},
      {"length of segment 6", (uint64_t)root_->segments[6].length, 14},
      {"segment 0", (uint64_t)root_->segments[0].length, 16},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;

  // A character segment takes two numbers, its own and the next one for its descriptors. Made
  // first in a new stream it is 3, its descriptors are 4, and the segment after it is 5.
  VGSEGHD* fresh = nullptr;
  ASSERT_EQ(wgopen(&fresh, 0, nullptr, 0), 0);
  int n = -1;
  ASSERT_EQ(wgsegi(fresh, WG_V_CHAR, &n), 0);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(wgsegi(fresh, WG_V_NUM, &n), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(fresh->segments[4].type, WG_DESC);
  wgexect(fresh);
}

TEST_F(WgStreamTest, TwentyFirstSegmentIsRefused) {
  int n = -1;
  for (int i = 3; i < 18; ++i) ASSERT_EQ(wgsegi(root_, WG_V_NUM, &n), 0);
  ASSERT_EQ(wgsegi(root_, WG_V_CHAR, &n), 0);  // 18 and 19
  EXPECT_EQ(n, 18);
  EXPECT_EQ(root_->numsegments, 20);
  n = -1;
  EXPECT_EQ(wgsegi(root_, WG_V_NUM, &n), WG_RC_BADARG);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(root_->numsegments, 20);

  VGSEGHD* s = nullptr;
  ASSERT_EQ(wgopen(&s, 0, nullptr, 0), 0);
  // Sixteen segments bring the count to 19, leaving number 19 alone. That the label segment then
  // gets 19 shows that the refused character segment did not use it up.
  for (int i = 3; i < 19; ++i) ASSERT_EQ(wgsegi(s, WG_C_DOUBLE, &n), 0);
  EXPECT_EQ(wgsegi(s, WG_V_CHAR, &n), WG_RC_BADARG);  // needs two numbers, one is left
  EXPECT_EQ(wgsegi(s, WG_C_LABEL, &n), 0);
  EXPECT_EQ(n, 19);
  wgexect(s);
}

TEST_F(WgStreamTest, BadDeclarationsAreRefused) {
  int num, chr;
  ASSERT_EQ(wgsegi(root_, WG_V_NUM, &num), 0);
  ASSERT_EQ(wgsegi(root_, WG_V_CHAR, &chr), 0);
  // A marker value: the refused wgsegal and wgsegad calls share o as their output, and the check
  // for 77 at the end shows that none of them wrote to it.
  objloc o = 77;
  const long before = root_->segments[num].length;
  // The calls run while this array is initialised, top to bottom, before a status is compared.
  // Later rows and the length check index with num, so the two refused wgsegi calls must leave it
  // unchanged too.
  struct {
    const char* what;
    int32_t rc;
  } rows[] = {
      {"segment type 0", wgsegi(root_, WG_DESC, &num)},
      {"segment type 6", wgsegi(root_, 6, &num)},
      {"segment not made", wgsegal(root_, 9, WG_INT, 0, 1, &o)},
      {"negative segment", wgsegal(root_, -1, WG_INT, 0, 1, &o)},
      {"descriptor segment", wgsegal(root_, chr + 1, WG_INT, 0, 1, &o)},
      {"type void", wgsegal(root_, num, WG_VOID, 0, 1, &o)},
      {"two type bits", wgsegal(root_, num, WG_INT | WG_LONG, 0, 1, &o)},
      {"negative length", wgsegal(root_, num, WG_AREA, -1, 1, &o)},
      {"character object too long for its descriptor", wgsegal(root_, chr, WG_CHAR, 40000, 1, &o)},
      {"count past any segment", wgsegal(root_, num, WG_LONG, 0, 1L << 40, &o)},
      {"value without source", wgsegad(root_, num, nullptr, 4, WG_AREA, 8, 1, &o)},
      {"negative value length", wgsegad(root_, num, "x", -1, WG_AREA, 8, 1, &o)},
      {"external slot outside segment 2", wgexdef(root_, wgmkloc(0, 8), (void*)&o)},
      {"external slot not made", wgexdef(root_, wgmkloc(2, 0), (void*)&o)},
      {"opcode beyond the table", wgemit(root_, WG_NOPCODES, WG_INT, 0, 0, 0, 0)},
  };
  for (const auto& r : rows) EXPECT_EQ(r.rc, WG_RC_BADARG) << r.what;
  EXPECT_EQ(o, 77u);
  EXPECT_EQ(root_->segments[num].length, before);
  EXPECT_EQ(root_->icode_count, 0);
}

TEST_F(WgStreamTest, CharacterObjectsGetDescriptorRecords) {
  int chr;
  ASSERT_EQ(wgsegi(root_, WG_V_CHAR, &chr), 0);
  objloc three, v;
  // Three strings of 5 take 15 bytes in the character segment, but the location returned is that
  // of the first 16-byte descriptor in the next segment. The following object thus gets offset 3 *
  // 16 = 48 there, and the totals become 15 + 10 = 25 data bytes and 64 descriptor bytes.
  ASSERT_EQ(wgsegal(root_, chr, WG_CHAR, 5, 3, &three), 0);
  EXPECT_EQ(wglocseg(three), chr + 1);
  EXPECT_EQ(wglocoff(three), 0u);
  char value[4] = "abc";
  ASSERT_EQ(wgsegad(root_, chr, value, 3, WG_CHARV, 10, 1, &v), 0);
  memcpy(value, "xyz", 3);  // copied at once
  EXPECT_EQ(v, wgmkloc(chr + 1, 48));
  EXPECT_EQ(root_->segments[chr].length, 25);
  EXPECT_EQ(root_->segments[chr + 1].length, 64);

  ASSERT_EQ(root_->num_initr_made, 3);
  const WG_INIT* d1 = InitRecord(root_, 0);
  EXPECT_EQ(d1->object, three);
  // Counts the copies after the first, so three strings give 2 and a single object gives 0.
  EXPECT_EQ(d1->number, 2);
  EXPECT_EQ(d1->length, 16);
  WGSTRING t;
  memcpy(&t, reinterpret_cast<void*>(d1->dataobj), sizeof t);
  EXPECT_EQ(t.maxlen, 5);
  EXPECT_EQ(t.curlen, 5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t.data), 0u);
  const WG_INIT* d2 = InitRecord(root_, 1);
  memcpy(&t, reinterpret_cast<void*>(d2->dataobj), sizeof t);
  EXPECT_EQ(d2->object, v);
  EXPECT_EQ(t.maxlen, 10);
  EXPECT_EQ(t.curlen, 3);
  // At this stage data holds an offset into the character segment, not an address: the second
  // object starts after the 15 bytes of the first.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t.data), 15u);
  const WG_INIT* val = InitRecord(root_, 2);
  EXPECT_EQ(val->object, v);
  EXPECT_EQ(val->number, 0);
  EXPECT_EQ(val->length, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(val->dataobj), 3), "abc");
}

TEST_F(WgStreamTest, ValuesInlineInStorageOrOwnAllocationAndNeverPastTheirObject) {
  int num;
  ASSERT_EQ(wgsegi(root_, WG_V_NUM, &num), 0);
  const double one = 1.5;
  objloc o;
  // For a double the two lengths given do not count: 99 is passed for both and the record still
  // says 8.
  ASSERT_EQ(wgsegad(root_, num, &one, 99, WG_DOUBLE, 99, 1, &o), 0);
  const WG_INIT* r = InitRecord(root_, 0);
  EXPECT_EQ(r->length, 8);
  double got;
  // dataobj itself holds the eight bytes here, whereas for the 6-byte and 600-byte areas below it
  // is the address of the stored copy.
  memcpy(&got, &r->dataobj, 8);  // inline
  EXPECT_EQ(got, 1.5);
  // A value longer than its object is cut to it.
  ASSERT_EQ(wgsegad(root_, num, "0123456789", 10, WG_AREA, 4, 1, &o), 0);
  r = InitRecord(root_, 1);
  EXPECT_EQ(r->length, 4);
  // Copies of a shorter value are padded to the object size.
  ASSERT_EQ(wgsegad(root_, num, "ab", 2, WG_AREA, 6, 3, &o), 0);
  r = InitRecord(root_, 2);
  EXPECT_EQ(r->number, 2);
  EXPECT_EQ(r->length, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->dataobj), 6), std::string("ab\0\0\0\0", 6));
  // Over 500 bytes: an allocation of its own, outside the init data blocks.
  std::vector<char> big(600, 'q');
  ASSERT_EQ(wgsegad(root_, num, big.data(), 600, WG_AREA, 600, 1, &o), 0);
  r = InitRecord(root_, 3);
  EXPECT_EQ(r->length, 600);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->dataobj), 600), std::string(600, 'q'));
  for (VGCHAIN* b = root_->initb.next; b; b = b->next) {
    char* p = reinterpret_cast<char*>(r->dataobj);
    EXPECT_FALSE(p >= b->memblock && p < b->endpos);
  }
  // Function slots.
  objloc f;
  ASSERT_EQ(wgintrn(root_, reinterpret_cast<void*>(&InitRecord), &f), 0);
  r = InitRecord(root_, 4);
  EXPECT_EQ(r->object, f);
  EXPECT_EQ(r->dataobj, reinterpret_cast<uint64_t>(&InitRecord));
}

TEST_F(WgStreamTest, InitBlocksGrow) {
  int num;
  ASSERT_EQ(wgsegi(root_, WG_V_NUM, &num), 0);
  objloc o;
  const char v[100] = {};
  // 50 records fill the first block; the 51st starts a block of 50, and
  // the next size is 100.
  for (int i = 0; i < 51; ++i) ASSERT_EQ(wgsegad(root_, num, v, 100, WG_AREA, 100, 1, &o), 0);
  ASSERT_NE(root_->initr.next, nullptr);
  EXPECT_EQ(root_->cur_initr, root_->initr.next);
  EXPECT_EQ(root_->cur_initr->endpos - root_->cur_initr->memblock, 50 * (long)sizeof(WG_INIT));
  EXPECT_EQ(root_->num_initrecs, 100);
  // 51 values of 100 bytes: data blocks of 1024, 2048, 4096.
  int blocks = 0;
  // Leaving padding aside, 10 values fit in 1024 bytes and 20 in 2048, so the remaining 21 need
  // the block of 4096.
  for (VGCHAIN* b = root_->initb.next; b; b = b->next) ++blocks;
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(root_->size_initblock, 4096);  // not doubled once at 4096
}

// Option values carry over from row to row, so a row expects the state after the rows above it,
// and reordering rows breaks them. DEBUG=maybe, for example, still expects the 1s that debug=yes
// set, because a refused text changes nothing. The two long names mark the length limit: 32
// characters are a bad argument, 31 just an unsupported option.
TEST_F(WgStreamTest, OptionsTable) {
  VGGCB* gcb = static_cast<VGGCB*>(vvgvgcb(6));
  struct {
    const char* text;
    int32_t rc;
    int bindtrace, listing, dump, nomprotect;
  } rows[] = {
      {"debug=yes", 0, 1, 0, 1, 0},
      {"DEBUG=maybe", WG_RC_BADARG, 1, 0, 1, 0},
      {"TRACE", WG_RC_NOTSUPP, 1, 0, 1, 0},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", WG_RC_BADARG, 1, 0, 1, 0},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ12345", WG_RC_NOTSUPP, 1, 0, 1, 0},
      {"Debug:N", 0, 0, 0, 0, 0},
      {"DISASM", 0, 0, 1, 0, 0},
      {"disasm=0", 0, 0, 0, 0, 0},
      {"disasm=", 0, 0, 1, 0, 0},
      {"NoMProtect:y", 0, 0, 1, 0, 1},
      {"nomprotect=no", 0, 0, 1, 0, 0},
      {"DEBUG=1=2", WG_RC_BADARG, 0, 1, 0, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(wgsetopt(r.text), r.rc) << r.text;
    EXPECT_EQ(gcb->options[WGO_BINDTRACE], r.bindtrace) << r.text;
    EXPECT_EQ(gcb->options[WGO_LISTING], r.listing) << r.text;
    EXPECT_EQ(gcb->options[WGO_DUMP], r.dump) << r.text;
    EXPECT_EQ(gcb->options[WGO_NOMPROTECT], r.nomprotect) << r.text;
    EXPECT_EQ(wgoption(WGO_LISTING), r.listing) << r.text;
  }
  EXPECT_EQ(wgsetopt(nullptr), WG_RC_BADARG);
}

// Out of memory: the usage limit of the manager's page memory stands in
// for an exhausted system.
class Exhausted {
 public:
  // Page memory is capped 256 above what is in use now, too little for the 100000-byte values of
  // the test. saved_ is read through g_, so g_ must stay declared before it.
  Exhausted() : g_(xminit()), saved_(g_->memsize) { xmemsize(g_->cur_usage + 256); }
  ~Exhausted() { xmemsize(saved_); }

 private:
  XMGCB* g_;
  unsigned long saved_;
};

TEST_F(WgStreamTest, ExhaustionInDeclaringCallsJumpsOrReturns) {
  int num;
  ASSERT_EQ(wgsegi(root_, WG_V_NUM, &num), 0);
  std::vector<char> big(100000, 'z');
  objloc o = 0;
  {
    // Declared outside the lambda that jumps: longjmp runs no destructors, and the limit has to be
    // restored when this block ends.
    Exhausted ex;
    // With a jump buffer registered the failure comes back through the jump. Jumped removes the
    // buffer before it returns, so the same call next reports the status as its return value.
    int32_t rc = Jumped(root_, [&] { wgsegad(root_, num, big.data(), 100000, WG_AREA, 100000, 1, &o); });
    EXPECT_EQ(rc, WG_RC_NOMEM);
    EXPECT_EQ(wgsegad(root_, num, big.data(), 100000, WG_AREA, 100000, 1, &o), WG_RC_NOMEM);
  }
  // The stream stays usable.
  EXPECT_EQ(wgsegad(root_, num, big.data(), 8, WG_AREA, 8, 1, &o), 0);
}

}  // namespace wgstream_test
