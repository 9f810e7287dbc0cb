// Result rows compared under the SQL dialect's rules (h/tkanswer.h).
#include "tkanswer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testkit {

namespace {

// A value read once for the sorting of a row set: text without its
// trailing blanks; a number as written, whether it is the missing value,
// whether it reads whole as a number, and what its leading part reads as.
// SameParsed and CompareParsed answer as AnswerSameValue and
// AnswerCompareValue on the texts.
struct Parsed {
  std::string s;
  double x = 0;
  bool dot = false;
  bool whole = false;
};

std::string Trimmed(const std::string& v) {
  size_t n = v.size();
  while (n > 0 && v[n - 1] == ' ') --n;
  return v.substr(0, n);
}

Parsed Parse(const std::string& v, bool num) {
  Parsed p;
  if (!num) {
    p.s = Trimmed(v);
    return p;
  }
  p.s = v;
  p.dot = v == ".";
  char* end = nullptr;
  p.x = strtod(v.c_str(), &end);
  p.whole = !v.empty() && !*end;
  return p;
}

bool SameParsed(const Parsed& a, const Parsed& b, bool num) {
  if (!num || a.dot || b.dot || !a.whole || !b.whole) return a.s == b.s;
  return std::fabs(a.x - b.x) <= 1e-9 * std::max({1.0, std::fabs(a.x), std::fabs(b.x)});
}

int CompareParsed(const Parsed& a, const Parsed& b, bool num) {
  if (SameParsed(a, b, num)) return 0;
  if (!num) return a.s < b.s ? -1 : 1;
  if (a.dot) return -1;
  if (b.dot) return 1;
  return a.x < b.x ? -1 : 1;
}

// The rows (each as wide as `kinds`) read once, value by value.
std::vector<std::vector<Parsed>> ParseRows(const std::vector<AnswerRow>& rows, const std::vector<bool>& kinds) {
  std::vector<std::vector<Parsed>> out(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    out[i].reserve(kinds.size());
    for (size_t k = 0; k < kinds.size(); ++k) out[i].push_back(Parse(rows[i][k], kinds[k]));
  }
  return out;
}

int CompareParsedRow(const std::vector<Parsed>& a, const std::vector<Parsed>& b, const std::vector<bool>& kinds) {
  for (size_t k = 0; k < kinds.size(); ++k) {
    const int c = CompareParsed(a[k], b[k], kinds[k]);
    if (c) return c;
  }
  return 0;
}

}  // namespace

bool AnswerSameValue(const std::string& a, const std::string& b, bool num) {
  if (!num) return Trimmed(a) == Trimmed(b);
  if (a == "." || b == ".") return a == b;
  char* ea = nullptr;
  char* eb = nullptr;
  const double x = strtod(a.c_str(), &ea), y = strtod(b.c_str(), &eb);
  if (*ea || *eb || a.empty() || b.empty()) return a == b;
  return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
}

int AnswerCompareValue(const std::string& a, const std::string& b, bool num) {
  if (AnswerSameValue(a, b, num)) return 0;
  if (!num) return Trimmed(a) < Trimmed(b) ? -1 : 1;
  if (a == ".") return -1;
  if (b == ".") return 1;
  return strtod(a.c_str(), nullptr) < strtod(b.c_str(), nullptr) ? -1 : 1;
}

int AnswerCompareRow(const AnswerRow& a, const AnswerRow& b, const std::vector<bool>& kinds) {
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    const int c = AnswerCompareValue(a[k], b[k], k < kinds.size() && kinds[k]);
    if (c) return c;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool AnswerSameRows(const std::vector<AnswerRow>& ours, const std::vector<AnswerRow>& lite,
                    const std::vector<bool>& kinds, const std::vector<size_t>& keys) {
  if (ours.size() != lite.size()) return false;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i].size() != kinds.size() || lite[i].size() != kinds.size()) return false;
    for (size_t k : keys)
      if (k < kinds.size() && !AnswerSameValue(ours[i][k], lite[i][k], kinds[k])) return false;
  }
  // Every row is as wide as `kinds`: the order of the values read once is
  // AnswerCompareRow's, and the sorts end as they would on the texts.
  std::vector<std::vector<Parsed>> a = ParseRows(ours, kinds), b = ParseRows(lite, kinds);
  const auto less = [&](const std::vector<Parsed>& x, const std::vector<Parsed>& y) {
    return CompareParsedRow(x, y, kinds) < 0;
  };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  for (size_t i = 0; i < a.size(); ++i)
    if (CompareParsedRow(a[i], b[i], kinds) != 0) return false;
  return true;
}

AnswerRow AnswerSplitCsv(const std::string& line) {
  AnswerRow out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (quoted) {
      if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cur += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        cur += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace testkit
