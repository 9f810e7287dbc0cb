// What a new table takes from its open request: every member of the request
// is listed here with the place in the table's control block where it must
// arrive, or as a control of the create (set here to a valid value), or as
// not kept by the table.  The request is filled with a byte pattern that
// differs at every position, so that a member left behind, or copied into
// the wrong place, shows; the header members are checked once more after
// the table is opened again from its files.  A member added to DA_OPNSTR
// without a line here fails the layout check.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "metatest.h"

namespace inherit_test {

using namespace metatest;

enum Fate {
  kArrives,  // at `to` (and `to2`) of the control block
  kControl,  // steers the create: the test sets a valid value
  kNotKept,  // not a setting of the table
};

constexpr size_t kNone = (size_t)-1;

struct Member {
  const char* name;
  size_t offset;
  size_t size;
  size_t align;
  Fate fate;
  size_t to = kNone;
  size_t to2 = kNone;
};

#define REQ(m) #m, offsetof(DA_OPNSTR, m), sizeof(DA_OPNSTR::m), alignof(decltype(DA_OPNSTR::m))
#define HDR(m) offsetof(DA_FCB, xoe.xoe.m)

const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      {REQ(name), kControl},  // a valid member name; arrives in name (checked below)
      {REQ(dstype), kArrives, HDR(dstype)},
      {REQ(sysid), kArrives, HDR(sysid)},
      {REQ(blocksize), kNotKept},  // the block size comes with the columns
      {REQ(bcount), kNotKept},
      {REQ(idxsegsize), kArrives, HDR(idxsegsize)},
      {REQ(flags), kControl},  // the header flags are made from it; kept in oflags (checked below)
      {REQ(mode), kControl},
      {REQ(reuse), kControl},
      {REQ(dsorg), kArrives, HDR(dsorg)},
      {REQ(diskcomp), kControl},  // read for a codec table only
      {REQ(replace), kNotKept},
      {REQ(who_created), kArrives, HDR(who_created), HDR(who_modified)},  // the creator is the first modifier
      {REQ(who_modified), kNotKept},  // read by later writing opens
      {REQ(credate), kArrives, HDR(credate)},
      {REQ(moddate), kArrives, HDR(moddate)},
      {REQ(semtype), kControl},  // a plain data table here; arrives in semtype (checked below)
      {REQ(label), kArrives, HDR(label)},  // its length is set to the whole text
      {REQ(owner_token), kArrives, offsetof(DA_FCB, owner.token)},
      {REQ(timeout), kNotKept},  // lock waits of the open
      {REQ(lang), kArrives, HDR(lang)},
      {REQ(ltype), kArrives, HDR(ltype)},
      {REQ(keylen), kControl},  // no key: not a codec table
      {REQ(encrypt_key), kNotKept},  // a key is never kept in clear
      {REQ(ds_version), kArrives, HDR(ds_version)},
      {REQ(ds_version_comp), kArrives, HDR(ds_version_comp)},
      {REQ(client_sysname), kArrives, HDR(client_sysname)},
      {REQ(server_sysname), kArrives, HDR(server_sysname)},
      {REQ(blockgrow), kArrives, HDR(blockgrow)},  // set positive: taken when at least 1
      {REQ(partsize), kArrives, HDR(partsize)},    // set to a real size
      {REQ(dsver), kNotKept},                      // written by the open
      {REQ(lklev), kNotKept},
      {REQ(gennum_max), kNotKept},
      {REQ(gendate), kNotKept},
      {REQ(rangesize), kNotKept},
      {REQ(rv_120.dsreqv), kArrives, offsetof(DA_FCB, reqvec.dsreqv)},
      {REQ(rv_120.dsrvgro), kNotKept},  // the files' own request vectors keep the growth
      {REQ(rv_120.sgrowth), kNotKept},
      {REQ(locale), kArrives, HDR(locale)},
      {REQ(encoding_cei), kArrives, HDR(encoding_cei)},
      {REQ(transfersize), kArrives, HDR(transfersize)},  // set positive: taken when at least 1
      {REQ(transferquantum), kArrives, HDR(transferquantum)},
      {REQ(lcb), kControl},  // no dynamic share
  };
  return members;
}

#undef REQ
#undef HDR

size_t AlignUp(size_t at, size_t align) { return (at + align - 1) / align * align; }

unsigned char Pattern(size_t i) { return (unsigned char)(1 + (i * 31 + 7) % 251); }

TEST(TableInherit, EveryRequestMemberIsListed) {
  std::vector<Member> m = Members();
  std::sort(m.begin(), m.end(), [](const Member& a, const Member& b) { return a.offset < b.offset; });
  size_t end = 0;
  for (const Member& x : m) {
    EXPECT_EQ(x.offset, AlignUp(end, x.align)) << "a member before " << x.name << " is not listed";
    end = x.offset + x.size;
  }
  EXPECT_EQ(AlignUp(end, alignof(DA_OPNSTR)), sizeof(DA_OPNSTR))
      << "a member after " << m.back().name << " is not listed";
}

class TableInheritFcb : public Meta {};

// The request: the pattern everywhere, then the controls and the values the
// create takes only within a range.
DA_OPNSTR PatternRequest() {
  DA_OPNSTR r;
  unsigned char* p = reinterpret_cast<unsigned char*>(&r);
  for (size_t i = 0; i < sizeof r; ++i) p[i] = Pattern(i);
  SetName(&r, "Inherits");
  r.flags = 0;
  r.mode = DA_OMOUTPUT;
  r.reuse = 0;
  r.semtype = DA_SEMDATA;
  r.label.len = (int16_t)sizeof r.label.text;
  r.keylen = 0;
  r.lcb = nullptr;
  r.blockgrow = 0x01020304;
  r.partsize = 1 << 20;
  r.transfersize = 0x05060708;
  return r;
}

void ExpectArrived(const DA_OPNSTR& r, const DA_FCB* fcb, bool header_only) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(&r);
  const unsigned char* d = reinterpret_cast<const unsigned char*>(fcb);
  const size_t hb = offsetof(DA_FCB, xoe), he = hb + sizeof fcb->xoe;
  for (const Member& m : Members()) {
    if (m.fate != kArrives) continue;
    for (size_t to : {m.to, m.to2}) {
      if (to == kNone || (header_only && (to < hb || to >= he))) continue;
      EXPECT_EQ(memcmp(d + to, s + m.offset, m.size), 0) << m.name << " did not arrive";
    }
  }
}

TEST_F(TableInheritFcb, NewTableTakesEveryListedMember) {
  Lib lib;
  DA_OPNSTR r = PatternRequest();
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
  ExpectArrived(r, fcb, false);
  // The controls.
  EXPECT_EQ(memcmp(&fcb->name, &r.name, sizeof r.name), 0);
  EXPECT_EQ(fcb->oflags, r.flags);
  EXPECT_EQ(fcb->mode, r.mode);
  EXPECT_EQ(fcb->xoe.xoe.semtype, r.semtype);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);

  // The header as the files keep it.
  DA_OPNSTR in = Request("Inherits", DA_OMINPUT);
  ASSERT_EQ(daopfcb(lib.lib, &in, &fcb), 0);
  ExpectArrived(r, fcb, true);
  EXPECT_EQ(memcmp(fcb->owner.token, r.owner_token, sizeof r.owner_token), 0);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

}  // namespace inherit_test
