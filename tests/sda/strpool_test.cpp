// The string pool: the header and section layout, allocation and holes,
// header growth with the moved-header callback, give-back merges, the
// in-file replace, damaged pools, and a long random run against a model.
#include <map>
#include <optional>
#include <random>

#include "metatest.h"

namespace strpool_test {

using namespace metatest;
using sdatest::Field;
using testkit::FileText;

class StrPool : public Meta {
 protected:
  // A table whose control block owns a new pool, as the column code makes it.
  void SetUp() override {
    Meta::SetUp();
    lib.emplace();
    DA_OPNSTR r = Request("P");
    ASSERT_EQ(dacrfcb(lib->lib, &r, &fcb), 0);
    ASSERT_EQ(dastrpini(fcb->mdfd, daupstrph, fcb, &fcb->phdl), 0);
    fcb->dshdr.links[DA_LINK_STRP] = fcb->phdl->offset;
    fcb->flags |= DA_FCB_DSF;
    ASSERT_EQ(daflfcb(fcb), 0);
  }
  void TearDown() override {
    if (fcb) {
      EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    }
    lib.reset();
    Meta::TearDown();
  }
  DA_STRPHDL* h() { return fcb->phdl; }
  std::string Disk() { return FileText(lib->Mdf("p")); }
  // Loads the pool again from the file, into a handle of its own.
  DA_STRPHDL* Load() {
    DA_STRPHDL* out = nullptr;
    EXPECT_EQ(dastrpld(fcb->mdfd, fcb->dshdr.links[DA_LINK_STRP], daupstrph, fcb, &out), 0);
    return out;
  }
  da_strpid_t Put(const std::string& s) {
    da_strpid_t id = DA_STRP_NONE;
    void* at = nullptr;
    EXPECT_EQ(dastrpalloc(h(), (int32_t)s.size(), &id, &at), 0);
    if (at) memcpy(at, s.data(), s.size());
    h()->flags |= DA_STRPH_CHANGED;
    return id;
  }
  std::string Get(DA_STRPHDL* p, da_strpid_t id, size_t n) {
    void* at = dastrpaddr(p, id, (int32_t)n);
    return at ? std::string((const char*)at, n) : std::string("<none>");
  }
  DA_STRPHOLE Hole(int32_t sect, int32_t off) {
    DA_STRPHOLE x;
    memcpy(&x, h()->sects[sect]->pool + off, sizeof x);
    return x;
  }

  std::optional<Lib> lib;  // made once table storage runs
  DA_FCB* fcb = nullptr;
};

TEST_F(StrPool, NewPoolAndFirstStrings) {
  std::string d = Disk();
  int64_t at = fcb->dshdr.links[DA_LINK_STRP];
  EXPECT_EQ(Field<int32_t>(d, at), 0x4000002);
  EXPECT_EQ(Field<int32_t>(d, at + 4), 120);
  EXPECT_EQ(Field<int32_t>(d, at + 8), 4112);
  EXPECT_EQ(Field<int32_t>(d, at + 12), 4096);
  EXPECT_EQ(Field<int32_t>(d, at + 16), 0);
  EXPECT_EQ(Field<int32_t>(d, at + 20), 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(Field<int64_t>(d, at + 56 + 8 * i), -1);

  int64_t before = *fcb->mdfd->filesize;
  EXPECT_EQ(Put("twenty bytes string!"), 0u);
  EXPECT_EQ(*fcb->mdfd->filesize, before + 4112);  // appended at once
  DA_STRP* s = h()->sects[0];
  EXPECT_EQ(s->freeSpace, 4072);
  EXPECT_EQ(s->freeOffset, 24);
  EXPECT_EQ(Hole(0, 24).nextHole, -1);
  EXPECT_EQ(Hole(0, 24).hsize, 4072);
  EXPECT_EQ(h()->phd->offsets[0], before);
  d = Disk();
  EXPECT_EQ(Field<int32_t>(d, before), 4072);
  EXPECT_EQ(Field<int32_t>(d, before + 4), 24);
  EXPECT_EQ(Field<int32_t>(d, before + 8), DA_STRPS_FRESH);

  EXPECT_EQ(Put("ten bytes!"), 24u);
  EXPECT_EQ(s->freeOffset, 40);
  EXPECT_EQ(s->freeSpace, 4056);
  EXPECT_EQ(Hole(0, 40).hsize, 4056);
  EXPECT_EQ(s->flags, DA_STRPS_FRESH | DA_STRPS_CHANGED);
  // The flush writes the section and the header; a reload reads them.
  ASSERT_EQ(daflstrp(h()), 0);
  EXPECT_EQ(s->flags, DA_STRPS_FRESH);
  DA_STRPHDL* p = Load();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->phd->numsects, 1);
  EXPECT_EQ(Get(p, 0, 20), "twenty bytes string!");
  EXPECT_EQ(Get(p, 24, 10), "ten bytes!");
  EXPECT_EQ(dafrstrp(p), 0);
  // An id names a section and an offset in it.
  EXPECT_EQ(dastrpaddr(h(), 4096 * 3 + 40, 8), nullptr);  // no section 3 yet
}

TEST_F(StrPool, NinthSectionMovesTheHeader) {
  std::string full(4096, 'x');
  std::vector<void*> addrs;
  for (int i = 0; i < 8; i++) {
    full[0] = (char)('a' + i);
    EXPECT_EQ(Put(full), (da_strpid_t)(4096 * i));
    addrs.push_back(dastrpaddr(h(), 4096 * i, 4096));
    EXPECT_EQ(h()->sects[i]->freeSpace, 0);
    EXPECT_EQ(h()->sects[i]->freeOffset, -1);
  }
  int64_t old = h()->offset;
  EXPECT_EQ(fcb->dshdr.links[DA_LINK_STRP], old);
  EXPECT_EQ(Put("ninth"), (da_strpid_t)(4096 * 8));
  EXPECT_NE(h()->offset, old);
  EXPECT_EQ(h()->phd->numoffsets, 16);
  EXPECT_EQ(h()->phd->length, 184);
  EXPECT_EQ(h()->phd->numsects, 9);
  for (int i = 9; i < 16; i++) EXPECT_EQ(h()->phd->offsets[i], -1);
  // The callback set link 9 and rewrote the file header.
  EXPECT_EQ(fcb->dshdr.links[DA_LINK_STRP], h()->offset);
  std::string d = Disk();
  EXPECT_EQ(Field<int64_t>(d, fcb->hdrOff + 24 + 8 * 9), h()->offset);
  EXPECT_EQ(Field<int32_t>(d, h()->offset + 4), 184);
  EXPECT_EQ(Field<int32_t>(d, h()->offset + 20), 16);
  // Strings handed out before stay where they were.
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(dastrpaddr(h(), 4096 * i, 4096), addrs[i]);
    EXPECT_EQ(*(char*)addrs[i], (char)('a' + i));
  }
  EXPECT_EQ(dastrpaddr(h(), 4096 * 3 + 40, 8), (char*)addrs[3] + 40);
  ASSERT_EQ(daflstrp(h()), 0);
  DA_STRPHDL* p = Load();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Get(p, 4096 * 8, 5), "ninth");
  EXPECT_EQ(Get(p, 4096 * 7, 1), "h");
  EXPECT_EQ(dafrstrp(p), 0);
}

TEST_F(StrPool, GiveBackMergesNeighbours) {
  EXPECT_EQ(Put(std::string(24, 'A')), 0u);
  EXPECT_EQ(Put(std::string(16, 'B')), 24u);
  EXPECT_EQ(Put(std::string(24, 'C')), 40u);
  ASSERT_EQ(dastrpfree(h(), 0, 24), 0);
  DA_STRP* s = h()->sects[0];
  EXPECT_EQ(s->freeOffset, 0);
  EXPECT_EQ(Hole(0, 0).nextHole, 64);
  EXPECT_EQ(Hole(0, 0).hsize, 24);
  EXPECT_EQ(s->flags & DA_STRPS_FRESH, 0);
  // 16 bytes at 24 join the hole at 0 (now 40); the hole at 64 stays.
  ASSERT_EQ(dastrpfree(h(), 24, 16), 0);
  EXPECT_EQ(Hole(0, 0).hsize, 40);
  EXPECT_EQ(Hole(0, 0).nextHole, 64);
  EXPECT_EQ(Hole(0, 64).hsize, 4096 - 64);
  // The last run joins both sides.
  ASSERT_EQ(dastrpfree(h(), 40, 20), 0);
  EXPECT_EQ(s->freeOffset, 0);
  EXPECT_EQ(Hole(0, 0).hsize, 4096);
  EXPECT_EQ(Hole(0, 0).nextHole, -1);
  EXPECT_EQ(s->freeSpace, 4096);
  // Giving back what is free already, or outside the pool, is refused.
  EXPECT_EQ(dastrpfree(h(), 8, 8), DA_RC_ASSERT);
  EXPECT_EQ(dastrpfree(h(), 4096 * 5, 8), DA_RC_ASSERT);
  EXPECT_EQ(dastrpfree(h(), 4090, 16), DA_RC_ASSERT);
  EXPECT_EQ(dastrpfree(h(), DA_STRP_NONE, 8), DA_RC_ASSERT);
}

TEST_F(StrPool, AllocationTakesTheFirstHoleThatFits) {
  // Holes of 8 at 0 and of 32 at 40 in front of the tail: a 16-byte
  // string goes to 40, never over the 16 bytes stored at 8.
  EXPECT_EQ(Put(std::string(8, 'a')), 0u);
  EXPECT_EQ(Put(std::string(16, 'b')), 8u);
  EXPECT_EQ(Put(std::string(16, 'c')), 24u);
  EXPECT_EQ(Put(std::string(32, 'd')), 40u);
  EXPECT_EQ(Put(std::string(8, 'e')), 72u);
  ASSERT_EQ(dastrpfree(h(), 0, 8), 0);
  ASSERT_EQ(dastrpfree(h(), 40, 32), 0);
  EXPECT_EQ(Put(std::string(16, 'f')), 40u);
  EXPECT_EQ(Get(h(), 8, 16), std::string(16, 'b'));
  EXPECT_EQ(Hole(0, 56).hsize, 16);
  EXPECT_EQ(Put(std::string(5, 'g')), 0u);  // the exact fit leaves the chain
  EXPECT_EQ(h()->sects[0]->freeOffset, 56);
  da_strpid_t id;
  void* at;
  EXPECT_EQ(dastrpalloc(h(), 0, &id, &at), DA_RC_INVALID);
  EXPECT_EQ(dastrpalloc(h(), 4097, &id, &at), DA_RC_INVALID);
}

TEST_F(StrPool, ReplaceInTheFile) {
  da_strpid_t a = Put("first string of 20 b");
  da_strpid_t b = Put("second");
  ASSERT_EQ(daflstrp(h()), 0);
  Recording io;
  // Same rounded length: the same place, one section written.
  da_strpid_t id = DA_STRP_NONE;
  ASSERT_EQ(dastrprep(h(), a, 20, "replacement of 24 bytes!", 24, &id), 0);
  EXPECT_EQ(id, a);
  std::vector<Event> w = io.Writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].size, 4112);
  EXPECT_EQ(w[0].off, h()->phd->offsets[0]);
  EXPECT_EQ(Get(h(), a, 24), "replacement of 24 bytes!");  // the handle follows
  // An empty string: no id, nothing written.
  io.rec.events.clear();
  ASSERT_EQ(dastrprep(h(), b, 6, "", 0, &id), 0);
  EXPECT_EQ(id, DA_STRP_NONE);
  EXPECT_TRUE(io.rec.events.empty());
  // A longer string moves to the best hole of its own section, where the
  // old space was given back.
  ASSERT_EQ(dastrprep(h(), b, 6, std::string(40, 'L').data(), 40, &id), 0);
  EXPECT_EQ(id, 24u);  // the old 8 bytes at 24 and the tail joined
  EXPECT_EQ(Get(h(), id, 40), std::string(40, 'L'));
  // A later flush through the handle keeps the replaced strings.
  da_strpid_t c = Put("after");
  ASSERT_EQ(daflstrp(h()), 0);
  DA_STRPHDL* p = Load();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Get(p, a, 24), "replacement of 24 bytes!");
  EXPECT_EQ(Get(p, id, 40), std::string(40, 'L'));
  EXPECT_EQ(Get(p, c, 5), "after");
  EXPECT_EQ(dafrstrp(p), 0);
  // Ids outside the pool.
  EXPECT_EQ(dastrprep(h(), 4096 * 4, 8, "x", 1, &id), DA_RC_ASSERT);
  EXPECT_EQ(dastrprep(h(), 4096 * 4, 8, "xx", 9, &id), DA_RC_ASSERT);
}

TEST_F(StrPool, ReplaceWithoutRoomAddsASection) {
  da_strpid_t a = Put(std::string(4000, 'a'));
  ASSERT_EQ(daflstrp(h()), 0);
  da_strpid_t id = DA_STRP_NONE;
  // A new string (no old one) that fits nowhere.
  ASSERT_EQ(dastrprep(h(), DA_STRP_NONE, 0, std::string(200, 'n').data(), 200, &id), 0);
  EXPECT_EQ(id, 4096u);
  EXPECT_EQ(h()->phd->numsects, 2);
  EXPECT_EQ(h()->nsects, 2);
  EXPECT_EQ(Get(h(), id, 200), std::string(200, 'n'));
  DA_STRPHDL* p = Load();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Get(p, a, 4000), std::string(4000, 'a'));
  EXPECT_EQ(Get(p, id, 200), std::string(200, 'n'));
  EXPECT_EQ(dafrstrp(p), 0);
}

// A pool header written by hand into the metadata file.
int64_t WriteHeader(DA_FD* fd, int32_t version, int32_t numsects, int32_t numoffsets,
                    int32_t sectsize, std::vector<int64_t> offs) {
  std::vector<char> b(56 + 8 * (size_t)numoffsets, 0);
  int32_t head[6] = {version, 56 + 8 * numoffsets, sectsize + 16, sectsize, numsects, numoffsets};
  memcpy(b.data(), head, sizeof head);
  offs.resize((size_t)numoffsets, -1);
  memcpy(b.data() + 56, offs.data(), 8 * (size_t)numoffsets);
  int64_t at = -1;
  EXPECT_EQ(fd->mt.fdwrite(fd, b.data(), (int32_t)b.size(), &at), 0);
  return at;
}

TEST_F(StrPool, OldAndDamagedPools) {
  DA_FD* fd = fcb->mdfd;
  DA_STRP sect;
  memset(&sect, 0, sizeof sect);
  sect.freeSpace = 4096 - 8;
  sect.freeOffset = 8;
  DA_STRPHOLE hole = {-1, 4088};
  memcpy(sect.pool + 8, &hole, sizeof hole);
  memcpy(sect.pool, "oldone!!", 8);
  int64_t s0 = -1, s1 = -1;
  ASSERT_EQ(fd->mt.fdwrite(fd, &sect, (int32_t)sizeof sect, &s0), 0);
  ASSERT_EQ(fd->mt.fdwrite(fd, &sect, (int32_t)sizeof sect, &s1), 0);
  DA_STRPHDL* p = nullptr;
  int64_t old1 = WriteHeader(fd, 0x4000001, 1, 8, 4096, {s0});
  ASSERT_EQ(dastrpld(fd, old1, nullptr, nullptr, &p), 0);
  EXPECT_EQ(Get(p, 0, 8), "oldone!!");
  EXPECT_EQ(dafrstrp(p), 0);
  testkit::CaptureStdout out;
  int64_t old2 = WriteHeader(fd, 0x4000001, 2, 8, 4096, {s0, s1});
  EXPECT_EQ(dastrpld(fd, old2, nullptr, nullptr, &p), DA_RC_BADVER);
  EXPECT_NE(out.Finish().find("dastrpool:ReadHeader: Old STR Pool Version: 1"), std::string::npos);
  EXPECT_EQ(p, nullptr);
  // Counts that do not hold together.
  struct Bad {
    int32_t numsects, numoffsets, sectsize;
    std::vector<int64_t> offs;
  };
  const Bad bads[] = {{9, 8, 4096, {s0}}, {1, 8, 4100, {s0}}, {1, 8, 4092, {s0}},
                      {1, 8, 0, {s0}},    {2, 8, 4096, {s0, -1}}, {-1, 8, 4096, {}}};
  for (const Bad& b : bads) {
    int64_t at = WriteHeader(fd, 0x4000002, b.numsects, b.numoffsets, b.sectsize, b.offs);
    EXPECT_EQ(dastrpld(fd, at, nullptr, nullptr, &p), DA_RC_ASSERT) << b.numsects << " " << b.sectsize;
  }
  // A header cut short by the end of the file.
  int64_t cut = WriteHeader(fd, 0x4000002, 0, 8, 4096, {});
  ASSERT_EQ(fd->mt.fdtrunc(fd, cut + 100), 0);
  EXPECT_EQ(dastrpld(fd, cut, nullptr, nullptr, &p), DA_RC_SHORTREAD);
  // A hole chain pointing out of its section: refused when walked.
  sect.freeOffset = 4090;
  int64_t s2 = -1;
  ASSERT_EQ(fd->mt.fdwrite(fd, &sect, (int32_t)sizeof sect, &s2), 0);
  int64_t bad = WriteHeader(fd, 0x4000002, 1, 8, 4096, {s2});
  ASSERT_EQ(dastrpld(fd, bad, nullptr, nullptr, &p), 0);
  da_strpid_t id;
  void* at;
  EXPECT_EQ(dastrpalloc(p, 16, &id, &at), DA_RC_ASSERT);
  EXPECT_EQ(dastrpfree(p, 0, 8), DA_RC_ASSERT);
  EXPECT_EQ(dafrstrp(p), 0);
}

// Allocations, give-backs, replaces, flushes and reloads against a model
// of id -> bytes: every stored string keeps its bytes, in memory and after
// a reload.
TEST_F(StrPool, RandomRunAgainstAModel) {
  std::mt19937 g(20240607);
  std::map<da_strpid_t, std::string> model;
  auto text = [&](size_t n) {
    std::string s(n, ' ');
    for (char& c : s) c = (char)('a' + g() % 26);
    return s;
  };
  auto check = [&](DA_STRPHDL* p, const char* when, int step) {
    for (const auto& [id, s] : model) {
      ASSERT_EQ(Get(p, id, s.size()), s) << when << " step " << step << " id " << id;
    }
  };
  for (int step = 0; step < 4000; step++) {
    unsigned op = g() % 100;
    if (op < 45 || model.empty()) {
      std::string s = text(1 + g() % (g() % 10 == 0 ? 4096 : 200));
      da_strpid_t id = Put(s);
      ASSERT_EQ(model.count(id), 0u) << "id handed out twice at step " << step;
      model[id] = s;
    } else if (op < 75) {
      auto it = model.begin();
      std::advance(it, g() % model.size());
      ASSERT_EQ(dastrpfree(h(), it->first, (int32_t)it->second.size()), 0) << step;
      model.erase(it);
    } else if (op < 95) {
      auto it = model.begin();
      std::advance(it, g() % model.size());
      std::string s = g() % 8 == 0 ? std::string() : text(1 + g() % 300);
      da_strpid_t id = DA_STRP_NONE;
      ASSERT_EQ(dastrprep(h(), it->first, (int32_t)it->second.size(), s.data(), (int32_t)s.size(), &id), 0)
          << step;
      model.erase(it);
      if (!s.empty()) {
        ASSERT_EQ(model.count(id), 0u) << "replace over a live string at step " << step;
        model[id] = s;
      } else {
        EXPECT_EQ(id, DA_STRP_NONE);
      }
    } else if (op < 98) {
      ASSERT_EQ(daflstrp(h()), 0);
    } else {
      ASSERT_EQ(dafrstrp(fcb->phdl), 0);
      fcb->phdl = Load();
      ASSERT_NE(fcb->phdl, nullptr);
    }
    if (step % 50 == 0) check(h(), "memory", step);
  }
  check(h(), "memory", -1);
  // Close the table, open it again and read the pool from the file.
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  DA_OPNSTR in = Request("P", DA_OMINPUT);
  ASSERT_EQ(daopfcb(lib->lib, &in, &fcb), 0);
  DA_STRPHDL* p = Load();
  ASSERT_NE(p, nullptr);
  check(p, "reopened", -1);
  EXPECT_EQ(dafrstrp(p), 0);
}

}  // namespace strpool_test
