// National language environments: start-up, sharing, kinds and methods.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

#include "hsnls.h"
#include "nlstest.h"
#include "testkit.h"

namespace nlsenv_test {

using nlstest::NlsTest;

// Locale as a 32-character blank-filled field: "en" gets 30 blanks after it. The argument must not
// be longer than 32, since 32 - s.size() is unsigned and would wrap to a huge count.
std::string Padded(const std::string& s) { return s + std::string(32 - s.size(), ' '); }

// The file the code at `addr` was loaded from.
std::string ObjectOf(const void* addr) {
  // dladdr returns 0 when no loaded object holds the address. The empty result then fails the
  // callers' name comparison instead of crashing them.
  Dl_info info;
  if (!dladdr(addr, &info) || !info.dli_fname) return "";
  return info.dli_fname;
}

// Plain globals, because the library's lookup slot takes a bare function pointer that cannot carry
// state. The counter has no lock, so the wrapper suits single-threaded tests only.
int gLookups = 0;
QKStatus (*gRealLookup)(QK_EXT_S*, const QKChar*, int32_t, uint32_t, QKNLS_LOCALE**) = nullptr;
// Counts the call and passes it on unchanged. gRealLookup has to be set before this goes into the
// slot, or the forwarded call jumps through null.
QKStatus CountingLookup(QK_EXT_S* ext, const QKChar* name, int32_t n, uint32_t flags, QKNLS_LOCALE** loc) {
  gLookups++;
  return gRealLookup(ext, name, n, flags, loc);
}

// Starting again while started must return 0 and keep the same control block and library handle.
// After a real end, hsnlsinit loads the library anew, and hsdebugbuild decides which file that is.
TEST_F(NlsTest, StartIsIdempotentAndLoadsTheVariantsLibrary) {
  HS_NLSGCB* before = hsnlsgcb();
  QKExtensionh ext = hsnlshandle();
  ASSERT_NE(ext, nullptr);
  EXPECT_NE(before->ascii_qkchar, nullptr);
  EXPECT_EQ(hsnlsinit(), 0);
  EXPECT_EQ(hsnlsgcb(), before);
  EXPECT_EQ(hsnlshandle(), ext);
  // A function's address tells which file was really loaded, whatever name was asked for.
  std::string lib = ObjectOf((const void*)ext->describeEncoding);
  // Keeps the base name only. Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the
  // whole string is compared.
  EXPECT_EQ(lib.substr(lib.rfind('/') + 1), "ryxonlslib");

  int saved = hsdebugbuild;
  // Has to be set before hsnlsinit, which picks the file with the trailing d when the flag is on.
  hsdebugbuild = 1;
  hsnlsterm();
  EXPECT_EQ(hsnlsgcb(), nullptr);
  hsnlsterm();  // a second end does nothing
  hs_int32_t rc = hsnlsinit();
  // Restored ahead of the ASSERT, which leaves the function on failure and would otherwise let the
  // flag leak into later tests.
  hsdebugbuild = saved;
  ASSERT_EQ(rc, 0);
  // The handle is fetched again because ext belongs to the start that hsnlsterm ended.
  lib = ObjectOf((const void*)hsnlshandle()->describeEncoding);
  EXPECT_EQ(lib.substr(lib.rfind('/') + 1), "ryxonlslibd");
}

TEST_F(NlsTest, OneEnvironmentPerEncodingAndLocale) {
  hs_nlsenv_t* a = nullptr;
  hs_nlsenv_t* b = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_WLATIN1_CE, "en", 2, 0, &a), 0);
  // Length -1 means the name ends at its NUL. Trailing blanks do not count, so this 32-character
  // field names the same locale as "en" with length 2.
  ASSERT_EQ(hsnlsgetenv(U_WLATIN1_CE, Padded("en").c_str(), -1, 0, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(hsnlsissame(a, b), 1);
  // Each successful hsnlsgetenv adds one reference, also when it hands out an environment that
  // already exists.
  EXPECT_EQ(RefCount(a), 2);
  EXPECT_STREQ(a->locale, "en");
  EXPECT_EQ(a->locale_l, 2);

  // Case counts for sharing, not for collating order.
  hs_nlsenv_t* de = nullptr;
  hs_nlsenv_t* DE = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_WLATIN1_CE, "de", 2, 0, &de), 0);
  ASSERT_EQ(hsnlsgetenv(U_WLATIN1_CE, "DE", 2, 0, &DE), 0);
  EXPECT_NE(de, DE);
  EXPECT_EQ(hsnlsissame(de, DE), 0);
  // hsnlsorder answers 1 when two environments collate alike. It can do so for different
  // environments, so it is a weaker test than hsnlsissame.
  EXPECT_EQ(hsnlsorder(de, DE), 1);
  EXPECT_EQ(hsnlsorder(de, a), 0);

  // Another encoding is another environment, with another order.
  hs_nlsenv_t* de1 = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_LATIN1_CE, "de", 2, 0, &de1), 0);
  EXPECT_NE(de1, de);
  EXPECT_EQ(hsnlsorder(de, de1), 0);
  // Four from five requests: en, de and DE under U_WLATIN1_CE plus de under U_LATIN1_CE. The
  // second "en" made nothing new.
  EXPECT_EQ(gcb_->numenv, 4);
  EXPECT_EQ(EnvCount(), 4);

  // An empty locale and a blank field are the same.
  hs_nlsenv_t* e1 = nullptr;
  hs_nlsenv_t* e2 = nullptr;
  // A null name is accepted with length 0. With length 3 it is refused, as
  // BadRequestsMakeNoEnvironment shows.
  ASSERT_EQ(hsnlsgetenv(U_ASCII_CE, nullptr, 0, 0, &e1), 0);
  ASSERT_EQ(hsnlsgetenv(U_ASCII_CE, Padded("").c_str(), -1, 0, &e2), 0);
  EXPECT_EQ(e1, e2);
  EXPECT_STREQ(e1->locale, "");
}

// Checks which functions each encoding gets. Only the single-byte table encodings and UTF-8 have
// their own compare and fill. The Japanese encodings and UTF-16 use the same 8-bit functions and
// one-byte maximum as ASCII, but unlike ASCII they offer a string manager.
TEST_F(NlsTest, KindsOfEnvironment) {
  struct Case {
    hs_nlscei_t cei;
    hs_nlscasecmp_t casecmp;
    hs_nlsfillstr_t fill;
    int maxbytes;
    // Whether nls_getsm is set. It is null for ASCII and the default, so callers must test the
    // slot before calling it.
    bool getsm;
  };
  const Case cases[] = {
      {U_ASCII_CE, u_8bit_casecmp, u_8bit_fillstr, 1, false},
      {U_DEFAULT_CE, u_8bit_casecmp, u_8bit_fillstr, 1, false},  // the default is ASCII
      {U_WLATIN1_CE, u_sbcs_casecmp, u_sbcs_fillstr, 1, true},
      {U_LATIN9_CE, u_sbcs_casecmp, u_sbcs_fillstr, 1, true},
      {U_UTF8_CE, u_utf8_casecmp, u_utf8_fill, 4, true},
      {U_SJIS_CE, u_8bit_casecmp, u_8bit_fillstr, 1, true},
      {U_ISO2022JP_CE, u_8bit_casecmp, u_8bit_fillstr, 1, true},
      {U_UTF16LE_CE, u_8bit_casecmp, u_8bit_fillstr, 1, true},
  };
  for (const Case& c : cases) {
    hs_nlsenv_t* env = nullptr;
    ASSERT_EQ(hsnlsgetenv(c.cei, "en_US", 5, 0, &env), 0) << c.cei;
    // The environment keeps the encoding as it was asked for: U_DEFAULT_CE stays U_DEFAULT_CE
    // although it behaves as ASCII.
    EXPECT_EQ(env->encoding, c.cei);
    EXPECT_EQ(env->minbyteschar, 1);
    EXPECT_EQ(env->maxbyteschar, c.maxbytes) << c.cei;
    EXPECT_EQ(env->nls_casecmp, c.casecmp) << c.cei;
    EXPECT_EQ(env->nls_fillstr, c.fill) << c.cei;
    EXPECT_EQ(env->nls_release, nls_release);
    EXPECT_EQ(env->nls_getsm != nullptr, c.getsm) << c.cei;
    // No string manager exists yet. The first nls_getsm call makes it.
    EXPECT_EQ(env->nlssm, nullptr);
    // The casts give slots of different function types one common type, which the braced list
    // needs.
    for (void* slot : {(void*)env->nls_upcase, (void*)env->nls_lowcase, (void*)env->nls_strcoll,
                       (void*)env->nls_streq, (void*)env->nls_strcom, (void*)env->nls_blankfill,
                       (void*)env->nls_missing})
      EXPECT_NE(slot, nullptr) << c.cei;
  }
}

// Each refusal must return its own code and leave the caller's pointer untouched.
TEST_F(NlsTest, BadRequestsMakeNoEnvironment) {
  hs_nlsenv_t* env = nullptr;
  testkit::CaptureStdout cap;
  EXPECT_EQ(hsnlsgetenv(9999, "en", 2, 0, &env), HS_RC_NLSENC);
  EXPECT_EQ(hsnlsgetenv(U_INVALID_CE, "en", 2, 0, &env), HS_RC_NLSENC);
  // One character over the limit of 32.
  std::string name33(33, 'a');
  EXPECT_EQ(hsnlsgetenv(U_ASCII_CE, name33.c_str(), 33, 0, &env), HS_RC_NLSNAME);
  // Of the negative lengths, -1 has a meaning (NUL-terminated), while -2 is an error.
  EXPECT_EQ(hsnlsgetenv(U_ASCII_CE, "en", -2, 0, &env), HS_RC_NLSNAME);
  EXPECT_EQ(hsnlsgetenv(U_ASCII_CE, nullptr, 3, 0, &env), HS_RC_NLSNAME);
  EXPECT_EQ(hsnlsgetenv(U_WLATIN1_CE, "../../x", 7, 0, &env), HS_RC_NLSNAME);
  std::string log = cap.Finish();
  EXPECT_EQ(env, nullptr);
  EXPECT_EQ(EnvCount(), 0);
  // numenv counts records begun, not usable environments, so it can be higher than EnvCount().
  EXPECT_EQ(gcb_->numenv, 1) << "only the refused path name got as far as a record";
  EXPECT_NE(log.find("NLSASSERT failed: hsnlsinit line="), std::string::npos) << log;
}

// A table file that cannot be read properly fails the request, and the failure is not remembered:
// the file is read again next time.
TEST_F(NlsTest, FailedInitializerLeavesNoEnvironmentBehind) {
  testkit::TempDir dir;
  SetNlsPath(dir.path());
  // The header announces 256 values but three follow, which gives HS_RC_NLSVALUE.
  dir.Write("CEI_62/bad.case", "TO_UPPER:256\n1,2,3\n");
  hs_nlsenv_t* env = nullptr;
  {
    testkit::CaptureStdout cap;
    EXPECT_EQ(hsnlsgetenv(U_WLATIN1_CE, "bad", 3, 0, &env), HS_RC_NLSVALUE);
    // The same request again must fail the same way, not find a half-made environment from the
    // first try.
    EXPECT_EQ(hsnlsgetenv(U_WLATIN1_CE, "bad", 3, 0, &env), HS_RC_NLSVALUE);
    cap.Finish();
  }
  EXPECT_EQ(env, nullptr);
  EXPECT_EQ(EnvCount(), 0);

  // Once the file is mended, the next request reads it and succeeds.
  unsigned char up[256], lo[256];
  // Starts from tables that map each byte to itself and then changes only q and Q, so any other
  // case change would have to come from somewhere else.
  for (int i = 0; i < 256; i++) up[i] = lo[i] = (unsigned char)i;
  up[(unsigned char)'q'] = 'Q';
  lo[(unsigned char)'Q'] = 'q';
  dir.Write("CEI_62/bad.case", nlstest::TableText("TO_UPPER", up) + nlstest::TableText("TO_LOWER", lo));
  ASSERT_EQ(hsnlsgetenv(U_WLATIN1_CE, "bad", 3, 0, &env), 0);
  char s[] = "qa\xE9";
  env->nls_upcase(env, s, 3);
  // The a stays small. The built-in U_WLATIN1_TOUPPER would have raised it, so this proves the
  // file's table is in use.
  EXPECT_STREQ(s, "Qa\xE9");
  EXPECT_EQ(EnvCount(), 1);
}

TEST_F(NlsTest, SingleByteTables) {
  hs_nlsenv_t* w = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_WLATIN1_CE, "fr_FR", 5, 0, &w), 0);
  // Compares addresses: without a locale file the environment points at the built-in table itself,
  // not at a copy.
  EXPECT_EQ(Sbcs(w)->toupper, U_WLATIN1_TOUPPER);
  EXPECT_EQ(Sbcs(w)->tolower, U_WLATIN1_TOLOWER);
  EXPECT_EQ(Sbcs(w)->sortseq, U_8BIT_SORTSEQ);
  // In Windows-1252, 0xFF pairs with 0x9F and 0x9A with 0x8A, which no fixed offset such as 0x20
  // would produce. 0xDF has no single-byte capital and stays as it is in both directions.
  char s[] = "a\xE9\xFF\x9A\xDF";
  w->nls_upcase(w, s, 5);
  EXPECT_STREQ(s, "A\xC9\x9F\x8A\xDF");
  w->nls_lowcase(w, s, 5);
  EXPECT_STREQ(s, "a\xE9\xFF\x9A\xDF");
  EXPECT_EQ(w->nls_casecmp(w, "\xE9T\xE9", "\xC9t\xC9", 3), 0);
  // The result is the difference of the folded bytes: 0xE9 folds to 0xC9, 0xCA stays, so the
  // answer is -1.
  EXPECT_EQ(w->nls_casecmp(w, "\xE9", "\xCA", 1), 0xC9 - 0xCA);

  // An encoding without any case data keeps the ASCII tables.
  hs_nlsenv_t* l9 = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_LATIN9_CE, "fr_FR", 5, 0, &l9), 0);
  char t[] = "a\xE9";
  l9->nls_upcase(l9, t, 2);
  EXPECT_STREQ(t, "A\xE9");
}

TEST_F(NlsTest, SortSequencesWhenSwitchedOn) {
  testkit::TempDir dir;
  SetNlsPath(dir.path());
  unsigned char rev[256];
  // Reversed order, easy to tell from the default: byte 0 sorts as 255.
  for (int i = 0; i < 256; i++) rev[i] = (unsigned char)(255 - i);
  dir.Write("SORTSEQ/sv.sort", nlstest::TableText("SORTSEQ", rev));
  // A header with no values at all, to make the initializer fail.
  dir.Write("SORTSEQ/bad.sort", "SORTSEQ:256\n");
  // Must be on before the environments are requested, because the sort table is chosen when an
  // environment is made.
  gcb_->dolingcmp = 1;
  hs_nlsenv_t* env = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_LATIN1_CE, "sv", 2, 0, &env), 0);
  EXPECT_EQ(Sbcs(env)->sortseq[0], 255);
  EXPECT_EQ(Sbcs(env)->toupper, U_LATIN1_TOUPPER);
  // A locale without a sort file is no error; it falls back to U_8BIT_SORTSEQ. Only a file that
  // exists and is malformed, like bad.sort, fails the request.
  ASSERT_EQ(hsnlsgetenv(U_LATIN1_CE, "fi", 2, 0, &env), 0);
  EXPECT_EQ(Sbcs(env)->sortseq, U_8BIT_SORTSEQ);
  testkit::CaptureStdout cap;
  EXPECT_EQ(hsnlsgetenv(U_LATIN1_CE, "bad", 3, 0, &env), HS_RC_NLSVALUE);
  cap.Finish();
  EXPECT_EQ(EnvCount(), 2);
}

TEST_F(NlsTest, Methods) {
  hs_nlsenv_t* ascii = nullptr;
  hs_nlsenv_t* utf8 = nullptr;
  hs_nlsenv_t* sbcs = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_ASCII_CE, "", 0, 0, &ascii), 0);
  ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, "", 0, 0, &utf8), 0);
  ASSERT_EQ(hsnlsgetenv(U_WLATIN2_CE, "", 0, 0, &sbcs), 0);

  // Expected results of nls_casecmp for n bytes. The UTF-8 version is expected to give -1, 0 or 1,
  // the ASCII one the difference of the capitals: c against A gives 'C' - 'A' = 2. In the accented
  // UTF-8 case the second bytes decide, 0xA9 being above 0x89.
  struct Cmp {
    hs_nlsenv_t* env;
    const char* a;
    const char* b;
    int n;
    int want;
  };
  const Cmp cmps[] = {
      {utf8, "abc", "ABD", 3, -1},
      {utf8, "abd", "ABC", 3, 1},
      {utf8, "abc", "ABC", 3, 0},
      {utf8, "\xC3\xA9", "\xC3\x89", 2, 1},  // not folded beyond ASCII
      {ascii, "abc", "ABD", 3, 'C' - 'D'},
      {ascii, "abc", "ABA", 3, 2},
      {ascii, "abc", "xyz", 0, 0},
      {sbcs, "\xB9", "\xA5", 1, 0},  // a/A ogonek in Windows-1250
  };
  for (const Cmp& c : cmps)
    EXPECT_EQ(c.env->nls_casecmp(c.env, c.a, c.b, c.n), c.want) << c.a << " " << c.b;

  char u[] = "a\xC3\xA9z";
  // The length is in bytes: a, the two bytes of the accented letter, and z. Only the ASCII letters
  // may change.
  utf8->nls_upcase(utf8, u, 4);
  EXPECT_STREQ(u, "A\xC3\xA9Z");
  utf8->nls_lowcase(utf8, u, 4);
  EXPECT_STREQ(u, "a\xC3\xA9z");

  for (hs_nlsenv_t* env : {ascii, utf8, sbcs}) {
    // The selector decides the fill byte: 0 and 2 give 0xFF, 1 gives 0x00, the same for the three
    // kinds of environment.
    const struct {
      int which;
      unsigned char byte;
    } fills[] = {{0, 0xFF}, {1, 0x00}, {2, 0xFF}};
    for (const auto& f : fills) {
      // Only three of the four bytes are filled; the last 7 shows that the fill stops at its
      // length.
      unsigned char buf[4] = {7, 7, 7, 7};
      env->nls_fillstr(env, f.which, (char*)buf, 3);
      EXPECT_EQ(buf[0], f.byte);
      EXPECT_EQ(buf[2], f.byte);
      EXPECT_EQ(buf[3], 7);
    }
    // A value is missing when it is empty or all blanks; one other character is enough to make it
    // present.
    EXPECT_EQ(env->nls_missing(env, "", 0), 1);
    EXPECT_EQ(env->nls_missing(env, "  x", 3), 0);
    EXPECT_EQ(env->nls_missing(env, "   ", 3), 1);
    char b[4] = {'q', 'q', 'q', 'q'};
    env->nls_blankfill(env, b, 3);
    EXPECT_EQ(std::string(b, 4), "   q");
    EXPECT_EQ(env->nls_strcom(env, "ab", 2, "ab  ", 4), 0);
    // The size of the result is the 1-based position of the first difference and the sign tells
    // which side is lower. The shorter side counts as blank-filled, so here a blank meets c at
    // position 3, giving -3.
    EXPECT_EQ(env->nls_strcom(env, "ab", 2, "abc", 3), -3);
    EXPECT_EQ(env->nls_strcom(env, "abd", -1, "abc", 3), 3);
    // 0x01 is below the blank that fills the shorter side, so the longer string is the lower one.
    EXPECT_EQ(env->nls_strcom(env, "ab\x01", 3, "ab", 2), -3);
    // Bytes compare as unsigned. As signed char, 0xE9 would be negative and sort before 0x41.
    EXPECT_EQ(env->nls_strcoll(env, "ab\xE9", "ab\x41", 3), 1);
    EXPECT_EQ(env->nls_strcoll(env, "a", "b", 1), -1);
    EXPECT_EQ(env->nls_strcoll(env, "ab", "ab", 2), 0);
    // nls_streq returns 1 for equal, the opposite of the comparing methods, where equal is 0.
    EXPECT_EQ(env->nls_streq(env, "ab", "ab", 2), 1);
    EXPECT_EQ(env->nls_streq(env, "ab", "aB", 2), 0);
  }
}

TEST_F(NlsTest, ReleaseBelowOneIsLoggedAndTheEnvironmentStays) {
  hs_nlsenv_t* env = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, "en", 2, 0, &env), 0);
  // The get made the count 1, so this release takes it to 0. That does not free the environment:
  // it is still used below, and the next request finds it again.
  EXPECT_EQ(env->nls_release(env), 0);
  EXPECT_EQ(RefCount(env), 0);
  testkit::CaptureStdout cap;
  // One release too many: it is logged and the count goes to -1.
  env->nls_release(env);
  std::string log = cap.Finish();
  EXPECT_NE(log.find("NLSASSERT failed: hsnlslib line="), std::string::npos) << log;
  EXPECT_EQ(RefCount(env), -1);
  EXPECT_EQ(env->nls_casecmp(env, "a", "A", 1), 0);
  hs_nlsenv_t* again = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, "en", 2, 0, &again), 0);
  EXPECT_EQ(again, env);
}

TEST_F(NlsTest, StringManagerIsMadeOnce) {
  hs_nlsenv_t* env = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, "", 0, 0, &env), 0);
  QKNLS_SM_S* sm1 = nullptr;
  QKNLS_SM_S* sm2 = nullptr;
  ASSERT_EQ(env->nls_getsm(env, &sm1), 0);
  ASSERT_NE(sm1, nullptr);
  ASSERT_EQ(env->nls_getsm(env, &sm2), 0);
  EXPECT_EQ(sm1, sm2);
  EXPECT_EQ(env->nlssm, sm1);
  EXPECT_EQ(sm1->cei, U_UTF8_CE);

  const char text[] = "a\xC3\xA9 b";
  QKNLS_String s;
  // Filled with a pattern so that the zero states below can only come from StringInit.
  memset(&s, 0x55, sizeof s);
  s.str = text;
  s.len = 5;
  // Position 2 is in characters. Behind a (one byte) and the accented letter (two bytes) the byte
  // position is 3.
  EXPECT_EQ(StringInit(sm1, 2, 0, &s), 0);
  EXPECT_EQ(s.curState, 0);
  EXPECT_EQ(s.nextState, 0);
  EXPECT_EQ(s.prevState, 0);
  EXPECT_EQ(s.pos, 3);
  EXPECT_EQ(s.charpos, 2);
}

TEST_F(NlsTest, StringManagerFailureIsLoggedAndTriedAgain) {
  hs_nlsenv_t* env = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_WLATIN1_CE, "", 0, 0, &env), 0);
  QKExtensionh ext = hsnlshandle();
  auto real = ext->qknlsSMCreate;
  // Swaps the slot in the shared handle for one that fails. The lambda captures nothing, which is
  // what lets it convert to a plain function pointer.
  ext->qknlsSMCreate = [](QK_EXT_S*, QKNLScei, uint32_t, QKNLS_SM_S** sm) -> QKStatus {
    *sm = nullptr;
    return QK_RC_NOMEM;
  };
  QKNLS_SM_S* sm = nullptr;
  testkit::CaptureStdout cap;
  EXPECT_EQ(env->nls_getsm(env, &sm), HS_RC_NLSSM);
  std::string log = cap.Finish();
  // Put back before the second nls_getsm call, which needs the real function.
  ext->qknlsSMCreate = real;
  EXPECT_NE(log.find("qknlsSMCreate failed: qkstat=0x803fe802\n"), std::string::npos) << log;
  // A failed attempt must leave the field null; a stored result would keep the next call from
  // trying again.
  EXPECT_EQ(env->nlssm, nullptr);
  ASSERT_EQ(env->nls_getsm(env, &sm), 0);
  EXPECT_NE(sm, nullptr);
}

TEST_F(NlsTest, QuestionsToTheLibrary) {
  EXPECT_EQ(hsnlsvercei(U_WLATIN2_CE), 0);
  EXPECT_EQ(hsnlsvercei(U_UTF8_CE), 0);
  {
    testkit::CaptureStdout cap;
    EXPECT_EQ(hsnlsvercei(12345), HS_RC_NLSENC);
    EXPECT_NE(cap.Finish().find("NLSASSERT failed: hsnlsinit line="), std::string::npos);
  }
  hs_nlsenv_t* ascii = nullptr;
  hs_nlsenv_t* latin1 = nullptr;
  hs_nlsenv_t* wlatin1 = nullptr;
  hs_nlsenv_t* utf8 = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_ASCII_CE, "", 0, 0, &ascii), 0);
  ASSERT_EQ(hsnlsgetenv(U_LATIN1_CE, "", 0, 0, &latin1), 0);
  ASSERT_EQ(hsnlsgetenv(U_WLATIN1_CE, "", 0, 0, &wlatin1), 0);
  ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, "", 0, 0, &utf8), 0);
  EXPECT_EQ(hsnlstpneeded(latin1, latin1), 0);
  // The first argument is the side that reads, the second the encoding the data is in. The
  // library's transcodeNeeded takes them the other way round, source first.
  EXPECT_EQ(hsnlstpneeded(latin1, ascii), 0);  // ASCII data reads as Latin-1
  EXPECT_EQ(hsnlstpneeded(ascii, latin1), 1);
  EXPECT_EQ(hsnlstpneeded(wlatin1, latin1), 1);
  EXPECT_EQ(hsnlstpneeded(utf8, wlatin1), 1);
  EXPECT_EQ(hsnlsenabled(), 0);  // no option block
}

TEST_F(NlsTest, LocaleVerification) {
  struct Case {
    const char* name;
    int len;
    hs_int32_t rc;
  };
  // hsnlsverloc returns 0 for de_ch although the library's lookup answers that spelling with the
  // warning QK_RC_LOCALEWARN. A byte outside ASCII has a return code of its own, apart from the
  // one for unknown names.
  const Case cases[] = {
      {"de_CH", 5, 0},
      {"de_ch", 5, 0},  // known under its canonical spelling
      {"en_US.UTF-8@euro", -1, 0},
      {"de_CHxxx", 5, 0},  // the length counts
      {"xx_YY", 5, HS_RC_NLSENC},
      {"", 0, HS_RC_NLSENC},
      {"d\xC3\xA9", 3, HS_RC_NLSXCODE},
  };
  for (const Case& c : cases) {
    testkit::CaptureStdout cap;
    EXPECT_EQ(hsnlsverloc(c.name, c.len), c.rc) << c.name;
    cap.Finish();
  }

  // A name over 32 characters is refused before the library is asked.
  QKExtensionh ext = hsnlshandle();
  // The real function is saved first because the wrapper forwards to it.
  gRealLookup = ext->localeLookup;
  ext->localeLookup = CountingLookup;
  gLookups = 0;
  std::string name33 = "de_CH" + std::string(28, 'x');
  testkit::CaptureStdout cap;
  EXPECT_EQ(hsnlsverloc(name33.c_str(), 33), HS_RC_NLSNAME);
  EXPECT_EQ(hsnlsverloc(name33.c_str(), -1), HS_RC_NLSNAME);
  EXPECT_EQ(gLookups, 0);
  // With 32 the length check passes, so the library is asked once and does not know the name.
  EXPECT_EQ(hsnlsverloc(name33.c_str(), 32), HS_RC_NLSENC);
  EXPECT_EQ(gLookups, 1);
  EXPECT_NE(cap.Finish().find("NLSASSERT failed: hsnlsinit line="), std::string::npos);
  // Only EXPECTs stand between the swap and this line, so no early return can leave the wrapper in
  // the slot.
  ext->localeLookup = gRealLookup;
}

// Twelve threads get, use and release eight environments at once. Each key must end up with one
// environment and at most one string manager, whichever thread came first.
TEST_F(NlsTest, ManyThreadsShareEnvironmentsAndStringManagers) {
  struct Key {
    hs_nlscei_t cei;
    const char* locale;
  };
  const Key keys[] = {{U_UTF8_CE, "en"}, {U_WLATIN1_CE, "en"}, {U_ASCII_CE, "en"}, {U_SJIS_CE, "ja"},
                      {U_UTF8_CE, "de"}, {U_WLATIN1_CE, "de"}, {U_ASCII_CE, "de"}, {U_SJIS_CE, "de"}};
  const int nkeys = 8;
  const int nthreads = 12;
  const int rounds = 300;
  // One row per thread. Each thread writes only its own row and the vectors are not resized
  // meanwhile, so they need no lock.
  std::vector<std::vector<hs_nlsenv_t*>> seen(nthreads, std::vector<hs_nlsenv_t*>(nkeys, nullptr));
  std::vector<std::vector<QKNLS_SM_S*>> sms(nthreads, std::vector<QKNLS_SM_S*>(nkeys, nullptr));
  std::vector<int> failures(nthreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < nthreads; t++) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < rounds; r++) {
        // 7 and 8 have no common factor, so eight rounds take a thread through every key: thread 0
        // goes 0, 7, 6, 5 and so on. Adding t starts neighbouring threads on different keys.
        int k = (r * 7 + t) % nkeys;
        hs_nlsenv_t* env = nullptr;
        if (hsnlsgetenv(keys[k].cei, keys[k].locale, 2, 0, &env) != 0) {
          failures[t]++;
          continue;
        }
        if (seen[t][k] && seen[t][k] != env) failures[t]++;
        seen[t][k] = env;
        // ASCII has no string manager, so its entries in sms stay null and the comparisons after
        // the join are null against null.
        if (env->nls_getsm) {
          QKNLS_SM_S* sm = nullptr;
          if (env->nls_getsm(env, &sm) != 0 || !sm || (sms[t][k] && sms[t][k] != sm)) failures[t]++;
          sms[t][k] = sm;
        }
        if (env->nls_casecmp(env, "abc", "ABC", 3) != 0) failures[t]++;
        env->nls_release(env);
      }
    });
  }
  // The results are read only after this; the joins make the threads' writes visible here.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < nthreads; t++) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(EnvCount(), nkeys);
  EXPECT_EQ(gcb_->numenv, nkeys);
  for (int k = 0; k < nkeys; k++) {
    hs_nlsenv_t* env = seen[0][k];
    ASSERT_NE(env, nullptr);
    // Each get was paired with a release, so a count other than 0 means an update was lost between
    // threads.
    EXPECT_EQ(RefCount(env), 0) << k;
    for (int t = 1; t < nthreads; t++) {
      EXPECT_EQ(seen[t][k], env) << k;
      EXPECT_EQ(sms[t][k], sms[0][k]) << k;
    }
    EXPECT_EQ(env->nlssm, sms[0][k]) << k;
  }
}

}  // namespace nlsenv_test
