// The run-statistics file of an index: its name, opening, reading with the
// version checks, and the descriptor closed on a refusal.
#include <fcntl.h>
#include <unistd.h>

#include "darc.h"
#include "ixstat.h"
#include "xcitest.h"

namespace stat_test {

using namespace xcitest;

U_SNAME Name(const std::string& s) {
  U_SNAME n;
  // The field is padded with blanks and has no terminating zero, so readers depend on len or on
  // trimming the blanks.
  memset(n.name, ' ', U_SNAMELEN);
  memcpy(n.name, s.data(), std::min<size_t>(s.size(), U_SNAMELEN));
  n.len = (int16_t)s.size();
  return n;
}

// A file of head and record, the record at offset recoff.
std::string Image(int32_t headver, int32_t recver, int64_t recoff = 200) {
  IX_STATSHEAD h;
  memset(&h, 0, sizeof h);
  h.ods.version = headver;
  h.ods.length = (int32_t)sizeof h;
  // The head stores the record's offset, which is how the reader finds the record; the tests move
  // it through recoff.
  h.links[0] = recoff;
  IX_RUNSTATS r;
  memset(&r, 0, sizeof r);
  r.ods.version = recver;
  r.ods.length = (int32_t)sizeof r;
  r.maxruncount = 100;
  r.numruns = 2;
  r.numobs = 5000;
  r.totalobs = 6000;
  r.rundata[1].startobs = 77;
  r.rundata[1].runlen = 12;
  // An offset inside the head or below zero yields the head alone. Without this return, -8 would
  // turn into a huge size in the allocation below.
  if (recoff < (int64_t)sizeof h) return std::string((const char*)&h, sizeof h);
  std::string img((size_t)recoff + sizeof r, '\0');
  memcpy(img.data(), &h, sizeof h);
  memcpy(img.data() + recoff, &r, sizeof r);
  return img;
}

// F_GETFD fails on a closed descriptor. Descriptor numbers are reused, so the answer is meaningful
// only before anything else is opened.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class Stats : public Env {};

TEST_F(Stats, NameIsLowerCasedTableAndIndex) {
  U_SNAME t = Name("Sales"), i = Name("Region");
  char out[80];
  int32_t len = 0;
  ASSERT_EQ(ix_stats_name(&t, &i, out, &len), 0);
  EXPECT_EQ(std::string(out, (size_t)len), ".ryxostats.salesregion");
  // Blank padding is not part of the name.
  t.len = U_SNAMELEN;
  ASSERT_EQ(ix_stats_name(&t, &i, out, &len), 0);
  EXPECT_EQ(std::string(out, (size_t)len), ".ryxostats.salesregion");
}

TEST_F(Stats, NamesOutsideTheLibraryAreRefused) {
  const char* bad[][2] = {{"../x", "i"}, {"a/b", "i"}, {"..", "i"}, {".", "i"},
                          {"t", "../../etc"}, {"t", "a/b"}, {"t", "\x01"}, {"", "i"}, {"t", ""}};
  for (auto& b : bad) {
    U_SNAME t = Name(b[0]), i = Name(b[1]);
    // Starts at a plausible descriptor so that the -1 checked below must have been written by the
    // call.
    int fd = 5;
    // Creation is requested on purpose: a name wrongly accepted within the directory would leave a
    // file for the listing at the end to find.
    EXPECT_EQ(ix_open_stats(&t, &i, dir().data(), (int32_t)dir().size(),
                            DA_UIO_RDWR | DA_UIO_CREATE, &fd),
              DA_RC_INVALID)
        << b[0] << " " << b[1];
    EXPECT_EQ(fd, -1);
  }
  U_SNAME t = Name("t"), i = Name("i");
  // The text itself is acceptable here; the length of 40 alone causes the refusal.
  t.len = 40;
  char out[80];
  int32_t len = 0;
  EXPECT_EQ(ix_stats_name(&t, &i, out, &len), DA_RC_INVALID);
  EXPECT_TRUE(List(dir()).empty());
}

TEST_F(Stats, OpenAndReadWithVersionChecks) {
  std::string path = dir() + "/.ryxostats.salesregion";
  // Both names carry capitals while the path above is in lower case, so the open succeeds only if
  // the name is folded.
  U_SNAME t = Name("SALES"), i = Name("Region");
  struct Case {
    const char* what;
    std::string img;
    hs_int32_t want;
  } cases[] = {
      {"sound", Image(0x100, 0x1000001), 0},
      {"record version 0x1000000", Image(0x100, 0x1000000), IX_RC_STATSFILE},
      {"head version", Image(0x101, 0x1000001), IX_RC_STATSFILE},
      {"head short", Image(0x100, 0x1000001).substr(0, 100), IX_RC_STATSFILE},
      {"record short", Image(0x100, 0x1000001).substr(0, 1000), IX_RC_STATSFILE},
      {"record offset negative", Image(0x100, 0x1000001, -8), IX_RC_STATSFILE},
      {"empty", "", IX_RC_STATSFILE},
  };
  for (Case& c : cases) {
    unlink(path.c_str());
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    size_t n = c.img.empty() ? 0 : fwrite(c.img.data(), 1, c.img.size(), f);
    fclose(f);
    ASSERT_EQ(n, c.img.size());
    int fd = -1;
    // Opening succeeds for every image, even the empty one, because the contents are checked only
    // by ix_read_stats.
    ASSERT_EQ(ix_open_stats(&t, &i, dir().data(), (int32_t)dir().size(), DA_UIO_RDWR, &fd), 0)
        << c.what;
    ASSERT_GE(fd, 0);
    IX_RUNSTATS r;
    // The fill pattern shows afterwards whether a refused read left the caller's record alone.
    memset(&r, 0xEE, sizeof r);
    EXPECT_EQ(ix_read_stats(fd, &r), c.want) << c.what;
    // Ownership of the descriptor depends on the result: after a successful read the caller closes
    // it, after a refusal ix_read_stats has already done so. Closing it again after a refusal
    // could hit an unrelated file that was given the same number.
    if (c.want == 0) {
      EXPECT_TRUE(IsOpen(fd));
      EXPECT_EQ(r.numruns, 2);
      EXPECT_EQ(r.totalobs, 6000);
      EXPECT_EQ(r.rundata[1].startobs, 77);
      EXPECT_EQ(r.rundata[1].runlen, 12);
      close(fd);
    } else {
      EXPECT_FALSE(IsOpen(fd)) << c.what;
      EXPECT_EQ((unsigned char)r.spare[0], 0xEE) << c.what;
    }
  }
  // Created when asked, owner and group read, others read (0644 less the umask).
  unlink(path.c_str());
  int fd = -1;
  ASSERT_EQ(ix_open_stats(&t, &i, dir().data(), (int32_t)dir().size(),
                          DA_UIO_RDWR | DA_UIO_CREATE, &fd),
            0);
  EXPECT_TRUE(IsOpen(fd));
  close(fd);
  EXPECT_EQ(List(dir()), std::vector<std::string>{".ryxostats.salesregion"});
  // Absent and not asked to create.
  unlink(path.c_str());
  // Without DA_UIO_CREATE a missing file is reported as DA_RC_NOTFOUND, which callers can tell
  // apart from the DA_RC_INVALID of a bad name.
  EXPECT_EQ(ix_open_stats(&t, &i, dir().data(), (int32_t)dir().size(), DA_UIO_RDWR, &fd),
            DA_RC_NOTFOUND);
}

}  // namespace stat_test
