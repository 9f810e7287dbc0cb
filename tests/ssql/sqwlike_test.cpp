// LIKE matching: the cases the pattern language is known by, each checked
// against a regular-expression translation of the pattern, the cached and
// recompiled forms, and a pattern that would make naive backtracking blow up.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqxval.h"

namespace {

// Runs sqwlike in its modes and compares the answers with a regex built from the same pattern.
// Match takes the uncached path, mode 0 without a handle; the tests that keep a compiled pattern
// pass a LIKE pointer through modes 1, 2 and 3 themselves.
class Like : public ProcessBlock {};

// The oracle: '%' any run, '_' one byte, then only blanks to the end.
std::regex Translate(const std::string& pattern) {
  std::string re;
  for (char c : pattern) {
    // A dot would not match line terminators in this regex grammar, so a class that covers every
    // character is used.
    if (c == '%') re += "[\\s\\S]*";
    else if (c == '_') re += "[\\s\\S]";
    else if (strchr("\\^$.|?*+()[]{}", c)) re += std::string("\\") + c;
    else re += c;
  }
  // Blanks in the pattern stay literal and more may follow. "ab%  " therefore needs two closing
  // blanks: "ab  " matches, "ab  x" does not.
  return std::regex(re + " *");
}
bool Oracle(const std::string& value, const std::string& pattern) {
  return std::regex_match(value, Translate(pattern));
}

// Lengths are passed explicitly, so trailing blanks in value and pattern count as given.
int Match(const std::string& v, const std::string& p) {
  return sqwlike(v.data(), (int)v.size(), p.data(), (int)p.size(), 0, nullptr);
}

TEST_F(Like, KnownCasesAgreeWithTheOracle) {
  struct Case {
    const char* value;
    const char* pattern;
    bool match;
  };
  // An underscore needs a real byte: "a" fails against "a_", while "a " and "ab" match.
  const std::vector<Case> cases = {
      {"", "", true},          {"   ", "", true},        {"a", "", false},
      {"a ", "a_", true},      {"ab", "a_", true},       {"a", "a_", false},
      {" ", "_", true},        {"", "%", true},          {"xyz", "%", true},
      {"", "%%", true},        {"xyz", "%%", true},      {"ab   ", "ab", true},
      {"abc", "ab", false},    {"abc", "ab%", true},     {"ab  x", "ab%  ", false}, {"ab  ", "ab%  ", true},
      {"abc", "ab%  ", false}, {"ab x  ", "ab%  ", true}, {"abcxc", "%c", true},
      {"abcxd", "%c", false},  {"a", "%_", true},       {"", "%_", false},
      {"abc", "A%", false},    {"Abc", "A%", true},      {"abcd", "ab%c_", true},
      {"abcde", "ab%c_", false}, {"abxcd", "ab%c_d%", false}, {"abxcydz", "ab%c_d%", true},
      {"zzx", "%_x", true},    {"x", "%_x", false},      {"aXbXc", "a%b%c", true},
      {"aaab", "%a%a%b", true}, {"aab", "%a%a%a%b", false}, {"abab", "%ab%ab", true},
      {"abcab", "%ab_", false}, {"abcabd", "%ab_", true}, {"a_b", "a_b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Match(c.value, c.pattern), c.match ? 1 : 0) << "'" << c.value << "' '" << c.pattern << "'";
    EXPECT_EQ(Oracle(c.value, c.pattern), c.match) << "oracle: '" << c.value << "' '" << c.pattern << "'";
  }
}

TEST_F(Like, EveryShortPatternAgreesWithTheOracle) {
  // Patterns over {a, b, %, _, blank} up to 4 bytes against values over
  // {a, b, blank} up to 4 bytes.
  const std::string pa = "ab%_ ", va = "ab ";
  // Each list starts with the empty string and grows while it is walked, giving 781 patterns and
  // 121 values.
  std::vector<std::string> pats{""}, vals{""};
  // Indexing is required here, because push_back may reallocate and would invalidate an iterator.
  for (size_t n = 0; n < pats.size() && pats[n].size() < 4; ++n)
    for (char c : pa) pats.push_back(pats[n] + c);
  for (size_t n = 0; n < vals.size() && vals[n].size() < 4; ++n)
    for (char c : va) vals.push_back(vals[n] + c);
  for (const auto& p : pats) {
    // One handle per pattern: mode 1 fills it at the first value and later values go through the
    // same handle.
    LIKE* cached = nullptr;
    const std::regex re = Translate(p);
    for (const auto& v : vals) {
      const bool want = std::regex_match(v, re);
      ASSERT_EQ(Match(v, p), want ? 1 : 0) << "'" << v << "' '" << p << "'";
      ASSERT_EQ(sqwlike(v.data(), (int)v.size(), p.data(), (int)p.size(), 1, &cached), want ? 1 : 0)
          << "cached '" << v << "' '" << p << "'";
    }
    // Mode 3 ends the handle's life, returning 0 and clearing the pointer, before the next pattern
    // starts with a new one.
    EXPECT_EQ(sqwlike("", 0, p.data(), (int)p.size(), 3, &cached), 0);
    EXPECT_EQ(cached, nullptr);
  }
}

TEST_F(Like, CompiledSegments) {
  LIKE* l = nullptr;
  const std::string p = "ab%c_d%";
  // The empty value is irrelevant; the call is made for the segments it leaves in l.
  sqwlike("", 0, p.data(), (int)p.size(), 1, &l);
  std::vector<std::pair<int, int>> got;
  for (LIKE* s = l; s; s = s->next) got.emplace_back(s->type, s->length);
  // As (type, length): literal "ab", '%' followed by the literal "c", one underscore, literal "d",
  // and a closing '%' of length 0.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 2}, {3, 1}, {2, 1}, {1, 1}, {5, 0}}));
  const std::string q = "%_x";
  sqwlike("", 0, q.data(), (int)q.size(), 2, &l);  // recompiled
  got.clear();
  for (LIKE* s = l; s; s = s->next) got.emplace_back(s->type, s->length);
  // A '%' followed by an underscore has its own type, 4, and the "x" is a separate literal.
  // Nothing of the earlier five segments remains.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{4, 1}, {1, 1}}));
  const std::string padded = "ab%  ";
  sqwlike("", 0, padded.data(), (int)padded.size(), 2, &l);
  got.clear();
  for (LIKE* s = l; s; s = s->next) got.emplace_back(s->type, s->length);
  // The two blanks after '%' are kept as literal text, hence length 2.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 2}, {3, 2}}));
  sqwlike("", 0, "", 0, 3, &l);
  EXPECT_EQ(l, nullptr);
}

TEST_F(Like, ManyPercentsOnALongValueDoNotBlowUp) {
  // A client's '%a%a%a%a%a%a%b' against 20000 'a's: backtracking through
  // every earlier '%' would take ages; only the last one is moved.
  const std::string v(20000, 'a');
  // The value has no "b", so every way of placing the six "a"s fails; trying them all would be the
  // worst case. The second call adds the "b" and must succeed.
  EXPECT_EQ(Match(v, "%a%a%a%a%a%a%b"), 0);
  EXPECT_EQ(Match(v + "b", "%a%a%a%a%a%a%b"), 1);
}

}  // namespace
