/*
 * Checks the helpers that build, split and tidy file names, along with a few small word and number
 * helpers. Tests pass literal text into a local buffer and compare both the returned length or
 * refusal code and the text left behind. Case tables drive the larger tests, so a new rule usually
 * means a new row. The tests share no data and can run in any order.
 */
#include "sdatest.h"

namespace names_test {

using namespace sdatest;

TEST(Names, ComponentNames) {
  struct Case {
    int32_t kind;
    const char* name;
    const char* suffix;
    const char* want;  // null: refused
  };
  // The name is folded to lower case and the kind picks the extension. Index-like kinds add the
  // suffix to it ("idx" + "cust"), DA_NTDSDPF drops the suffix, and DA_NTUTIL uses the suffix as
  // the whole extension, so an empty one is refused there.
  const Case cases[] = {
      {DA_NTINDXF, "SALES", "Cust", "sales.idxcust"},
      {DA_NTDSMDF, "T", "", "t.mdf"},
      {DA_NTDSDPF, "Tab", "ignored", "tab.dpf"},
      {DA_NTAUXIDX, "t", "X", "t.auxx"},
      {DA_NTUTIL, "t", "Stats", "t.stats"},
      {DA_NTHYBIDX, "t", "k", "t.hbxk"},
      {DA_NTDSCDF, "t", "", "t.cdf"},
      {7, "t", "", nullptr},
      {DA_NTDSMDF, "a/b", "", nullptr},
      {DA_NTDSMDF, "..", "", nullptr},
      {DA_NTDSMDF, ".", "", nullptr},
      {DA_NTDSMDF, "a\nb", "", nullptr},
      {DA_NTINDXF, "t", "../x", nullptr},
      {DA_NTUTIL, "t", "", nullptr},
  };
  for (const Case& c : cases) {
    char out[DA_MAXPATH];
    int32_t n = dadsnam(c.kind, c.name, (int32_t)strlen(c.name), c.suffix,
                        (int32_t)strlen(c.suffix), out);
    if (!c.want) {
      EXPECT_EQ(n, -1) << c.name << "/" << c.suffix;
    } else {
      EXPECT_EQ(n, (int32_t)strlen(c.want)) << c.name;
      EXPECT_STREQ(out, c.want);
    }
  }
  // A name that would not fit the 80-byte component name is refused.
  std::string longname(76, 'a');
  char out[DA_MAXPATH];
  // 75 letters plus ".mdf" make 79 characters, which with the ending NUL fill the 80 bytes; one
  // letter more is refused.
  EXPECT_EQ(dadsnam(DA_NTDSMDF, longname.c_str(), 75, "", 0, out), 79);
  EXPECT_EQ(dadsnam(DA_NTDSMDF, longname.c_str(), 76, "", 0, out), -1);
  // A NUL inside the name is refused.
  EXPECT_EQ(dadsnam(DA_NTDSMDF, "a\0b", 3, "", 0, out), -1);
}

TEST(Names, PartitionNames) {
  char out[DA_MAXPATH];
  // For partition 0 of a self-hosted table the directory, number and id are written as zeros, even
  // though 7 and "_d1" are passed; partition 3 shows them.
  EXPECT_EQ(damkpfn(out, DA_FD_SELFHOSTED, "t.mdf", 7, "_d1", 0), 17);
  EXPECT_STREQ(out, "t.mdf.0.0.0.ryxo9");
  damkpfn(out, DA_FD_SELFHOSTED, "t.mdf", 7, "_d1", 3);
  EXPECT_STREQ(out, "t.mdf._d1.3.7.ryxo9");
  damkpfn(out, 0, "sales.dpf", 7, "_d1_lib", 2);
  EXPECT_STREQ(out, "sales.dpf._d1_lib.2.7.ryxo9");
  damkpfn(out, DA_FD_OLDFMT, "t.dpf", 1, "_d", 0);
  EXPECT_STREQ(out, "t.dpf._d.0.1.ryxo");

  struct Parse {
    const char* name;
    // With check set, the older "ryxo" ending is refused; with 0 it is accepted.
    int32_t check;
    int32_t want;
    const char* fields[6];
  };
  const Parse cases[] = {
      {"t.dpf._d1.x.3.2.ryxo9", 1, 6, {"t", "dpf", "_d1.x", "3", "2", "ryxo9"}},
      {".t.dpf._d.0.1.ryxo9", 1, 6, {".t", "dpf", "_d", "0", "1", "ryxo9"}},
      {"t.dpf._d.0.1.ryxo", 0, 6, {"t", "dpf", "_d", "0", "1", "ryxo"}},
      {"t.dpf._d.0.1.ryxo", 1, -1, {}},
      {"a.b.c", 0, -1, {}},
      {"a.b.c.d.e", 0, -1, {}},
  };
  for (const Parse& c : cases) {
    char buf[DA_MAXPATH];
    // The parser takes a writable buffer, so the literal is copied first.
    snprintf(buf, sizeof buf, "%s", c.name);
    char* f[6] = {};
    ASSERT_EQ(dafdpfn(buf, f, c.check), c.want) << c.name;
    for (int k = 0; k < 6 && c.want == 6; k++) EXPECT_STREQ(f[k], c.fields[k]) << c.name;
  }
}

TEST(Names, PathHelpers) {
  char out[DA_MAXPATH];
  // The leading slash becomes an underscore and the trailing one is dropped, so 8 characters give
  // 7.
  EXPECT_EQ(dagmpid("/d1/lib/", 8, out), 7);
  EXPECT_STREQ(out, "_d1_lib");
  EXPECT_EQ(dagmpid("a//b", 4, out), 4);
  EXPECT_STREQ(out, "a__b");

  struct Norm {
    const char* in;
    const char* want;
  };
  const Norm norms[] = {{"a\\\\b//c", "a/b/c/"}, {"/x/y/", "/x/y/"}, {"/", "/"},
                        {"//a", "/a/"}, {"a", "a/"}};
  for (const Norm& n : norms) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", n.in);
    int32_t len = -1;
    EXPECT_EQ(dastdir(buf, &len), 0);
    EXPECT_STREQ(buf, n.want) << n.in;
    EXPECT_EQ(len, (int32_t)strlen(n.want));
  }

  strcpy(out, "unchanged");
  EXPECT_EQ(damakfn("nodir", "x", 1, out), -1);
  EXPECT_STREQ(out, "unchanged");
  char ref[DA_MAXPATH] = "/a/b/old.name";
  // Source and output are the same buffer here, so the directory part must survive the rewrite.
  EXPECT_EQ(damakfn(ref, "new", 3, ref), 8);
  EXPECT_STREQ(ref, "/a/b/new");
  EXPECT_EQ(dafulln("/d", 2, "f", 1, out), 4);
  EXPECT_STREQ(out, "/d/f");
  EXPECT_EQ(dafulln("/d/", 3, "f", 1, out), 4);
  std::string big(DA_MAXPATH, 'x');
  // 3 + (DA_MAXPATH - 4) leaves exactly one byte for the NUL.
  EXPECT_EQ(dafulln("/d/", 3, big.c_str(), DA_MAXPATH - 4, out), DA_MAXPATH - 1);
  EXPECT_EQ(dafulln("/d/", 3, big.c_str(), DA_MAXPATH - 3, out), -1);

  const char* start = nullptr;
  EXPECT_EQ(dagtdir("/a/b/c", 6, &start), 5);
  EXPECT_EQ(dagtnam("/a/b/c", 6, &start), 1);
  EXPECT_STREQ(start, "c");
  EXPECT_EQ(dagtdir("c", 1, &start), 0);
}

TEST(Names, WordHelpers) {
  // The result is the least common multiple with 32, as in 24 to 96, and zero stays zero.
  const int32_t lcm[][2] = {{24, 96}, {40, 160}, {64, 64}, {0, 0}, {1, 32}, {6, 96}, {32, 32}};
  for (const auto& c : lcm) EXPECT_EQ(dalcm32(c[0]), c[1]) << c[0];
  char buf[11] = "abcdefghij";
  dancode(12345, buf, 10);
  EXPECT_NE(memcmp(buf, "abcdefgh", 8), 0);
  EXPECT_EQ(memcmp(buf + 8, "ij", 2), 0);  // bytes after the last word stay
  // A second pass with the same key restores the text.
  dancode(12345, buf, 10);
  EXPECT_STREQ(buf, "abcdefghij");
}

TEST(Names, FileNameCheck) {
  EXPECT_EQ(dackfnam("t.mdf", 5, DA_NAMEMAX), 0);
  EXPECT_EQ(dackfnam("..x", 3, DA_NAMEMAX), 0);
  const char* bad[] = {"", ".", "..", "a/b", "a\tb", "a\x7f"};
  for (const char* b : bad) EXPECT_EQ(dackfnam(b, (int32_t)strlen(b), DA_NAMEMAX), DA_RC_INVALID);
  EXPECT_EQ(dackfnam("abc", 3, 2), DA_RC_INVALID);
}

TEST(Names, UniqueIdSeed) {
  int32_t a = dagfuid(0);
  int32_t b = dagfuid(1);
  EXPECT_TRUE(b - a == 1 || b - a == 2);  // the clock may tick in between
}

}  // namespace names_test
