// The server-free parts of `ryxoclient sql` (see sqlshell.h).
#include "sqlshell.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sqlsh {

// ------------------------------------------------------------- splitting

void Splitter::Emit(std::vector<Statement>* out) {
  // Comments were blanked as they were read, so a text of nothing but blanks and comments has no
  // first byte here and is dropped without a statement.
  size_t b = cur_.find_first_not_of(" \t\r\n\f");
  if (b != std::string::npos) {
    size_t e = cur_.find_last_not_of(" \t\r\n\f");
    Statement st;
    st.text = cur_.substr(b, e - b + 1);
    st.line = base_ + (int)std::count(cur_.begin(), cur_.begin() + (long)b, '\n');
    out->push_back(std::move(st));
  }
  cur_.clear();
  // The next text begins right behind the ';', on the line still being read. A line feed that
  // follows lands in cur_ and is counted by the next Emit.
  base_ = line_;
}

namespace {

// The bytes that end a run of plain text in each state: plain bytes only
// join the statement's text, and a run of them is taken at once (a
// script of a few megabytes, byte by byte, took seconds of a test's time
// under the sanitizers).
struct RunEnds {
  bool text[256] = {};
  bool single[256] = {};
  bool dbl[256] = {};
  RunEnds() {
    // The line feed stands in all three tables because Feed counts lines only on its byte-by-byte
    // path; a run that swallowed one would leave line_ behind.
    for (unsigned char c : std::string(";-/*'\"\n")) text[c] = true;
    single[(unsigned char)'\''] = single[(unsigned char)'\n'] = true;
    dbl[(unsigned char)'"'] = dbl[(unsigned char)'\n'] = true;
  }
};
const RunEnds kRunEnds;

}  // namespace

// Everything between two calls lives in the members, down to the last '-', '/' or '*' seen, so a
// comment mark or a literal cut in two by the end of a piece is still recognised when the next
// piece comes.
void Splitter::Feed(const std::string& text, std::vector<Statement>* out) {
  const char* const p = text.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    // The two comment states get no table: their bytes are replaced by blanks one at a time and
    // cannot be taken over as a run.
    const bool* ends = state_ == State::kText     ? kRunEnds.text
                       : state_ == State::kSingle ? kRunEnds.single
                       : state_ == State::kDouble ? kRunEnds.dbl
                                                  : nullptr;
    if (ends && !ends[(unsigned char)p[i]]) {
      size_t j = i + 1;
      if (state_ == State::kText) {
        while (j < n && !ends[(unsigned char)p[j]]) ++j;
      } else {
        // A quoted run ends at its quote or at a line's end, whichever
        // comes first: found by the library's search (a literal of many
        // megabytes).
        const char quote = state_ == State::kSingle ? '\'' : '"';
        const void* q = memchr(p + j, quote, n - j);
        // The search for a line feed stops at the quote, so a literal on one line does not cost a
        // second search through the rest of the input.
        const size_t lim = q ? (size_t)(static_cast<const char*>(q) - p) : n;
        const void* nl = memchr(p + j, '\n', lim - j);
        j = nl ? (size_t)(static_cast<const char*>(nl) - p) : lim;
      }
      cur_.append(p + i, j - i);
      // A run holds neither '-' nor '/', so a mark seen just before it can no longer be the first
      // half of a comment opening.
      if (state_ == State::kText) dash_ = slash_ = false;
      // The loop's ++i then lands on the byte that ended the run, which goes through the switch
      // below.
      i = j - 1;
      continue;
    }
    const char c = p[i];
    switch (state_) {
      case State::kText:
        if (c == ';') {
          dash_ = slash_ = false;
          Emit(out);
          break;
        }
        if (dash_ && c == '-') {
          // The first '-' is already in cur_ and is overwritten, and a second blank is added for
          // this one. Each comment byte leaves one byte behind, which keeps offsets in the
          // statement equal to those typed.
          cur_.back() = ' ';
          cur_ += ' ';
          dash_ = false;
          state_ = State::kLineComment;
          break;
        }
        if (slash_ && c == '*') {
          cur_.back() = ' ';
          cur_ += ' ';
          slash_ = false;
          star_ = false;
          state_ = State::kBlockComment;
          break;
        }
        dash_ = c == '-';
        slash_ = c == '/';
        if (c == '\'') state_ = State::kSingle;
        if (c == '"') state_ = State::kDouble;
        cur_ += c;
        break;
      case State::kSingle:
      case State::kDouble:
        // A doubled quote leaves and enters the state again: the same text.
        if (c == (state_ == State::kSingle ? '\'' : '"')) state_ = State::kText;
        cur_ += c;
        break;
      case State::kLineComment:
        if (c == '\n') {
          // The line feed ends the comment and is itself kept, both as a separator between words
          // and for the line count in Emit.
          state_ = State::kText;
          cur_ += c;
        } else {
          cur_ += c == '\t' ? '\t' : ' ';
        }
        break;
      case State::kBlockComment:
        if (star_ && c == '/') state_ = State::kText;
        star_ = c == '*';
        // A character of several bytes becomes as many blanks, since positions count bytes; line
        // feeds survive for Emit.
        cur_ += c == '\n' ? '\n' : ' ';
        break;
    }
    if (c == '\n') ++line_;
  }
}

bool Splitter::Pending() const {
  // An open quote or block comment is pending even when cur_ holds only blanks. A line comment by
  // itself is not, so a prompt after one starts a new statement.
  return state_ == State::kSingle || state_ == State::kDouble || state_ == State::kBlockComment ||
         cur_.find_first_not_of(" \t\r\n\f") != std::string::npos;
}

bool Splitter::Finish(Statement* st) {
  std::vector<Statement> out;
  if (cur_.find_first_not_of(" \t\r\n\f") != std::string::npos) Emit(&out);
  // Emit leaves state_ alone, so an unclosed quote or comment has to be cleared here, or the next
  // Feed would go on inside it.
  Reset();
  if (out.empty()) return false;
  *st = out[0];
  st->ended = false;
  return true;
}

void Splitter::Reset() {
  state_ = State::kText;
  cur_.clear();
  // line_ is not set back: the input goes on after dropped text, and later statements must still
  // carry its line numbers.
  base_ = line_;
  star_ = dash_ = slash_ = false;
}

std::string Splitter::Open() const {
  switch (state_) {
    case State::kSingle: return "'";
    case State::kDouble: return "\"";
    case State::kBlockComment: return "/*";
    default: return "";
  }
}

size_t BinaryByte(const std::string& text) {
  auto bad = [](unsigned char c) { return (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 127; };
  // Eight bytes at a time: (x - 0x20..) & ~x & 0x80.. is nonzero when a
  // byte of the word is below a space, the same of x ^ 0x7f.. when one is
  // DEL; only such a word (a line's end, say) is looked at byte by byte.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t x;
    // A copy instead of a cast, as the text need not be aligned for a 64-bit read. The byte order
    // does not matter, because the word only tells whether to look closer.
    memcpy(&x, text.data() + i, 8);
    const uint64_t del = x ^ (0x7f * kOnes);
    // Bytes from 0x80 up are masked out by ~x, so UTF-8 text passes on the quick path. Tabs and
    // line ends do stop it, and bad() then decides for each byte and finds the exact offset.
    if (!((x - 0x20 * kOnes) & ~x & kHigh) && !((del - kOnes) & ~del & kHigh)) continue;
    for (size_t k = i; k < i + 8; ++k)
      if (bad((unsigned char)text[k])) return k;
  }
  for (; i < text.size(); ++i)
    if (bad((unsigned char)text[i])) return i;
  return std::string::npos;
}

bool IsQuery(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (isspace((unsigned char)text[i]) || text[i] == '(')) ++i;
  size_t j = i;
  while (j < text.size() && isalpha((unsigned char)text[j])) ++j;
  // The word ends at the first byte that is no letter, so "(select" and "SELECT*" both give
  // SELECT, while a text without a leading word gives an empty one and the answer false. A comment
  // in front does no harm once the splitter has blanked it.
  std::string w = text.substr(i, j - i);
  for (char& c : w) c = (char)toupper((unsigned char)c);
  return w == "SELECT" || w == "WITH";
}

std::string StatementKind(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  // Three words are enough for the longest kind: "create unique index i on t" gives CREATE UNIQUE
  // INDEX, and "drop table t" gives DROP TABLE with its third word unused.
  while (words.size() < 3) {
    while (i < text.size() && (isspace((unsigned char)text[i]) || text[i] == '(')) ++i;
    size_t j = i;
    while (j < text.size() && (isalpha((unsigned char)text[j]) || text[j] == '_')) ++j;
    // Anything but a letter or underscore here ends the collection, so "SELECT * FROM t" yields
    // the one word SELECT.
    if (j == i) break;
    std::string w = text.substr(i, j - i);
    for (char& c : w) c = (char)toupper((unsigned char)c);
    words.push_back(w);
    i = j;
  }
  if (words.empty()) return "statement";
  std::string kind = words[0];
  if ((kind == "CREATE" || kind == "DROP" || kind == "ALTER" || kind == "DESCRIBE") && words.size() > 1) {
    kind += " " + words[1];
    if ((words[1] == "UNIQUE" || words[1] == "MATERIALIZED") && words.size() > 2) kind += " " + words[2];
  }
  return kind;
}

Command ParseCommand(const std::string& line, std::string* arg) {
  size_t b = line.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return Command::kNone;
  // Blanks and semicolons are trimmed from the end together, leaving e on the command's last byte;
  // a line of nothing but semicolons has no such byte.
  size_t e = line.find_last_not_of(" \t\r\n;");
  if (e == std::string::npos || e < b) return Command::kNone;
  // One ';' at most after the command.
  if (std::count(line.begin() + (long)e, line.end(), ';') > 1) return Command::kNone;
  std::string t = line.substr(b, e - b + 1);
  std::string word = t.substr(0, t.find_first_of(" \t"));
  std::string rest = word.size() < t.size() ? t.substr(word.size()) : "";
  rest.erase(0, rest.find_first_not_of(" \t"));
  // Only the command word is folded to lower case; a table name reaches *arg as it was typed.
  for (char& c : word) c = (char)tolower((unsigned char)c);
  if (rest.empty()) {
    if (word == "quit" || word == "exit" || word == "\\q") return Command::kQuit;
    if (word == "help" || word == "\\?") return Command::kHelp;
    if (word == "\\d") return Command::kTables;
    return Command::kNone;
  }
  // "\d TABLE": one name, with its library or without.
  if (word != "\\d" || rest.find_first_of(" \t") != std::string::npos) return Command::kNone;
  // Any other character, a quote or a parenthesis for example, makes the line no command, and *arg
  // stays untouched.
  for (char c : rest)
    if (!isalnum((unsigned char)c) && c != '_' && c != '.') return Command::kNone;
  *arg = rest;
  return Command::kDescribe;
}

const char* HelpText() {
  return "Statements end with ';' (outside quoted texts and -- or /* */ comments); a statement may go on over\n"
         "lines.  Ctrl-C stops a running statement, or drops the one being typed; Ctrl-D leaves.\n"
         "Commands, each alone on a line where a statement starts:\n"
         "  \\d          the tables of the assigned libraries\n"
         "  \\d TABLE    the columns and indexes of a table (DESCRIBE TABLE)\n"
         "  help, \\?    this help\n"
         "  quit, exit, \\q  leave\n"
         "The DICTIONARY tables describe what the connection sees: DICTIONARY.TABLES, COLUMNS, INDEXES,\n"
         "VIEWS, MEMBERS, OPTIONS (SELECT * FROM DICTIONARY.COLUMNS WHERE memname = 'ORDERS';).\n";
}

// ------------------------------------------------------------- values

std::string Column::Heading() const {
  if (!label.empty()) return label;
  if (!dbname.empty()) return dbname;
  return name;
}

double NumValue(const char* p, int len, char* miss) {
  if (len < 1) len = 1;
  if (len > 8) len = 8;
  unsigned char b[8] = {};
  // The stored bytes go to the high end and the missing low ones stay zero: a value of 3 bytes is
  // a double with the last 5 bytes of its mantissa cut off.
  memcpy(b + 8 - len, p, (size_t)len);
  uint64_t bits = 0;
  // b[7] is taken as the most significant byte, so the input is in little-endian order.
  for (int k = 7; k >= 0; --k) bits = bits << 8 | b[k];
  *miss = 0;
  // A missing value has its top 16 bits set and its code in the next byte: 0xFD is 'A', 0xFC is
  // 'B', down to 0xE4 for 'Z'. The 0 returned then is no value, so a caller must look at *miss
  // first.
  if ((bits >> 48) == 0xFFFF) {
    unsigned code = (unsigned)(bits >> 40) & 0xFF;
    if (code == 0xFF)
      *miss = '_';
    else if (code <= 0xFD && code >= 0xE4)
      *miss = (char)('A' + (0xFD - code));
    else
      *miss = '.';
    return 0;
  }
  double d;
  memcpy(&d, &bits, 8);
  // Any other NaN counts as missing too, which keeps FormatValue from passing one on to the
  // logarithm in Best.
  if (std::isnan(d)) *miss = '.';
  return d;
}

namespace {

// Exponent notation in the server's style: "1.5E20", "-2E-7".
std::string Exp(double v, int digits) {
  char buf[64];
  // `digits` counts significant digits, one of them before the point, hence one less after it.
  snprintf(buf, sizeof buf, "%.*E", std::max(0, digits - 1), v);
  std::string s = buf;
  size_t e = s.find('E');
  std::string mant = s.substr(0, e), ex = s.substr(e + 1);
  if (mant.find('.') != std::string::npos) {
    while (mant.back() == '0') mant.pop_back();
    if (mant.back() == '.') mant.pop_back();
  }
  bool neg = ex[0] == '-';
  // The sign goes first, then leading zeros down to one digit: "+20" becomes 20, "-07" becomes 7
  // with the minus put back below.
  ex = ex.substr(1);
  while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
  return mant + "E" + (neg ? "-" : "") + ex;
}

// Fixed decimals, a half rounded away from zero (printf rounds a binary
// half to even).
std::string Fixed(double v, int dec) {
  double scale = std::pow(10.0, dec);
  // 0.125 with 2 decimals is scaled to 12.5, rounded to 13 and shown as 0.13, where printf alone
  // gives 0.12. From 1e15 on, scaling would gain nothing, so printf rounds by itself.
  if (dec <= 15 && std::fabs(v * scale) < 1e15) v = std::round(v * scale) / scale;
  // A double has at most 309 digits before the point; sign, point and the 31 decimals that
  // FormatValue allows still fit.
  char buf[400];
  snprintf(buf, sizeof buf, "%.*f", dec, v);
  return buf;
}

// A fixed-decimal text without trailing zeros after the point.
std::string Trimmed(double v, int dec) {
  std::string s = Fixed(v, dec);
  // Without a point the zeros at the end belong to the number: 100 must stay 100.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string Stars(int w) { return std::string((size_t)std::max(1, w), '*'); }

// Thousands separators in the integer part of a plain number text.
std::string Commas(const std::string& s) {
  size_t start = s[0] == '-' ? 1 : 0;
  size_t dot = s.find('.');
  size_t end = dot == std::string::npos ? s.size() : dot;
  std::string out = s.substr(0, start);
  for (size_t k = start; k < end; ++k) {
    out += s[k];
    // A comma follows when a multiple of three digits is still to come: in 1234567.5 that is after
    // the 1 (6 left) and after the 4 (3 left), giving 1,234,567.5.
    size_t left = end - k - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out + s.substr(end);
}

// Day number (from 1960-01-01) into a civil date.
void Civil(long days, long* y, int* m, int* d) {
  // The year is counted from March, so that a leap day comes last in it. Day 0 gives z 715815, era
  // 4, year 359 of the era and day 306 of that year, which is January 1 of 1960.
  long z = days - 3653 + 719468;  // days from 0000-03-01 (1960-01-01 is 3653 days before 1970)
  // Division truncates towards zero, so a negative z is shifted first to get the era below it.
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = (int)(doy - (153 * mp + 2) / 5 + 1);
  *m = (int)(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

std::string DateText(double v, const std::string& fmt, int w) {
  // Written as a negation so that a NaN ends in stars as well; the limit keeps the year within
  // what the buffer and the casts can take.
  if (!(std::fabs(v) < 1e8)) return Stars(w ? w : 9);
  long y;
  int m, d;
  // Rounding down puts a fraction before day 0 on the day it falls in: -0.5 is 31 December 1959.
  Civil((long)std::floor(v), &y, &m, &d);
  static const char* kMon[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char buf[64];
  if (fmt == "DATE") {
    // Width 9 and up shows 01JAN1960, 7 and 8 show 01JAN60, and anything narrower shows 01JAN.
    if (w == 0) w = 7;
    if (w >= 9)
      snprintf(buf, sizeof buf, "%02d%s%04ld", d, kMon[m - 1], y);
    else if (w >= 7)
      snprintf(buf, sizeof buf, "%02d%s%02ld", d, kMon[m - 1], ((y % 100) + 100) % 100);
    else
      snprintf(buf, sizeof buf, "%02d%s", d, kMon[m - 1]);
  } else {  // YYMMDD
    // Width 10 and up shows 1960-01-01, 8 and 9 show 60-01-01, and anything narrower shows 600101.
    if (w == 0) w = 8;
    if (w >= 10)
      snprintf(buf, sizeof buf, "%04ld-%02d-%02d", y, m, d);
    else if (w >= 8)
      snprintf(buf, sizeof buf, "%02ld-%02d-%02d", ((y % 100) + 100) % 100, m, d);
    else
      snprintf(buf, sizeof buf, "%02ld%02d%02d", ((y % 100) + 100) % 100, m, d);
  }
  return buf;
}

}  // namespace

std::string Best(double v, int width) {
  int w = std::clamp(width, 1, 32);
  if (v == 0) return "0";
  // An integer that fits is shown whole.
  if (std::fabs(v) < 1e15 && v == std::floor(v)) {
    std::string s = Trimmed(v, 0);
    if ((int)s.size() <= w) return s;
  }
  // Digits are given up one by one until a form fits. 1234567 in width 5 has no plain form, and
  // its exponent form shrinks from 1.2346E6 to 1.2E6, which fits.
  for (int digits = std::min(w, 15); digits >= 1; --digits) {
    // Plain form with `digits` significant digits, when the number's size
    // allows a plain form in the width.
    int mag = (int)std::floor(std::log10(std::fabs(v)));
    // Of the forms that fit, the shorter; the plain one on a tie.
    std::string plain;
    // The decimals needed follow from the magnitude: 1/3 has mag -1, so 10 digits need 10
    // decimals, and 0.3333333333 is the first text to fit in width 12.
    if (mag < 15 && mag >= -w) plain = Trimmed(v, std::max(0, digits - 1 - mag));
    // A nonzero number must not be shown as zero, so such a text is dropped in favour of the
    // exponent form.
    if (plain == "0" || plain == "-0" || (int)plain.size() > w) plain.clear();
    std::string e = Exp(v, digits);
    if ((int)e.size() > w) e.clear();
    if (!plain.empty() && (e.empty() || plain.size() <= e.size())) return plain;
    if (!e.empty()) return e;
  }
  // Narrow widths: a fraction without its leading zero.
  if (std::fabs(v) < 1) {
    for (int digits = std::min(w, 15); digits >= 1; --digits) {
      // 0.5 in width 2 comes here, as 0.5 and 5E-1 are both too long, and leaves as .5 once its
      // zero is removed.
      std::string s = Trimmed(v, std::max(0, digits - 1 - (int)std::floor(std::log10(std::fabs(v)))));
      size_t z = s.find("0.");
      if (z != std::string::npos && z <= 1) s.erase(z, 1);
      if ((int)s.size() <= w && s != "." && s != "-.") return s;
    }
    // The last resort is the nearest whole number, unless that is zero: -0.5 in width 2 becomes
    // -1, since -.5 takes three characters.
    std::string whole = Trimmed(v, 0);
    if ((int)whole.size() <= w && whole != "0" && whole != "-0") return whole;
  }
  return Stars(w);
}

std::string FormatValue(const Column& c, const char* p) {
  if (!c.num) {
    std::string v(p, (size_t)std::max(0, c.len));
    // The cut to the format's width counts bytes and comes before trailing blanks are removed, so
    // blanks that the cut brings to the end go too.
    if ((c.fmt == "$" || c.fmt == "$CHAR") && c.fmtlen > 0 && (size_t)c.fmtlen < v.size()) v.resize((size_t)c.fmtlen);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
    return v;
  }
  char miss = 0;
  double v = NumValue(p, c.len, &miss);
  if (miss) return miss == '.' ? "." : std::string(".") + miss;
  const std::string& f = c.fmt;
  const int w = c.fmtlen;
  if (f == "DATE" || f == "YYMMDD") return DateText(v, f, w);
  // A plain width needs fixed decimals only when it is given; with width 0 and no format the value
  // falls through to the BEST-like form of width 12.
  if (f == "COMMA" || f == "DOLLAR" || ((f.empty() || f == "F") && w > 0)) {
    std::string s = Fixed(v, std::clamp(c.fmtdec, 0, 31));
    // A small negative number can round to zero: -0.004 with 2 decimals prints as -0.00 and is
    // shown as 0.00.
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
    if (f == "COMMA" || f == "DOLLAR") s = Commas(s);
    if (f == "DOLLAR") s = s[0] == '-' ? "-$" + s.substr(1) : "$" + s;
    // Separators and the dollar sign are given up when they do not fit: 1234567 as COMMA of width
    // 8 needs 9 characters and is shown as 1234567.
    if (w > 0 && (int)s.size() > w) return Best(v, w);
    return s;
  }
  return Best(v, w > 0 ? w : 12);
}

std::string CsvQuote(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string q = "\"";
  for (char ch : v) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

// ------------------------------------------------------------- output

std::string Csv(const ResultSet& rs) {
  std::string out;
  auto line = [&out](const std::vector<std::string>& f) {
    std::string l;
    for (size_t k = 0; k < f.size(); ++k) l += (k ? "," : "") + CsvQuote(f[k]);
    // No line is empty: an empty line parts one result from the next.
    out += (l.empty() ? "\"\"" : l) + '\n';
  };
  std::vector<std::string> head;
  for (const Column& c : rs.cols) head.push_back(c.Heading());
  line(head);
  for (const auto& r : rs.rows) line(r);
  return out;
}

namespace {
// The columns a text takes on a terminal: its UTF-8 characters (the
// bytes that do not continue a character).
size_t Cells(const std::string& v) {
  // Continuation bytes have the form 10xxxxxx; leaving them out makes a two-byte letter count as
  // one column, as the padding in Table needs.
  return (size_t)std::count_if(v.begin(), v.end(), [](char c) { return ((unsigned char)c & 0xC0) != 0x80; });
}
}  // namespace

std::string Table(const ResultSet& rs, size_t width) {
  const size_t n = rs.cols.size();
  std::vector<size_t> w(n, 0);
  for (size_t k = 0; k < n; ++k) w[k] = Cells(rs.cols[k].Heading());
  for (const auto& r : rs.rows)
    for (size_t k = 0; k < n && k < r.size(); ++k) w[k] = std::max(w[k], Cells(r[k]));
  // Blocks of columns that fit the width; a block holds at least one.
  std::vector<std::pair<size_t, size_t>> blocks;
  // Two blanks part neighbouring columns. With three columns of 10 and a width of 25, the first
  // two take 22 and the third would reach 34, so it opens the next block.
  for (size_t k = 0; k < n;) {
    size_t e = k + 1, used = w[k];
    while (e < n && (width == 0 || used + 2 + w[e] <= width)) used += 2 + w[e++];
    blocks.emplace_back(k, e);
    k = e;
  }
  std::string out;
  auto emit = [&out](std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (b) out += '\n';
    auto [from, to] = blocks[b];
    auto cell = [&](size_t k, const std::string& v) {
      std::string pad(w[k] - std::min(w[k], Cells(v)), ' ');
      return rs.cols[k].num ? pad + v : v + pad;
    };
    std::string head, rule;
    for (size_t k = from; k < to; ++k) {
      head += (k > from ? "  " : "") + cell(k, rs.cols[k].Heading());
      rule += (k > from ? "  " : "") + std::string(w[k], '-');
    }
    emit(head);
    emit(rule);
    for (const auto& r : rs.rows) {
      std::string line;
      // A row with fewer values than columns is filled with blank cells, which keeps the later
      // columns in place.
      for (size_t k = from; k < to; ++k) line += (k > from ? "  " : "") + cell(k, k < r.size() ? r[k] : "");
      emit(line);
    }
  }
  return out;
}

std::string RowCount(int64_t n) { return "(" + std::to_string(n) + (n == 1 ? " row)" : " rows)"); }

}  // namespace sqlsh
