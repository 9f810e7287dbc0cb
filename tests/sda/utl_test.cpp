// Utility files: the header of a new file, offsets after it, truncation,
// close and delete, generated names, layout-1 owners, rename, reopen,
// locks without waiting, and bad input.
#include <ctime>

#include "memtest.h"

namespace utl_test {

using namespace memtest;
using metatest::Meta;
using metatest::Recording;
using sdatest::Field;
using sdatest::PatchValue;
using testkit::FileText;

// These tests drive utility files through the handle's method table and then compare the raw bytes
// on disk with what the calls reported. A typical test opens or creates a file in a fresh library,
// reads the file text, finds the header's start with BaseOff, and checks fields relative to it.
// Data offsets given to the handle count from the end of the 156-byte header, so data offset n is
// file position base + 156 + n. Several tests patch header bytes between a close and the next
// open, because the header is examined again at open. Handles stay allocated until utlclose, even
// after a delete.
class Utl : public Meta {};

// The name goes into the path as given, so callers pass it in lower case: a file opened as "C" is
// found under "c.catalog".
std::string CatalogFile(Lib& lib, const std::string& lname) {
  return Part0(lib.dir.path(), lname + ".catalog");
}

TEST_F(Utl, NewFileHeaderAndOffsetsAfterIt) {
  Lib lib;
  DA_UF* uf = OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDWR | DA_UTLO_CREATE);
  ASSERT_NE(uf, nullptr);
  EXPECT_EQ(*uf->filesize, 0);
  EXPECT_EQ(uf->blocksize, 8192);
  std::string path = CatalogFile(lib, "c");
  std::string bytes = FileText(path);
  int64_t base = BaseOff(bytes);
  // The fields checked below fill the header exactly: four 4-byte integers (16), the owner (28)
  // and zeros (112) make 156.
  ASSERT_EQ((int64_t)bytes.size(), base + 156);
  EXPECT_EQ(Field<int32_t>(bytes, base + 0), 0x04000002);
  EXPECT_EQ(Field<int32_t>(bytes, base + 4), 156);
  EXPECT_EQ(Field<int32_t>(bytes, base + 8), 0);
  EXPECT_EQ(Field<int32_t>(bytes, base + 12), 28);
  EXPECT_EQ(bytes.substr(base + 16, 28), std::string(kOwner, 28));
  EXPECT_EQ(bytes.substr(base + 44, 112), std::string(112, '\0'));

  // Offset 0 is the first byte after the header.
  ASSERT_EQ(uf->mt.utlwrite(uf, "hello", 5, 0), 0);
  EXPECT_EQ(*uf->filesize, 5);
  EXPECT_EQ(FileText(path).substr(base + 156), "hello");
  char buf[8] = {};
  int32_t got = 0;
  // Three bytes from offset 2 of "hello" are offsets 2 to 4, "llo".
  ASSERT_EQ(uf->mt.utlread(uf, buf, 3, 2, &got), 0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::string(buf, 3), "llo");

  // Truncating to 0 keeps the header.
  ASSERT_EQ(uf->mt.utltrunc(uf, 0), 0);
  EXPECT_EQ(*uf->filesize, 0);
  std::string cut = FileText(path);
  // Comparing with the snapshot taken before the write shows that the data is gone and that no
  // header byte changed.
  EXPECT_EQ(cut, bytes);

  // Closing with flags 0 leaves the header as it is.
  ASSERT_EQ(uf->mt.utlclose(uf, 0), 0);
  EXPECT_EQ(FileText(path), bytes);

  // Reopened: the owner comes back, the size counts after the header.
  std::string owner;
  // The name in lower case and the type without its trailing blank must reach the file created as
  // "C" and "CATALOG ".
  uf = OpenUtl(lib, "c", "catalog", DA_UTLO_RDONLY, nullptr, &owner);
  ASSERT_NE(uf, nullptr);
  EXPECT_EQ(owner, std::string(kOwner, 28));
  EXPECT_EQ(*uf->filesize, 0);
  EXPECT_EQ(uf->mt.utlclose(uf, 0), 0);
}

TEST_F(Utl, CloseFlagsAreOredIntoTheHeaderOfAWriter) {
  Lib lib;
  DA_UF* uf = OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDWR | DA_UTLO_CREATE | DA_UTLF_TWIN);
  ASSERT_NE(uf, nullptr);
  std::string path = CatalogFile(lib, "c");
  int64_t base = BaseOff(FileText(path));
  // DA_UTLF_TWIN given at creation is already in the header before any close, so the close has a
  // bit to preserve: 0x400000 | 0x5 = 0x400005.
  EXPECT_EQ(Field<int32_t>(FileText(path), base + 8), 0x400000);
  ASSERT_EQ(uf->mt.utlclose(uf, 0x5), 0);
  EXPECT_EQ(Field<int32_t>(FileText(path), base + 8), 0x400005);

  // A read-only close never writes, whatever its flags.
  uf = OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDONLY);
  ASSERT_NE(uf, nullptr);
  {
    Recording io;
    EXPECT_EQ(uf->mt.utlclose(uf, 0x7), 0);
    EXPECT_TRUE(io.Writes().empty());
  }
  EXPECT_EQ(Field<int32_t>(FileText(path), base + 8), 0x400005);
}

TEST_F(Utl, DeleteThenClose) {
  Lib lib;
  DA_UF* uf = OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDWR | DA_UTLO_CREATE);
  ASSERT_NE(uf, nullptr);
  ASSERT_EQ(uf->mt.utlwrite(uf, "x", 1, 0), 0);
  // The delete takes the file out of the directory at once, while the handle is still open.
  EXPECT_EQ(uf->mt.utldelete(uf), 0);
  EXPECT_TRUE(sdatest::List(lib.dir.path()).empty());
  // The handle stays until it is closed; nothing else works on it.
  char b;
  int32_t got = 0;
  EXPECT_EQ(uf->mt.utlread(uf, &b, 1, 0, &got), DA_RC_INVALID);
  EXPECT_EQ(uf->mt.utldelete(uf), DA_RC_INVALID);
  Recording io;
  // The close still has to succeed to release the handle, but its flags have no header to go to,
  // so no file activity may be recorded.
  EXPECT_EQ(uf->mt.utlclose(uf, 0x3), 0);
  EXPECT_TRUE(io.rec.events.empty());
  EXPECT_TRUE(io.rec.creates.empty());
}

TEST_F(Utl, GeneratedNamesFollowTheClock) {
  Lib lib;
  // Two forms of "no name" are tried: an empty one, and eight blanks whose length is set to 8 by
  // hand. Both must be filled in with a generated name.
  U_SNAME a = Name(""), b = Name("        ");
  b.len = 8;
  char own[DA_UTLTOKLEN];
  memcpy(own, kOwner, DA_UTLTOKLEN);
  DA_UF* ua = nullptr;
  DA_UF* ub = nullptr;
  time_t t0 = time(nullptr);
  ASSERT_EQ(daoputl(Pub(lib), &a, "CATALOG ", own, DA_UTLO_RDWR | DA_UTLO_CREATE, &ua), 0);
  ASSERT_EQ(daoputl(Pub(lib), &b, "CATALOG ", own, DA_UTLO_RDWR | DA_UTLO_CREATE, &ub), 0);
  time_t t1 = time(nullptr);
  for (const U_SNAME* n : {&a, &b}) {
    ASSERT_EQ(n->len, 8);
    EXPECT_EQ(n->name[0], '$');
    EXPECT_EQ(std::string(n->name + 8, 24), std::string(24, ' '));
    for (int i = 1; i < 8; i++) EXPECT_TRUE(isdigit(n->name[i]) || (n->name[i] >= 'a' && n->name[i] <= 'f'));
  }
  unsigned va = (unsigned)std::stoul(std::string(a.name + 1, 7), nullptr, 16);
  unsigned vb = (unsigned)std::stoul(std::string(b.name + 1, 7), nullptr, 16);
  // The name is '$' and the low 28 bits of the time as seven hexadecimal digits: a time of
  // 0x65A1B2C3 gives "$5a1b2c3".
  EXPECT_EQ(va, (unsigned)t0 & 0xFFFFFFFu);
  // Only when both clock readings agree were the two opens surely in one second. Then the first
  // name is taken and the second open moves on by one, "$5a1b2c4" in the example above.
  if (t1 == t0) {
    EXPECT_EQ(vb, va + 1);  // the same second: the next value
  }
  EXPECT_TRUE(sdatest::Exists(CatalogFile(lib, std::string(a.name, 8))));
  EXPECT_TRUE(sdatest::Exists(CatalogFile(lib, std::string(b.name, 8))));
  EXPECT_EQ(ua->mt.utlclose(ua, 0), 0);
  EXPECT_EQ(ub->mt.utlclose(ub, 0), 0);
}

TEST_F(Utl, CreatingAnOpenFileIsRefused) {
  Lib lib;
  DA_UF* uf = OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDWR | DA_UTLO_CREATE);
  ASSERT_NE(uf, nullptr);
  hs_int32_t rc = 0;
  // The refusal must leave the first handle intact, which the close at the end confirms.
  EXPECT_EQ(OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDWR | DA_UTLO_CREATE, &rc), nullptr);
  EXPECT_EQ(rc, DA_RC_EXISTS);
  EXPECT_EQ(uf->mt.utlclose(uf, 0), 0);
}

TEST_F(Utl, LayoutOneOwnerAndFlags) {
  Lib lib;
  MakeUtl(lib, "OLD", "CATALOG ");
  std::string path = CatalogFile(lib, "old");
  int64_t base = BaseOff(FileText(path));
  // The file is turned into layout 1 by hand: the owner is 16 bytes at offset 8 and the flags
  // follow at 24, where layout 2 has its flags at 8.
  PatchValue<int32_t>(path, base + 0, 0x04000001);
  sdatest::PatchFile(path, base + 8, "sixteen-byte-tok", 16);
  PatchValue<int32_t>(path, base + 24, 0x30);
  std::string owner;
  DA_UF* uf = OpenUtl(lib, "OLD", "CATALOG ", DA_UTLO_RDWR, nullptr, &owner);
  ASSERT_NE(uf, nullptr);
  // The shorter owner is returned at the full 28 bytes, padded with 12 zeros.
  EXPECT_EQ(owner, std::string("sixteen-byte-tok") + std::string(12, '\0'));
  // Layout 1 takes the close flags as they are.
  ASSERT_EQ(uf->mt.utlclose(uf, 0x9), 0);
  std::string bytes = FileText(path);
  // The old 0x30 is replaced; ORing would have given 0x39. The owner check after it would catch
  // flags written at the layout-2 offset 8.
  EXPECT_EQ(Field<int32_t>(bytes, base + 24), 0x9);
  EXPECT_EQ(bytes.substr(base + 8, 16), "sixteen-byte-tok");
}

TEST_F(Utl, RenameAndReopen) {
  Lib lib;
  DA_UF* uf = OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDWR | DA_UTLO_CREATE);
  ASSERT_NE(uf, nullptr);
  ASSERT_EQ(uf->mt.utlwrite(uf, "abc", 3, 0), 0);
  U_SNAME bad = Name("../up");
  // A refused rename must leave the handle usable, since the next rename goes through the same
  // one.
  EXPECT_EQ(uf->mt.utlrename(uf, &bad, "ITEMS   "), DA_RC_INVALID);
  U_SNAME nn = Name("Renamed");
  EXPECT_EQ(uf->mt.utlrename(uf, &nn, "ITEMS   "), 0);
  EXPECT_FALSE(sdatest::Exists(CatalogFile(lib, "c")));
  EXPECT_TRUE(sdatest::Exists(Part0(lib.dir.path(), "renamed.items")));
  EXPECT_EQ(uf->mt.utlclose(uf, 0), 0);

  // Read-only, then read-write through a reopen.
  uf = OpenUtl(lib, "RENAMED", "ITEMS", DA_UTLO_RDONLY);
  ASSERT_NE(uf, nullptr);
  // Offset 3 is the end of "abc", so this same write succeeds after the reopen and makes the size
  // 4.
  EXPECT_EQ(uf->mt.utlwrite(uf, "z", 1, 3), DA_RC_NOTSUPP);
  ASSERT_EQ(uf->mt.utlreopen(uf, DA_UTLO_RDWR | 0x100), 0);
  EXPECT_EQ(uf->mt.utlwrite(uf, "z", 1, 3), 0);
  EXPECT_EQ(*uf->filesize, 4);
  ASSERT_EQ(uf->mt.utlclose(uf, 0x2), 0);  // now a writer: the flags are kept
  std::string path = Part0(lib.dir.path(), "renamed.items");
  std::string bytes = FileText(path);
  int64_t base = BaseOff(bytes);
  EXPECT_EQ(Field<int32_t>(bytes, base + 8), 0x2);
  EXPECT_EQ(bytes.substr(base + 156), "abcz");
}

TEST_F(Utl, LocksWithoutWaitingDoNotWait) {
  Lib lib;
  MakeUtl(lib, "C", "CATALOG ");
  // Declared before the Holder because both of its functions use this variable by reference, so it
  // must outlive them.
  DA_UF* held = nullptr;
  Holder other(
      [&] {
        held = OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDWR);
        return held ? held->mt.utllock(held, DA_UTLK_WRITE) : (hs_int32_t)-1;
      },
      [&] {
        held->mt.utllock(held, DA_UTLK_UNLOCK);
        held->mt.utlclose(held, 0);
      });
  ASSERT_EQ(other.status(), 0);
  DA_UF* uf = OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDWR);
  ASSERT_NE(uf, nullptr);
  // A write lock is held in both attempts, yet the codes differ: the result follows the kind of
  // lock asked for, not the kind held.
  EXPECT_EQ(uf->mt.utllock(uf, DA_UTLK_WRITENOW), DA_RC_WRLOCKED);
  EXPECT_EQ(uf->mt.utllock(uf, DA_UTLK_READNOW), DA_RC_RDLOCKED);
  ASSERT_TRUE(other.Finish());
  EXPECT_EQ(uf->mt.utllock(uf, DA_UTLK_WRITENOW), 0);
  EXPECT_EQ(uf->mt.utllock(uf, DA_UTLK_UNLOCK), 0);
  EXPECT_EQ(uf->mt.utllock(uf, DA_UTLK_READ), 0);
  EXPECT_EQ(uf->mt.utllock(uf, DA_UTLK_UNLOCK), 0);
  EXPECT_EQ(uf->mt.utlclose(uf, 0), 0);
}

TEST_F(Utl, BadInput) {
  Lib lib;
  DA_UF* uf = OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDWR | DA_UTLO_CREATE);
  ASSERT_NE(uf, nullptr);
  ASSERT_EQ(uf->mt.utlwrite(uf, "data", 4, 0), 0);
  std::string path = CatalogFile(lib, "c");
  std::string before = FileText(path);
  char b[4];
  int32_t got = 0;
  // A negative offset would reach into the header and its owner token.
  EXPECT_EQ(uf->mt.utlwrite(uf, "XXXX", 4, -20), DA_RC_INVALID);
  EXPECT_EQ(uf->mt.utlread(uf, b, 4, -1, &got), DA_RC_INVALID);
  EXPECT_EQ(uf->mt.utltrunc(uf, -1), DA_RC_INVALID);
  // The offset is valid alone, but adding the length 4 passes INT64_MAX by 2, so the sum has to be
  // checked without overflowing.
  EXPECT_EQ(uf->mt.utlwrite(uf, "XXXX", 4, INT64_MAX - 2), DA_RC_INVALID);
  EXPECT_EQ(uf->mt.utlwrite(uf, "XXXX", -4, 0), DA_RC_INVALID);
  EXPECT_EQ(FileText(path), before);
  for (da_flags_t f : {0x0u, 0x20u, 0x40u, 0x100u})
    EXPECT_EQ(uf->mt.utllock(uf, f), DA_RC_INVALID) << f;
  EXPECT_EQ(uf->mt.utlclose(uf, 0), 0);

  // A header of a newer version.
  int64_t base = BaseOff(before);
  // The low half still says layout 2; only the upper half is raised, from 0x0400 to 0x0401, and
  // that alone must refuse even a read-only open.
  PatchValue<int32_t>(path, base, 0x04010002);
  hs_int32_t rc = 0;
  EXPECT_EQ(OpenUtl(lib, "C", "CATALOG ", DA_UTLO_RDONLY, &rc), nullptr);
  EXPECT_EQ(rc, DA_RC_BADVER);

  // A file too short for a header, opened read-only.
  {
    sdatest::Paths p({lib.dir.path()});
    // Written through the plain file calls, so that no utility header is put in front of the four
    // bytes.
    DA_FD* fd = sdatest::OpenFd(p, "short.catalog", DA_FD_RDWR | DA_FD_CREATE);
    ASSERT_NE(fd, nullptr);
    int64_t off = -1;
    ASSERT_EQ(fd->mt.fdwrite(fd, "tiny", 4, &off), 0);
    fd->mt.fdclose(fd);
  }
  EXPECT_EQ(OpenUtl(lib, "SHORT", "CATALOG ", DA_UTLO_RDONLY, &rc), nullptr);
  EXPECT_EQ(rc, DA_RC_BADVER);

  // Names and types that would not stay one file name of the library.
  std::vector<std::string> files = sdatest::List(lib.dir.path());
  struct Case {
    std::string name;
    const char* type;
  };
  // The 33-character name is one longer than the 32 bytes of a name field, and the type of blanks
  // alone amounts to an empty type.
  const Case cases[] = {{"../x", "CATALOG "}, {".", "CATALOG "},     {"..", "CATALOG "},
                        {"a.b", "CATALOG "},  {"a/b", "CATALOG "},   {std::string("a\x01", 2), "CATALOG "},
                        {"A", ".."},          {"A", "../../x "},    {"A", "      "},
                        {"A", "CAT/LOG "},    {std::string(33, 'a'), "CATALOG "}};
  for (const Case& c : cases) {
    EXPECT_EQ(OpenUtl(lib, c.name, c.type, DA_UTLO_RDWR | DA_UTLO_CREATE, &rc), nullptr) << c.name;
    // rc still holds the previous result on entry, DA_RC_BADVER for the first case, so that
    // refusal must set it.
    EXPECT_EQ(rc, DA_RC_INVALID) << c.name << "/" << c.type;
  }
  EXPECT_EQ(sdatest::List(lib.dir.path()), files);
}

}  // namespace utl_test
