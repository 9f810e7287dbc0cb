// The NLS library stand-in, reached as the worker reaches it: opened by its
// bare name and entered through RYXONLSLIB.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "hsqknls.h"

namespace nlslib_test {

// Opens the library and gets its handle afresh for each test. The handle's functions live in the
// library, so the handle has to be destroyed before dlclose.
class NlsLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name without a slash makes the loader look along its search path, so the library's
    // directory must be on that path when the tests run.
    lib_ = dlopen("ryxonlslib", RTLD_NOW);
    ASSERT_NE(lib_, nullptr) << dlerror();
    entry_ = (hs_nlsinitfp_t)dlsym(lib_, QKNLS_ENTRY_NAME);
    ASSERT_NE(entry_, nullptr);
    void* argv[3] = {nullptr, nullptr, nullptr};
    ASSERT_EQ(entry_(3, argv, &ext_), 0);
    ASSERT_NE(ext_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, when either pointer may still be null.
    if (ext_) ext_->gen.destroy(ext_);
    if (lib_) dlclose(lib_);
  }

  // Transcodes `in` from `src` to `targ` with `room` bytes of output.
  QKStatus Run(QKNLScei src, QKNLScei targ, const std::string& in, size_t room, std::string* out) {
    // A pipeline that cannot be made gives -1 and leaves *out as it was.
    QKNLS_PIPELINE* pl = ext_->pipelineCreate(ext_, src, targ, nullptr, 0);
    if (!pl) return -1;
    // One byte more than the library is told about; it must still be '#' afterwards.
    std::vector<char> buf(room + 1, '#');
    // A senseless start value, larger than any room used here, so a Transcode that forgets to set
    // the length fails the check below.
    size_t outlen = 12345;
    QKStatus st = pl->Transcode(pl, in.data(), in.size(), buf.data(), room, &outlen, nullptr);
    pl->gen.destroy(pl);
    EXPECT_LE(outlen, room);
    EXPECT_EQ(buf[room], '#') << "wrote past its room";
    out->assign(buf.data(), outlen);
    return st;
  }

  void* lib_ = nullptr;
  hs_nlsinitfp_t entry_ = nullptr;
  QKExtensionh ext_ = nullptr;
};

// The characters' raw bytes in the machine's own byte order, the form in which encoding 0 takes
// and gives text.
std::string Chars(std::initializer_list<QKChar> cs) {
  std::string s;
  for (QKChar c : cs) s.append((const char*)&c, sizeof c);
  return s;
}

TEST_F(NlsLibTest, EntryChecksItsArguments) {
  void* argv[3] = {nullptr, nullptr, nullptr};
  // Not null, to show that a refused call clears the caller's handle.
  QKExtensionh ext = (QKExtensionh)1;
  EXPECT_EQ(entry_(2, argv, &ext), QK_RC_VERSION);
  EXPECT_EQ(ext, nullptr);
  EXPECT_EQ(entry_(3, argv, nullptr), QK_RC_BADARG);
}

TEST_F(NlsLibTest, EncodingDescriptions) {
  struct Case {
    // Asked for and reported encoding differ in one case: U_DEFAULT_CE is described as U_ASCII_CE.
    QKNLScei asked;
    QKNLScei cei;
    int method;
    int maxbytes;
  };
  const Case cases[] = {
      {U_DEFAULT_CE, U_ASCII_CE, QKNLS_METHOD_SBCS, 1}, {U_ASCII_CE, U_ASCII_CE, QKNLS_METHOD_SBCS, 1},
      {U_UTF8_CE, U_UTF8_CE, QKNLS_METHOD_UTF8, 4},     {U_LATIN1_CE, U_LATIN1_CE, QKNLS_METHOD_SBCS, 1},
      {U_LATIN2_CE, U_LATIN2_CE, QKNLS_METHOD_SBCS, 1}, {U_LATIN9_CE, U_LATIN9_CE, QKNLS_METHOD_SBCS, 1},
      {U_WLATIN2_CE, U_WLATIN2_CE, QKNLS_METHOD_SBCS, 1}, {U_WLATIN1_CE, U_WLATIN1_CE, QKNLS_METHOD_SBCS, 1},
      {U_UTF16LE_CE, U_UTF16LE_CE, QKNLS_METHOD_WIDE2, 4}, {U_UTF32BE_CE, U_UTF32BE_CE, QKNLS_METHOD_WIDE4, 4},
      {U_ISO2022JP_CE, U_ISO2022JP_CE, QKNLS_METHOD_MODAL, 5}, {U_SJIS_CE, U_SJIS_CE, QKNLS_METHOD_MBCS, 2},
  };
  for (const Case& c : cases) {
    QKNLS_ENCODING_ATTRIB a;
    ASSERT_EQ(ext_->describeEncoding(ext_, c.asked, &a), 0) << c.asked;
    EXPECT_EQ(a.cei, c.cei);
    EXPECT_EQ(a.method, c.method) << c.asked;
    EXPECT_EQ(a.maxbytes, c.maxbytes) << c.asked;
  }
  QKNLS_ENCODING_ATTRIB a;
  EXPECT_EQ(ext_->describeEncoding(ext_, 9999, &a), QK_RC_UNKENC);
  EXPECT_EQ(ext_->describeEncoding(ext_, U_INVALID_CE, &a), QK_RC_UNKENC);

  // Every encoding described has its converters on this system.
  for (QKNLScei cei = 1; cei < 100; cei++) {
    if (ext_->describeEncoding(ext_, cei, &a) != 0) continue;
    QKNLS_PIPELINE* in = ext_->pipelineCreate(ext_, cei, 0, nullptr, 0);
    QKNLS_PIPELINE* out = ext_->pipelineCreate(ext_, 0, cei, nullptr, 0);
    EXPECT_NE(in, nullptr) << a.name;
    EXPECT_NE(out, nullptr) << a.name;
    if (in) in->gen.destroy(in);
    if (out) out->gen.destroy(out);
    QKNLS_SM_S* sm = nullptr;
    EXPECT_EQ(ext_->qknlsSMCreate(ext_, cei, 0, &sm), 0) << a.name;
    if (sm) sm->gen.destroy(sm);
  }
  // pipelineCreate has no status to return; a null pointer is its only sign of failure.
  EXPECT_EQ(ext_->pipelineCreate(ext_, 9999, U_UTF8_CE, nullptr, 0), nullptr);
}

TEST_F(NlsLibTest, TranscodingNeeded) {
  struct Case {
    QKNLScei src, targ;
    int want;
  };
  // ASCII data needs no conversion for Latin-1 or UTF-8 but does for U_SJIS_CE, and the direction
  // counts: Latin-1 to ASCII needs one. An invalid source answers no, an unknown target yes.
  const Case cases[] = {
      {U_LATIN1_CE, U_LATIN1_CE, 0}, {U_ASCII_CE, U_LATIN1_CE, 0},  {U_ASCII_CE, U_UTF8_CE, 0},
      {U_DEFAULT_CE, U_ASCII_CE, 0}, {U_ASCII_CE, U_SJIS_CE, 1},    {U_LATIN1_CE, U_ASCII_CE, 1},
      {U_LATIN1_CE, U_WLATIN1_CE, 1}, {U_INVALID_CE, U_UTF8_CE, 0}, {U_UTF8_CE, 9999, 1},
  };
  // Both sides are reduced to yes or no, since any nonzero answer means yes.
  for (const Case& c : cases)
    EXPECT_EQ(ext_->transcodeNeeded(ext_, c.src, c.targ) != 0, c.want != 0) << c.src << "->" << c.targ;
}

TEST_F(NlsLibTest, Transcode) {
  struct Case {
    const char* what;
    QKNLScei src, targ;
    std::string in;
    size_t room;
    QKStatus st;
    std::string out;
  };
  // Input that has no mapping or is malformed does not stop the conversion: a substitute is
  // written, '?' or in UTF-8 the bytes EF BF BD, and QK_RC_NOMAP is returned at the end. With too
  // little room only whole characters are written: two bytes hold the a but not the two-byte
  // letter after it, so the output is "a". Literals such as "a\xFF" "b" are split because the hex
  // escape would swallow the b.
  const Case cases[] = {
      {"latin1 to utf-8", U_LATIN1_CE, U_UTF8_CE, "a\xE9", 16, 0, "a\xC3\xA9"},
      {"utf-8 to wlatin1", U_UTF8_CE, U_WLATIN1_CE, "\xE2\x82\xAC\xC5\xA0", 16, 0, "\x80\x8A"},
      {"no mapping", U_UTF8_CE, U_LATIN1_CE, "a\xE2\x82\xAC", 16, QK_RC_NOMAP, "a?"},
      {"bad input", U_UTF8_CE, U_LATIN1_CE, "a\xFF" "b", 16, QK_RC_NOMAP, "a?b"},
      {"beyond ascii", U_LATIN1_CE, U_ASCII_CE, "\xE9", 16, QK_RC_NOMAP, "?"},
      {"cut sequence", U_UTF8_CE, U_UTF8_CE, "a\xC3", 16, QK_RC_NOMAP, "a\xEF\xBF\xBD"},
      {"whole characters only", U_LATIN1_CE, U_UTF8_CE, "a\xE9", 2, QK_RC_TRUNC, "a"},
      {"no room", U_LATIN1_CE, U_UTF8_CE, "a", 0, QK_RC_TRUNC, ""},
      {"empty", U_LATIN1_CE, U_UTF8_CE, "", 0, 0, ""},
      {"ascii to library characters", U_ASCII_CE, 0, "de", 8, 0, Chars({'d', 'e'})},
      {"library characters to utf-16", 0, U_UTF16BE_CE, Chars({0x1F600}), 8, 0,
       std::string("\xD8\x3D\xDE\x00", 4)},
      {"utf-16 unpaired surrogate", U_UTF16LE_CE, U_UTF8_CE, std::string("\x00\xD8\x41\x00", 4), 16,
       QK_RC_NOMAP, "\xEF\xBF\xBD" "A"},
      {"shift state closed", U_UTF8_CE, U_ISO2022JP_CE, "\xE6\x97\xA5" "a", 16, 0,
       "\x1B$BF|\x1B(Ba"},
      {"long input", U_LATIN1_CE, U_UTF8_CE, std::string(3000, '\xE9'), 6000, 0, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Run(c.src, c.targ, c.in, c.room, &out), c.st) << c.what;
    // The long case leaves its expected text empty and is checked by size and tail instead: 3000
    // letters of two bytes fill the room of 6000 exactly.
    if (c.in.size() == 3000) {
      EXPECT_EQ(out.size(), 6000u);
      EXPECT_EQ(out.substr(5998), "\xC3\xA9");
    } else {
      EXPECT_EQ(out, c.out) << c.what;
    }
  }
}

TEST_F(NlsLibTest, TranscodeInPlaceAndBack) {
  QKNLS_PIPELINE* to = ext_->pipelineCreate(ext_, U_WLATIN2_CE, U_UTF8_CE, nullptr, 0);
  QKNLS_PIPELINE* back = ext_->pipelineCreate(ext_, U_UTF8_CE, U_WLATIN2_CE, nullptr, 0);
  ASSERT_NE(to, nullptr);
  ASSERT_NE(back, nullptr);
  char buf[32] = "\x8A\xB9z\xE8";
  size_t n = 0;
  // Input and output share one buffer and the text grows from 4 bytes to 7, so the library must
  // not overwrite input it has yet to read.
  ASSERT_EQ(to->Transcode(to, buf, 4, buf, sizeof buf, &n, nullptr), 0);
  EXPECT_EQ(std::string(buf, n), "\xC5\xA0\xC4\x85z\xC4\x8D");
  ASSERT_EQ(back->Transcode(back, buf, n, buf, sizeof buf, &n, nullptr), 0);
  EXPECT_EQ(std::string(buf, n), "\x8A\xB9z\xE8");
  to->gen.destroy(to);
  back->gen.destroy(back);
}

TEST_F(NlsLibTest, LargestOutput) {
  struct Case {
    QKNLScei src;
    size_t inlen;
    QKNLScei targ;
    size_t want;
  };
  // The bound is the most characters the input can hold times the target's longest character: 10
  // Latin-1 bytes give 10 * 4 = 40, and 5 bytes of UTF-16 round up to 3 characters. The modal
  // encoding gets 18, three more than 3 * 5, which is the length of one escape sequence.
  const Case cases[] = {
      {U_LATIN1_CE, 10, U_UTF8_CE, 40}, {U_UTF8_CE, 10, 0, 40},          {0, 8, U_LATIN1_CE, 2},
      {U_UTF8_CE, 3, U_ISO2022JP_CE, 18}, {U_UTF16LE_CE, 5, U_LATIN1_CE, 3}, {U_LATIN1_CE, 0, U_UTF8_CE, 0},
  };
  for (const Case& c : cases) {
    size_t n = 0;
    EXPECT_EQ(ext_->maxOutputLength(ext_, c.src, 0, c.inlen, c.targ, &n), 0);
    EXPECT_EQ(n, c.want) << c.src << "->" << c.targ;
  }
  size_t n = 0;
  EXPECT_EQ(ext_->maxOutputLength(ext_, 9999, 0, 1, U_UTF8_CE, &n), QK_RC_UNKENC);
  // The product would overflow size_t, so the call is refused instead of returning a small wrapped
  // number.
  EXPECT_EQ(ext_->maxOutputLength(ext_, U_LATIN1_CE, 0, SIZE_MAX, U_UTF8_CE, &n), QK_RC_BADARG);
}

TEST_F(NlsLibTest, LocaleLookup) {
  struct Case {
    const char* name;
    QKStatus st;
    const char* canon;  // null: no handle
  };
  // An exact spelling returns 0. One that differs only in case still gets a handle, under the
  // canonical name, but with a warning status, so a nonzero status does not by itself mean there
  // is no handle. A suffix after a dot or @ is kept, but must not be empty.
  const Case cases[] = {
      {"de_CH", 0, "de_CH"},
      {"de_ch", QK_RC_LOCALEWARN, "de_CH"},
      {"DE", QK_RC_LOCALEWARN, "de"},
      {"en_US.UTF-8@euro", 0, "en_US.UTF-8@euro"},
      {"es_419", 0, "es_419"},
      {"C", 0, "C"},
      {"POSIX", 0, "POSIX"},
      {"xx_YY", QK_RC_UNKLOCALE, nullptr},
      {"d", QK_RC_UNKLOCALE, nullptr},
      {"de_CHE", QK_RC_UNKLOCALE, nullptr},
      {"de-CH", QK_RC_UNKLOCALE, nullptr},
      {"de_CH.", QK_RC_UNKLOCALE, nullptr},
      {"de_CH@", QK_RC_UNKLOCALE, nullptr},
      {"", QK_RC_UNKLOCALE, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<QKChar> name;
    // Widened through unsigned char so that a byte above 0x7F would not turn into a huge character
    // by sign extension.
    for (const char* p = c.name; *p; p++) name.push_back((unsigned char)*p);
    QKNLS_LOCALE* loc = nullptr;
    EXPECT_EQ(ext_->localeLookup(ext_, name.data(), (int32_t)name.size(), 1, &loc), c.st) << c.name;
    if (c.canon) {
      ASSERT_NE(loc, nullptr) << c.name;
      EXPECT_STREQ(loc->name, c.canon);
      // The handle belongs to the caller, who has to destroy it.
      loc->gen.destroy(loc);
    } else {
      EXPECT_EQ(loc, nullptr) << c.name;
    }
  }
  const QKChar wide[] = {'d', 0xE9};
  QKNLS_LOCALE* loc = nullptr;
  EXPECT_EQ(ext_->localeLookup(ext_, wide, 2, 1, &loc), QK_RC_UNKLOCALE);
  const QKChar de[] = {'d', 'e'};
  // The fourth argument asks for a handle; with 0 the call only reports whether the locale is
  // known.
  EXPECT_EQ(ext_->localeLookup(ext_, de, 2, 0, &loc), 0);
  EXPECT_EQ(loc, nullptr) << "no handle unless asked";
}

TEST_F(NlsLibTest, StringPositions) {
  struct Case {
    QKNLScei cei;
    std::string text;
    int32_t position;
    QKStatus st;
    int32_t pos;
  };
  // position counts characters, pos is the byte offset reached. In UTF-8, 1 + 2 + 3 bytes give 6;
  // a surrogate pair is one character of 4 bytes. In ISO-2022-JP the escapes count as bytes but
  // not as characters: 3 + 2 + 2 gives 7, and the next character lies behind a closing escape, 7 +
  // 3 + 1 = 11. Going past the end returns QK_RC_RANGE and leaves pos at the end.
  const Case cases[] = {
      {U_LATIN1_CE, "abc", 2, 0, 2},
      {U_LATIN1_CE, "abc", 3, 0, 3},
      {U_LATIN1_CE, "abc", 4, QK_RC_RANGE, 3},
      {U_UTF8_CE, "a\xC3\xA9\xE2\x82\xAC" "b", 3, 0, 6},
      {U_UTF8_CE, "\xFF" "a", 1, 0, 1},  // a stray byte is one character
      {U_UTF16LE_CE, std::string("\x3D\xD8\x00\xDE\x41\x00", 6), 1, 0, 4},
      {U_SJIS_CE, "\x93\xFA" "a\x96\x7B", 2, 0, 3},
      {U_ISO2022JP_CE, "\x1B$BF|K\\\x1B(Ba", 2, 0, 7},
      {U_ISO2022JP_CE, "\x1B$BF|K\\\x1B(Ba", 3, 0, 11},
      {U_ISO2022JP_CE, "\x1B$BF|\x1B(B", 2, QK_RC_RANGE, 8},
  };
  for (const Case& c : cases) {
    QKNLS_SM_S* sm = nullptr;
    ASSERT_EQ(ext_->qknlsSMCreate(ext_, c.cei, 0, &sm), 0);
    QKNLS_String s;
    // stringSetPos works on the states and position already in the struct, so they must not be
    // left uninitialized.
    memset(&s, 0, sizeof s);
    s.str = c.text.data();
    s.len = (int32_t)c.text.size();
    EXPECT_EQ(sm->stringSetPos(sm, &s, c.position, 0, 0), c.st) << c.cei << " " << c.position;
    EXPECT_EQ(s.pos, c.pos) << c.cei << " " << c.position;
    sm->gen.destroy(sm);
  }

  // From the current place, and refusals.
  QKNLS_SM_S* sm = nullptr;
  ASSERT_EQ(ext_->qknlsSMCreate(ext_, U_UTF8_CE, 0, &sm), 0);
  const char text[] = "\xC3\xA9\xC3\xA9x";
  QKNLS_String s;
  memset(&s, 0, sizeof s);
  s.str = text;
  s.len = 5;
  EXPECT_EQ(StringInit(sm, 1, 0, &s), 0);
  // The fourth argument picks the start: 0 is the beginning, 1 the current place. StringInit stood
  // after one character, so one more leads to byte 4 and character 2.
  EXPECT_EQ(sm->stringSetPos(sm, &s, 1, 1, 0), 0);
  EXPECT_EQ(s.pos, 4);
  EXPECT_EQ(s.charpos, 2);
  EXPECT_EQ(sm->stringSetPos(sm, &s, -1, 0, 0), QK_RC_BADARG);
  // A start selector other than the known ones is refused, as is a negative position.
  EXPECT_EQ(sm->stringSetPos(sm, &s, 0, 7, 0), QK_RC_BADARG);
  // These two slots are empty in this library, so a caller has to test them before calling.
  EXPECT_EQ(sm->stringLike, nullptr);
  EXPECT_EQ(sm->stringContains, nullptr);
  sm->gen.destroy(sm);
  EXPECT_EQ(ext_->qknlsSMCreate(ext_, 9999, 0, &sm), QK_RC_UNKENC);
}

}  // namespace nlslib_test
