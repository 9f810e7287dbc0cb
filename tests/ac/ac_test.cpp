// User tokens, rights masks, resource ids and the two class vocabularies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "ac.h"
#include "hscrypt.h"
#include "qvgcb.h"
#include "qvsub.h"
#include "zcrypt.h"

namespace ac_test {

// A token of the 17 plain bytes as given (no upper-casing).
PSTOKEN Token(const std::string& user8, const std::string& group8, unsigned char special) {
  // The buffer holds the 17 plain bytes first (user 0 to 7, group 8 to 15, special at 16) and is
  // then enciphered in place, growing to the 28 bytes of a token.
  unsigned char buf[28] = {};
  // Eight bytes are copied whatever the string's length, so callers must pass both names already
  // padded to eight.
  memcpy(buf, user8.data(), 8);
  memcpy(buf + 8, group8.data(), 8);
  buf[16] = special;
  EXPECT_EQ(zncrypt(buf, 17, 28), 0);
  PSTOKEN t;
  memcpy(t.tok, buf, 28);
  return t;
}

// Bytes 0xA0 to 0xBB, a fixed pattern that the token readers are expected to refuse.
PSTOKEN Junk() {
  PSTOKEN t;
  for (int i = 0; i < 28; ++i) t.tok[i] = (unsigned char)(0xA0 + i);
  return t;
}

// An owner field as table storage keeps it: the plain bytes enciphered by
// the block cipher.
std::string OwnerField(const std::string& plain) {
  // The buffer gets exactly the length zcryplen foretells, so the check below also shows that
  // hsncryp fills all of it.
  std::string out((size_t)zcryplen((int)plain.size()), '\0');
  int n = hsncryp(reinterpret_cast<const unsigned char*>(plain.data()), (int)plain.size(),
                  reinterpret_cast<unsigned char*>(out.data()), (int)out.size());
  EXPECT_EQ(n, (int)out.size());
  return out;
}

// Makes a counted name: blank-padded over the whole field, with no terminator. The string must fit
// the field, since its length is not checked.
U_SNAME Name(const std::string& s) {
  U_SNAME n;
  memset(n.name, ' ', sizeof n.name);
  memcpy(n.name, s.data(), s.size());
  n.len = (int16_t)s.size();
  return n;
}

// Takes only the counted bytes, so the blank padding does not enter a comparison.
std::string Str(const U_SNAME& n) { return std::string(n.name, (size_t)n.len); }

TEST(Token, MadeTokensReadBack) {
  PSTOKEN t;
  ASSERT_EQ(acupncr("alice   ", "Staff   ", &t), 0);
  // Nine zeroed bytes each: the readers fill eight, and the ninth stays as the terminator that
  // EXPECT_STREQ needs.
  char user[9] = {}, group[9] = {};
  int special = -1;
  EXPECT_EQ(acupdcr(&t, user), 0);
  EXPECT_EQ(acupdcg(&t, group), 0);
  EXPECT_EQ(acupspc(&t, &special), 0);
  EXPECT_STREQ(user, "ALICE   ");
  EXPECT_STREQ(group, "STAFF   ");
  EXPECT_EQ(special, 0);
  // No group: eight blanks.
  ASSERT_EQ(acupncr("bob     ", nullptr, &t), 0);
  // The buffer still holds "STAFF   " from the first token, so the blanks show that it was really
  // overwritten.
  EXPECT_EQ(acupdcg(&t, group), 0);
  EXPECT_STREQ(group, "        ");
  PLAIN_PSTOKEN p;
  EXPECT_EQ(actokplain(&t, &p), 0);
  EXPECT_EQ(std::string(p.user, 8), "BOB     ");
  EXPECT_EQ(std::string(p.group, 8), "        ");
  EXPECT_EQ(p.special, 0);
}

TEST(Token, PlainFormUpperCasesNamesUpToTheirFirstBlank) {
  // Made through Token and not acupncr, which would upper-case the names before enciphering and
  // hide the difference between the readers below.
  PSTOKEN t = Token("ab cd   ", "grp x   ", 0x84);
  const PSTOKEN before = t;
  PLAIN_PSTOKEN p;
  ASSERT_EQ(actokplain(&t, &p), 0);
  EXPECT_EQ(std::string(p.user, 8), "AB cd   ");
  EXPECT_EQ(std::string(p.group, 8), "GRP x   ");
  EXPECT_EQ(p.special, 0x84);  // every bit travels
  int special = 0;
  EXPECT_EQ(acupspc(&t, &special), 0);
  EXPECT_EQ(special, 0x84);
  char user[8];
  EXPECT_EQ(acupdcr(&t, user), 0);
  // Unlike actokplain, acupdcr upper-cases past the inner blank: "ab cd" comes back as "AB CD"
  // here and as "AB cd" there.
  EXPECT_EQ(std::string(user, 8), "AB CD   ");
  EXPECT_EQ(memcmp(&t, &before, sizeof t), 0);  // the caller's token is never changed
}

TEST(Token, UndecipherableTokensAreRefused) {
  PSTOKEN junk = Junk();
  // Each output starts with a value of its own because the readers fail differently: acupdcr
  // leaves the user as it was, acupdcg blanks the group and acupspc sets special to 0.
  char user[9] = "unchangd", group[9] = "xxxxxxxx";
  int special = 9;
  PLAIN_PSTOKEN p;
  EXPECT_EQ(acupdcr(&junk, user), AC_RC_BADTOKEN);
  EXPECT_STREQ(user, "unchangd");
  EXPECT_EQ(acupdcg(&junk, group), AC_RC_BADTOKEN);
  EXPECT_STREQ(group, "        ");
  EXPECT_EQ(acupspc(&junk, &special), AC_RC_BADTOKEN);
  EXPECT_EQ(special, 0);
  EXPECT_EQ(actokplain(&junk, &p), AC_RC_BADTOKEN);
}

TEST(OwnerField, UserNameOfAStoredField) {
  struct Case {
    const char* what;
    std::string field;  // enciphered
    int32_t len;        // in/out length in
    int32_t rc;
    std::string out;  // over the in length
    // The length reported back counts the name, not the padding: "bob" gives 3 though eight bytes
    // are filled. The token-sized field gives 8 for an in length of 20, and a refused field leaves
    // the length as passed.
    int32_t outlen;
  } cases[] = {
      {"token-sized field, name ends at a blank", OwnerField(std::string("abc     grp     ") + '\0'), 20,
       0, "ABC" + std::string(17, ' '), 8},
      {"short field", OwnerField("bob"), 8, 0, "BOB     ", 3},
      {"name cut by the in length", OwnerField("alexandr"), 4, 0, "ALEX", 4},
      {"field of 256 bytes", OwnerField(std::string(189, 'z')), 8, 0, "ZZZZZZZZ", 8},
      {"field of 257 bytes", std::string(257, 'x'), 8, AC_RC_BADTOKEN, "########", 8},
      {"field that does not decipher", std::string(3, 'x'), 8, AC_RC_BADTOKEN, "########", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The '#' filling shows both that a refused field writes nothing and, at the index just past
    // the in length, that no call writes too far.
    std::string out(64, '#');
    int32_t len = c.len;
    EXPECT_EQ(acupdcl(c.field.data(), (int32_t)c.field.size(), out.data(), &len), c.rc);
    EXPECT_EQ(out.substr(0, (size_t)c.len), c.out);
    EXPECT_EQ(out[(size_t)c.len], '#');
    EXPECT_EQ(len, c.outlen);
  }
  std::string out(8, '#');
  int32_t len = 8;
  // A negative field length is refused like a field that is too long.
  EXPECT_EQ(acupdcl("x", -1, out.data(), &len), AC_RC_BADTOKEN);
}

TEST(Rights, MasksApplyInOrder) {
  struct Case {
    unsigned char in;
    uint32_t mask;
    unsigned char out;
  } cases[] = {
      {0x40 | 0x03, 0, 0x40 | 0x03},            // 0 keeps the byte, persistent bit included
      {0x00, 0x1 | 0x8, 0x00},                  // clear READ wins over set READ
      {0x41, 0x2, 0x03},                        // without 0x10000 the persistent bit goes
      {0x00, 0x10000 | 0x4, 0x44},              // with it the bit is set
      {0x0F, 0x10 | 0x20 | 0x80, 0x01},         // clear WRITE, ALTER, CONTROL
      {0x00, 0x40, 0x08},                       // 0x40 sets CONTROL
      {0x08, 0x40 | 0x80 | 0x10000, 0x40},      // clear CONTROL wins
      {0x00, 0x1 | 0x2 | 0x4 | 0x40, 0x0F},     // full rights
  };
  for (const Case& c : cases) {
    unsigned char r = c.in;
    // Clears are applied after sets. For 0x08 with 0x40, 0x80 and 0x10000, CONTROL is set, then
    // cleared, and only the persistent bit 0x40 is left. From 0x0F, clearing 2, 4 and 8 leaves
    // 0x01.
    acmodpv(&r, c.mask);
    EXPECT_EQ(r, c.out) << std::hex << (int)c.in << " " << c.mask;
  }
}

TEST(Rights, BlankPaddedCopy) {
  char buf[10];
  memset(buf, '#', sizeof buf);
  // Exactly eight bytes are written and no terminator: a short text is padded, a long one cut, and
  // the two '#' behind stay.
  strbcpy(buf, "abc", 8);
  EXPECT_EQ(std::string(buf, 10), "abc     ##");
  strbcpy(buf, "abcdefghij", 8);
  EXPECT_EQ(std::string(buf, 10), "abcdefgh##");
}

// An id is the type, the member padded to 32 and, for a column, the column padded to 32. A
// separating blank is added only where the part before it fills its field: 8+32 is 40, 9+32 is 41,
// 8+32+32 is 72, 8+32+1+32 is 73 and 9+32+1+32 is 74.
TEST(ResourceId, Layout) {
  const std::string a32(32, 'A');
  struct Case {
    const char* what;
    const char* type;
    std::string member;
    const char* column;  // null: a member id
    int len;
    std::string id;
  } cases[] = {
      {"type with its own blank", "DATA    ", "ABC", nullptr, 40,
       "DATA    ABC" + std::string(29, ' ')},
      {"type of 8 characters", "CATALOGX", "ABC", nullptr, 41,
       "CATALOGX ABC" + std::string(29, ' ')},
      {"member of 32 characters", "DATA    ", a32, nullptr, 40, "DATA    " + a32},
      {"column of a short member", "DATA    ", "SALES", "AMOUNT", 72,
       "DATA    SALES" + std::string(27, ' ') + "AMOUNT" + std::string(26, ' ')},
      {"column of a 32-character member", "DATA    ", a32, "AMOUNT", 73,
       "DATA    " + a32 + " AMOUNT" + std::string(26, ' ')},
      {"longest id", "CATALOGX", a32, "C", 74, "CATALOGX " + a32 + " C" + std::string(31, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_resid_t id;
    memset(id, '#', sizeof id);
    U_SNAME m = Name(c.member);
    int len;
    if (c.column) {
      U_SNAME col = Name(c.column);
      len = acmcres(&m, c.type, &col, id);
    } else {
      len = acmmres(&m, c.type, id);
    }
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(std::string(id, (size_t)len), c.id);
    // The terminator lies behind the returned length and is not counted in it. The '#' filling
    // proves that it was written.
    EXPECT_EQ(id[len], '\0');
    // The readers give the parts back.
    U_SNAME rm, rc;
    // The readers fill eight bytes without a terminator, so the type is compared by length below.
    char type[8];
    if (c.column) {
      acxcres(id, &rm, type, &rc);
      EXPECT_EQ(Str(rc), c.column);
    } else {
      acxmres(id, &rm, type);
    }
    // The member comes back with its own length, without the padding that the id carries.
    EXPECT_EQ(Str(rm), c.member);
    EXPECT_EQ(std::string(type, 8), c.type);
  }
}

TEST(ResourceId, LibraryReplaceAndCompare) {
  qv_resid_t id;
  EXPECT_EQ(acmmres(&QVDLIBRES, "DATA    ", id), 40);
  EXPECT_EQ(std::string(id), "DATA    *LIBNAM*" + std::string(24, ' '));

  U_SNAME sales = Name("SALES"), sales2 = Name("SALES2"), sale = Name("SALE");
  ASSERT_EQ(acmmres(&sales, "CATALOGX", id), 41);
  EXPECT_EQ(accmres(id, &sales), 1);
  // The whole member must be equal: neither a longer name (SALES2) nor a shorter one (SALE)
  // matches SALES.
  EXPECT_EQ(accmres(id, &sales2), 0);
  EXPECT_EQ(accmres(id, &sale), 0);
  // Replacing the member keeps the type.
  U_SNAME other = Name("EMPLOYEES");
  EXPECT_EQ(acumres(&other, id), 41);
  EXPECT_EQ(std::string(id), "CATALOGX EMPLOYEES" + std::string(23, ' '));
  EXPECT_EQ(accmres(id, &other), 1);
  EXPECT_EQ(accmres(id, &sales), 0);
  // Counted lengths outside 0..32.
  U_SNAME bad = Name("X");
  bad.len = 40;
  // A counted length above 32 matches nothing, while a negative one, as below, is written as an
  // empty member of 32 blanks.
  EXPECT_EQ(accmres(id, &bad), 0);
  bad.len = -3;
  EXPECT_EQ(acmmres(&bad, "DATA    ", id), 40);
  EXPECT_EQ(std::string(id), "DATA    " + std::string(32, ' '));
}

TEST(Classes, FlagsAndClassesAreDistinctVocabularies) {
  // With no implicit conversion either way, passing a flag where a class is expected does not
  // compile; acrclass is the way from one to the other.
  static_assert(!std::is_convertible_v<qv_clsflag_t, ac_rclass_t>);
  static_assert(!std::is_convertible_v<ac_rclass_t, qv_clsflag_t>);
  static_assert(!std::is_convertible_v<int, qv_clsflag_t>);
  struct Case {
    const char* type;
    qv_clsflag_t flag;
    ac_rclass_t cls;
  } cases[] = {
      {"DATA    ", QV_CLS_DATA, AC_RCL_DATA},    {"CATALOG ", QV_CLS_CATALOG, AC_RCL_UTIL},
      {"VIEW    ", QV_CLS_VIEW, AC_RCL_UTIL},    {"TESK    ", QV_CLS_VIEW, AC_RCL_UTIL},
      {"PROGRAM ", QV_CLS_OTHER, AC_RCL_UTIL}, {"data    ", QV_CLS_OTHER, AC_RCL_UTIL},
  };
  for (const Case& c : cases) {
    // The comparison is case-sensitive: "data" in lower case falls to QV_CLS_OTHER and from there
    // to AC_RCL_UTIL.
    EXPECT_EQ(qvrsclass(c.type), c.flag) << c.type;
    EXPECT_EQ(acrclass(qvrsclass(c.type)), c.cls) << c.type;
  }
  // The flags are single bits, 1, 2, 4 and 8, so they can be told apart when combined.
  EXPECT_EQ((int)QV_CLS_DATA, 1);
  EXPECT_EQ((int)QV_CLS_CATALOG, 2);
  EXPECT_EQ((int)QV_CLS_OTHER, 4);
  EXPECT_EQ((int)QV_CLS_VIEW, 8);
  EXPECT_EQ((int)AC_RCL_COLUMN, 5);
}

}  // namespace ac_test
