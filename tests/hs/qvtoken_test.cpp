// The token tracker: token kinds, quotes and escapes, the length limit,
// peeking without consuming, the per-thread current tracker and the file
// variant with its comments.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qvtoken.h"
#include "testkit.h"

namespace qvtoken_test {

using Tok = std::pair<int32_t, std::string>;

// Every token of the text, consumed one by one, up to the end.
std::vector<Tok> Tokens(const std::string& text) {
  TOKSTR* t = nullptr;
  EXPECT_EQ(tokini(&t, nullptr), 0);
  yttpshb(t, text.c_str());
  std::vector<Tok> out;
  for (int guard = 0; guard < 100; guard++) {
    TOKEN* k = yttknx(t, 0, nullptr, 0);
    if (k->type == TOK_END) break;
    EXPECT_EQ(k->lng, (int32_t)std::string(k->spell).size()) << text;
    out.emplace_back(k->type, k->spell);
  }
  toktrm(t);
  return out;
}

struct Case {
  const char* text;
  std::vector<Tok> want;
};

TEST(Token, KindsOfTokens) {
  const Case cases[] = {
      {"a=b", {{2, "A"}, {0, "="}, {2, "B"}}},
      {"a = b", {{2, "A"}, {0, "="}, {2, "B"}}},
      {"'x y'", {{3, "'x y'"}}},
      {"\"q;r, s\"", {{3, "\"q;r, s\""}}},
      {"0x1F -12 10K", {{4, "0x1F"}, {4, "-12"}, {4, "10K"}}},
      {"abc12", {{2, "ABC12"}}},
      {"(a)", {{2, "("}, {2, "A"}, {2, ")"}}},
      {"x.y", {{2, "X"}, {0, "."}, {2, "Y"}}},
      {"a,b;c\td\ne", {{2, "A"}, {2, "B"}, {2, "C"}, {2, "D"}, {2, "E"}}},
      {"", {}},
      {" ,;\t\n ", {}},
      // Escapes: \n is a new line; any other backslash is kept.
      {"a\\nb", {{2, "A\nB"}}},
      {"a\\b", {{2, "A\\B"}}},
      {"a\\\\nb", {{2, "A\\\nB"}}},
      {"tail\\", {{2, "TAIL\\"}}},
      // A quote after a backslash still closes the token; the backslash goes.
      {"'it\\'s", {{3, "'it'"}, {2, "S"}}},
      {"'a\\nb'", {{3, "'a\nb'"}}},
      {"'open", {{3, "'open"}}},
      {"k='v w'x", {{2, "K"}, {0, "="}, {3, "'v w'"}, {2, "X"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.want) << c.text;
}

TEST(Token, FieldsOfAToken) {
  TOKSTR* t = nullptr;
  ASSERT_EQ(tokini(&t, nullptr), 0);
  EXPECT_EQ(t->prevtok, &t->tok1);
  EXPECT_EQ(t->curtok, &t->tok2);
  EXPECT_EQ(t->tok1.maxlen, 1024);
  EXPECT_EQ(t->lineno, 1);
  yttpshb(t, "ab\n  cd");
  TOKEN* k = yttknx(t, 0, nullptr, 0);
  EXPECT_STREQ(k->spell, "AB");
  EXPECT_EQ(k->lineno, 1);
  EXPECT_EQ(k->colno, 1);
  EXPECT_EQ(k->curpos, 3);  // the new line after it is consumed
  EXPECT_EQ(k->ident + k->subtype + k->error, 0);
  TOKEN* k2 = yttknx(t, 0, nullptr, 0);
  EXPECT_STREQ(k2->spell, "CD");
  EXPECT_EQ(k2->lineno, 2);
  EXPECT_EQ(k2->colno, 3);
  // The previous token stays readable.
  EXPECT_STREQ(t->prevtok->spell, "AB");
  toktrm(t);
}

TEST(Token, PeekingConsumesNothing) {
  TOKSTR* t = ytrakcp();
  ASSERT_NE(t, nullptr);
  yttpshi(t);
  yttpshb(t, "user = bob next");
  TOKEN* a = yttkpk(t, nullptr, 0);
  EXPECT_STREQ(a->spell, "USER");
  TOKEN* b = yttkpk(t, a, 0);
  EXPECT_STREQ(b->spell, "=");
  TOKEN* c = yttkpk(t, b, 0);
  EXPECT_STREQ(c->spell, "BOB");
  EXPECT_EQ(t->curpos, 0);
  // Each peek made a token of its own: the one before stays readable.
  EXPECT_STREQ(b->spell, "=");
  EXPECT_EQ(t->prevtok, b);
  TOKEN* end = yttkpk(t, yttkpk(t, c, 0), 0);
  EXPECT_EQ(end->type, TOK_END);
  EXPECT_STREQ(t->prevtok->spell, "NEXT");
  EXPECT_STREQ(yttknx(t, 1, nullptr, 0)->spell, "USER");
  EXPECT_STREQ(yttknx(t, 0, nullptr, 0)->spell, "USER");
  EXPECT_STREQ(yttknx(t, 0, nullptr, 0)->spell, "=");
  EXPECT_STREQ(yttknx(t, 0, nullptr, 0)->spell, "BOB");
  EXPECT_STREQ(yttknx(t, 0, nullptr, 0)->spell, "NEXT");
  EXPECT_EQ(yttknx(t, 0, nullptr, 0)->type, TOK_END);
  EXPECT_EQ(yttknx(t, 0, nullptr, 0)->type, TOK_END);
  // A new input starts again at position 0.
  yttpshb(t, "z");
  EXPECT_STREQ(yttknx(t, 0, nullptr, 0)->spell, "Z");
  yttpshe(t);
  EXPECT_EQ(yttknx(t, 0, nullptr, 0)->type, TOK_END);
  ytrakdp(t);
  EXPECT_EQ(yttpshb(nullptr, "x"), 1);
  EXPECT_EQ(yttpshi(nullptr), 1);
}

TEST(Token, LengthLimit) {
  TOKSTR* t = nullptr;
  ASSERT_EQ(tokini(&t, nullptr), 0);
  char* spell = nullptr;
  std::string ok(1023, 'a');
  yttpshb(t, ok.c_str());
  EXPECT_EQ(tokenc(t, &spell), 0);
  EXPECT_EQ(std::string(spell), ok);
  for (const std::string& text : {std::string(1024, 'b'), "'" + std::string(1100, 'q') + "'"}) {
    yttpshb(t, text.c_str());
    EXPECT_EQ(tokenc(t, &spell), TOK_SCAN_LONG);
    EXPECT_EQ(strlen(spell), 1023u);
    yttpshb(t, text.c_str());
    TOKEN* k = yttknx(t, 0, nullptr, 0);
    EXPECT_EQ(k->error, TOK_SCAN_LONG);
    EXPECT_EQ(k->curlen, 1023);
    EXPECT_EQ(k->curpos, 1023);
  }
  yttpshb(t, "");
  EXPECT_EQ(tokenc(t, &spell), TOK_SCAN_END);
  toktrm(t);
}

TEST(Token, CurrentTrackerIsPerThread) {
  TOKSTR* mine = ytrakcp();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ytanch(), mine);
  std::vector<std::thread> th;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; i++) {
    th.emplace_back([i, &ok] {
      bool good = ytanch() == nullptr;
      for (int n = 0; n < 200; n++) {
        TOKSTR* t = ytrakcp();
        good = good && t && ytanch() == t;
        std::string text = "k" + std::to_string(i) + "=" + std::to_string(n);
        yttpshb(t, text.c_str());
        good = good && yttknx(t, 0, nullptr, 0)->type == TOK_WORD;
        good = good && yttknx(t, 0, nullptr, 0)->type == TOK_SINGLE;
        good = good && yttknx(t, 0, nullptr, 0)->type == TOK_INT;
        ytrakdp(t);
        good = good && ytanch() == nullptr;
      }
      ok[(size_t)i] = good;
    });
  }
  for (auto& x : th) x.join();
  for (int i = 0; i < 4; i++) EXPECT_TRUE(ok[(size_t)i]) << i;
  // Other threads neither saw nor cleared this thread's tracker; freeing
  // another tracker leaves it too.
  EXPECT_EQ(ytanch(), mine);
  TOKSTR* other = nullptr;
  ASSERT_EQ(tokini(&other, nullptr), 0);
  ytrakdp(other);
  EXPECT_EQ(ytanch(), mine);
  ytrakdp(mine);
  EXPECT_EQ(ytanch(), nullptr);
  ytrakdp(nullptr);
}

// The file variant: raw tokens (no upper case), "=" alone, comments.
std::vector<Tok> FileTokens(const std::string& text) {
  testkit::TempDir d;
  std::string path = d.Write("opts", text);
  FILE* f = fopen(path.c_str(), "r");
  EXPECT_NE(f, nullptr);
  TOKSTR* t = nullptr;
  EXPECT_EQ(tokini(&t, f), 0);
  std::vector<Tok> out;
  for (int guard = 0; guard < 100; guard++) {
    char* spell = nullptr;
    int32_t r = token(t, &spell);
    if (r == TOK_SCAN_END) break;
    out.emplace_back(r, r == TOK_SCAN_EQUALS ? "=" : spell);
  }
  toktrm(t);
  fclose(f);
  return out;
}

TEST(Token, FileVariant) {
  EXPECT_EQ(FileTokens("# a comment line\nname = 'quoted value' /* two\nlines */ x.y (p) a#b\n"),
            (std::vector<Tok>{{0, "name"}, {1, "="}, {0, "quoted value"}, {0, "x.y"}, {0, "(p)"}, {0, "a#b"}}));
  EXPECT_EQ(FileTokens("a/b k=v\\n \"q\\\"\n"),
            (std::vector<Tok>{{0, "a/b"}, {0, "k"}, {1, "="}, {0, "v\n"}, {0, "q"}}));
  testkit::CaptureStdout cap;
  EXPECT_EQ(FileTokens("one /* never closed"), (std::vector<Tok>{{0, "one"}}));
  EXPECT_NE(cap.Finish().find("WARNING: End of file encountered in a comment block\n"), std::string::npos);
  EXPECT_EQ(FileTokens(std::string(1024, 'z')).front().first, TOK_SCAN_LONG);
}

}  // namespace qvtoken_test
