// What a new connection inherits: every member of the control block is
// listed here as taken from the block it is cloned from, as the connection's
// own, or as set otherwise.  The source is filled with a byte pattern that
// differs at every position, so that a member left behind, or copied into
// the wrong place, shows.  A member added to QVDGCB without a line here
// fails the layout check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvtest.h"

namespace qvinherit_test {

using qvtest::GcbTest;

enum Kind {
  kInherited,  // the clone's bytes equal the source's
  kOwn,        // the connection's own: never the source's bytes
  kSet,        // set otherwise: checked on its own below
};

struct Member {
  const char* name;
  size_t offset;
  size_t size;
  size_t align;
  Kind kind;
};

#define MEMBER(m, kind) \
  Member { #m, offsetof(QVDGCB, m), sizeof(QVDGCB::m), alignof(decltype(QVDGCB::m)), kind }

const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      MEMBER(list, kSet),    // linked at the tail of the list
      MEMBER(eye, kSet),     // "QVGC"
      MEMBER(maingcb, kOwn),
      MEMBER(master, kSet),  // the argument, or the block itself
      MEMBER(gcbid, kOwn),
      MEMBER(asyncfd, kOwn),
      MEMBER(asyncport, kOwn),
      MEMBER(osuser, kOwn),  // a record-level client sends its own
      MEMBER(user_token, kInherited),
      MEMBER(user, kInherited),
      MEMBER(group, kInherited),
      MEMBER(hostname, kInherited),
      MEMBER(maxconn, kOwn),  // the command line's, the master's alone
      MEMBER(title, kInherited),
      MEMBER(titlel, kInherited),
      MEMBER(special, kInherited),
      MEMBER(audfd, kInherited),
      MEMBER(sqlaudfd, kInherited),
      MEMBER(sstate, kInherited),
      MEMBER(stflags, kInherited),
      MEMBER(haltstep, kInherited),
      MEMBER(haltmid, kInherited),
      MEMBER(opertid, kOwn),
      MEMBER(cs, kOwn),
      MEMBER(os, kOwn),
      MEMBER(oportno, kInherited),
      MEMBER(ocs, kOwn),
      MEMBER(opinsize, kOwn),
      MEMBER(opoutsize, kOwn),
      MEMBER(opinbuf, kOwn),
      MEMBER(opoutbuf, kOwn),
      MEMBER(opcontrol, kOwn),
      MEMBER(oplock, kOwn),
      MEMBER(oplocktid, kOwn),
      MEMBER(opkey, kOwn),
      MEMBER(oppipe, kOwn),
      MEMBER(flags, kOwn),
      MEMBER(zultid, kInherited),  // until the clone's own thread records itself
      MEMBER(montid, kOwn),
      MEMBER(monrdy, kOwn),
      MEMBER(interrupt, kOwn),
      MEMBER(ca_zul, kOwn),
      MEMBER(fds, kOwn),
      MEMBER(cs_zul, kOwn),
      MEMBER(bufsize, kOwn),
      MEMBER(insize, kOwn),
      MEMBER(inbuf, kOwn),
      MEMBER(outsize, kOwn),
      MEMBER(outbuf, kOwn),
      MEMBER(mte, kOwn),  // the request table, made anew
      MEMBER(osm, kOwn),
      MEMBER(numyhe, kOwn),
      MEMBER(yhelock, kOwn),
      MEMBER(yhelist, kOwn),
      MEMBER(numyoe, kOwn),
      MEMBER(yoeminfd, kOwn),
      MEMBER(yoemaxfd, kOwn),
      MEMBER(yoetblcnt, kOwn),
      MEMBER(yoetblsz, kOwn),
      MEMBER(yoetbl, kOwn),
      MEMBER(whereLog, kOwn),
      MEMBER(ufbufsize, kOwn),
      MEMBER(ufbuf, kOwn),
      MEMBER(sqlmod, kOwn),
      MEMBER(concount, kOwn),
      MEMBER(shmoptr, kSet),  // a copy of the source's option block
      MEMBER(seqiobufmin, kInherited),
      MEMBER(raniobufmin, kInherited),
      MEMBER(maxwhthreads, kInherited),
      MEMBER(allowmmap, kInherited),
      MEMBER(concurrency, kInherited),
      MEMBER(maxobsbuf, kInherited),
      MEMBER(index_sortsize, kInherited),
      MEMBER(minpartsize, kInherited),
      MEMBER(sqlopts, kInherited),
      MEMBER(libaclinherit, kInherited),
      MEMBER(minportno, kInherited),
      MEMBER(maxportno, kInherited),
      MEMBER(keepallow, kInherited),
      MEMBER(whereaudit, kInherited),
      MEMBER(allowmemlock, kInherited),
      MEMBER(maxgennum, kInherited),
      MEMBER(randomplacedpf, kInherited),
      MEMBER(byrangepenalty, kInherited),
      MEMBER(nlstranscode, kInherited),
      MEMBER(transfersize, kInherited),
      MEMBER(transferquantum, kInherited),
      MEMBER(transferflags, kInherited),
      MEMBER(mvrefreshtime, kInherited),
      MEMBER(tracelvl_base, kInherited),
      MEMBER(acldir, kInherited),
      MEMBER(fmtlibdom, kOwn),
      MEMBER(operthr, kOwn),
      MEMBER(zulthr, kOwn),
      MEMBER(monthr, kOwn),
      MEMBER(shmown, kSet),  // 1: the copy is the clone's
      MEMBER(sendlock, kOwn),
      MEMBER(initpkt, kOwn),
  };
  return members;
}

#undef MEMBER

size_t AlignUp(size_t at, size_t align) { return (at + align - 1) / align * align; }

// The byte at position i of the source: never 0 or 0xFF, and different from
// its neighbours, so that a shifted copy shows.
unsigned char Pattern(size_t i) { return (unsigned char)(1 + (i * 31 + 7) % 251); }

// The members, in order, cover the whole block: each starts where the one
// before ends (after the padding its alignment asks for) and the last ends
// the block.
TEST(GcbInherit, EveryMemberIsListed) {
  std::vector<Member> m = Members();
  std::sort(m.begin(), m.end(), [](const Member& a, const Member& b) { return a.offset < b.offset; });
  size_t end = 0;
  for (const Member& x : m) {
    EXPECT_EQ(x.offset, AlignUp(end, x.align)) << "a member before " << x.name << " is not listed";
    end = x.offset + x.size;
  }
  EXPECT_EQ(AlignUp(end, alignof(QVDGCB)), sizeof(QVDGCB)) << "a member after " << m.back().name << " is not listed";
}

TEST_F(GcbTest, CloneInheritsEveryListedMemberAndNothingElse) {
  // The source: the pattern everywhere, an option block behind shmoptr.
  QVDGCB* src = static_cast<QVDGCB*>(malloc(sizeof(QVDGCB)));
  ASSERT_NE(src, nullptr);
  unsigned char* s = reinterpret_cast<unsigned char*>(src);
  for (size_t i = 0; i < sizeof(QVDGCB); ++i) s[i] = Pattern(i);
  src->sstate = QV_SHALTED;  // an enumeration takes only its own values
  qvtest::OptBlock opts(true, {"WORKPATH=/inherited"});
  src->shmoptr = opts.get();

  QVDGCB* c = nullptr;
  ASSERT_EQ(qvnewgcb(src, nullptr, &c), 0);
  Own(c);
  const unsigned char* d = reinterpret_cast<const unsigned char*>(c);
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    bool same = memcmp(d + m.offset, s + m.offset, m.size) == 0;
    if (m.kind == kInherited) {
      EXPECT_TRUE(same) << "not inherited";
    } else if (m.kind == kOwn) {
      EXPECT_FALSE(same) << "taken from the source";
    }
  }

  // Set otherwise.
  EXPECT_EQ(QVDGCBLIST.prev, &c->list);
  EXPECT_EQ(memcmp(c->eye, "QVGC", 4), 0);
  EXPECT_EQ(c->master, c);
  ASSERT_NE(c->shmoptr, nullptr);
  EXPECT_NE(c->shmoptr, src->shmoptr);
  EXPECT_EQ(memcmp(c->shmoptr, src->shmoptr, (size_t)optini1()), 0);
  EXPECT_EQ(c->shmown, 1);
  free(src);
}

}  // namespace qvinherit_test
