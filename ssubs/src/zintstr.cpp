// Interval texts: name, days off, multiplier and shift into the descriptor.
#include <cstring>

#include "zint.h"

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - ('a' - 'A')) : c; }

// The accepted names by first letter: each entry is the rest of the name
// after that letter and the kind.
struct Tail {
  const char* rest;
  uint8_t code;
};

const Tail kA[] = {{"NNUAL", Z_INT_YEAR}, {"NNUALS", Z_INT_YEAR}, {"NNUALLY", Z_INT_YEAR}, {nullptr, 0}};
const Tail kD[] = {{"AY", Z_INT_DAY}, {"AYS", Z_INT_DAY}, {"AILY", Z_INT_DAY}, {nullptr, 0}};
const Tail kH[] = {{"OUR", Z_INT_HOUR}, {"OURS", Z_INT_HOUR}, {"OURLY", Z_INT_HOUR}, {"R", Z_INT_HOUR}, {nullptr, 0}};
const Tail kM[] = {{"INUTE", Z_INT_MINUTE}, {"INUTES", Z_INT_MINUTE}, {"IN", Z_INT_MINUTE},
                   {"ONTH", Z_INT_MONTH},   {"ONTHS", Z_INT_MONTH},   {"ONTHLY", Z_INT_MONTH},
                   {"ON", Z_INT_MONTH},     {nullptr, 0}};
const Tail kQ[] = {{"TR", Z_INT_QTR},         {"TRS", Z_INT_QTR},        {"TRLY", Z_INT_QTR},
                   {"UARTER", Z_INT_QTR},     {"UARTERS", Z_INT_QTR},    {"UARTERLY", Z_INT_QTR},
                   {nullptr, 0}};
const Tail kS[] = {{"ECOND", Z_INT_SECOND},        {"ECONDS", Z_INT_SECOND},        {"EC", Z_INT_SECOND},
                   {"EMIMONTH", Z_INT_SEMIMONTH},  {"EMIMONTHS", Z_INT_SEMIMONTH},  {"EMIMONTHLY", Z_INT_SEMIMONTH},
                   {"EMIMON", Z_INT_SEMIMONTH},    {"EMIYEAR", Z_INT_SEMIYEAR},     {"EMIYEARS", Z_INT_SEMIYEAR},
                   {"EMIYEARLY", Z_INT_SEMIYEAR},  {"EMIYR", Z_INT_SEMIYEAR},       {"EMIANNUAL", Z_INT_SEMIYEAR},
                   {"EMIANN", Z_INT_SEMIYEAR},     {nullptr, 0}};
const Tail kT[] = {{"ENDAY", Z_INT_TENDAY}, {nullptr, 0}};
const Tail kW[] = {{"EEKDAY", Z_INT_WEEKDAY}, {"EEKDAYS", Z_INT_WEEKDAY}, {"EEK", Z_INT_WEEK},
                   {"EEKS", Z_INT_WEEK},      {"EEKLY", Z_INT_WEEK},      {nullptr, 0}};
const Tail kY[] = {{"EAR", Z_INT_YEAR}, {"EARS", Z_INT_YEAR}, {"EARLY", Z_INT_YEAR}, {"R", Z_INT_YEAR}, {nullptr, 0}};

// The kind of an upper-case name of `len` letters, or 0.
uint8_t getname(const char* name, int len) {
  const Tail* t = nullptr;
  switch (name[0]) {
    case 'A': t = kA; break;
    case 'D': t = kD; break;
    case 'H': t = kH; break;
    case 'M': t = kM; break;
    case 'Q': t = kQ; break;
    case 'S': t = kS; break;
    case 'T': t = kT; break;
    case 'W': t = kW; break;
    case 'Y': t = kY; break;
    default: return 0;
  }
  for (; t->rest; ++t)
    if ((int)strlen(t->rest) == len - 1 && memcmp(t->rest, name + 1, (size_t)len - 1) == 0) return t->code;
  return 0;
}

// Digits into a value that stops growing past 32767 (enough for every
// test), however long the run.
int Digits(const char* s, int n, int* v) {
  *v = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(s[i])) return Z_INT_BADCHAR;
    *v = *v * 10 + (s[i] - '0');
    if (*v > 32768) *v = 32768;
  }
  return Z_INT_OK;
}

// The multiplier (digits before the point) and the shift index (digits
// after it; 0 when there is none).
int getnum(const char* s, int n, int* mult, int* shift) {
  const char* point = (const char*)memchr(s, '.', (size_t)n);
  const int mlen = point ? (int)(point - s) : n;
  int rc = Digits(s, mlen, mult);
  if (rc) return rc;
  if (*mult > 32767) return Z_INT_BIGPER;
  if (*mult == 0) *mult = 1;
  *shift = 0;
  if (!point || mlen + 1 == n) return Z_INT_OK;
  rc = Digits(point + 1, n - mlen - 1, shift);
  if (rc) return rc;
  if (*shift > 32767 || *shift < 1) return Z_INT_BADSHIFT;
  return Z_INT_OK;
}

// How many units one step of the shift may go: f * n.
int checkshift(int code, int n) {
  switch (code) {
    case Z_INT_WEEK: return 7 * n;
    case Z_INT_QTR: return 3 * n;
    case Z_INT_SEMIYEAR: return 6 * n;
    case Z_INT_YEAR: return 12 * n;
    default: return n;
  }
}

}  // namespace

extern "C" int zintstr(const char* spec, int len, INTERVAL* istr) {
  if (!spec || !istr) return Z_INT_NULLARG;
  if (len < 0) len = (int)strnlen(spec, sizeof istr->token);
  if (len < 1 || len > (int)sizeof istr->token - 1) return Z_INT_BADLEN;
  memset(istr, 0, sizeof *istr);
  istr->tokenlen = (int16_t)len;
  memcpy(istr->token, spec, (size_t)len);
  istr->intper = 1;

  // The name: the leading letters, upper-cased.  An upper-case W that ends
  // them (after the first) is the mark that closes an empty list of days
  // off, not part of the name; a lower-case w there is.
  char name[sizeof istr->token];
  int nlen = 0;
  while (nlen < len && IsAlpha(spec[nlen])) {
    if (spec[nlen] == 'W' && nlen > 0 && (nlen + 1 == len || !IsAlpha(spec[nlen + 1]))) break;
    name[nlen] = Upper(spec[nlen]);
    ++nlen;
  }
  const char* rest = spec + nlen;
  int rlen = len - nlen;

  // The rest: digits, at most one point, at most one W before the point.
  int wpos = -1, ppos = -1;
  for (int i = 0; i < rlen; ++i) {
    const char c = rest[i];
    if (IsDigit(c)) continue;
    if (c == '.' && ppos < 0) {
      ppos = i;
    } else if ((c == 'W' || c == 'w') && wpos < 0 && ppos < 0) {
      wpos = i;
    } else {
      return Z_INT_BADCHAR;
    }
  }

  int mult = 1, shift = 0, rc;
  if (nlen == 0) {
    // A plain number interval.
    if (wpos >= 0) return Z_INT_BADCHAR;
    if ((rc = getnum(rest, rlen, &mult, &shift))) return rc;
    if (shift) return Z_INT_BADSHIFT;
    istr->units = 'o';
    istr->intcode = Z_INT_NUMBER;
    istr->intper = (int16_t)mult;
    return Z_INT_OK;
  }

  const char* nm = name;
  if (nlen >= 2 && nm[0] == 'D' && nm[1] == 'T') {
    nm += 2;
    nlen -= 2;
    istr->units = 's';
  } else if (nlen >= 2 && nm[0] == 'T' && nm[1] != 'E') {
    nm += 1;
    nlen -= 1;
    istr->units = 's';
  }
  if (nlen < 2) return Z_INT_BADNAME;
  const uint8_t code = getname(nm, nlen);
  if (!code) return Z_INT_BADNAME;
  istr->intcode = code;
  if (!istr->units) istr->units = code < Z_INT_DAY ? 's' : 'd';

  if (code == Z_INT_WEEKDAY) {
    if (wpos < 0) {
      istr->weekend[0] = istr->weekend[6] = 1;
      istr->nweekday = 5;
    } else {
      if (wpos < 1 || wpos > 6) return Z_INT_BADCHAR;
      for (int i = 0; i < wpos; ++i) {
        if (rest[i] < '1' || rest[i] > '7') return Z_INT_BADCHAR;
        istr->weekend[rest[i] - '1'] = 1;
      }
      int working = 0;
      for (int d = 0; d < 7; ++d) working += !istr->weekend[d];
      if (working == 0) return Z_INT_BADCHAR;
      istr->nweekday = (uint8_t)working;
    }
  } else if (wpos >= 0) {
    return Z_INT_BADCHAR;
  }
  if (wpos >= 0) {
    rest += wpos + 1;
    rlen -= wpos + 1;
  }
  if (rlen == 0) return Z_INT_OK;

  if ((rc = getnum(rest, rlen, &mult, &shift))) return rc;
  istr->intper = (int16_t)mult;
  if (shift) {
    if (shift > checkshift(code, mult)) return Z_INT_BADSHIFT;
    istr->shiftper = (int16_t)(shift - 1);
  }
  return Z_INT_OK;
}
