// The state and ZIP code functions: FIPS codes, two-letter postal codes,
// state names and five-digit ZIP codes translated through the compiled
// tables of zstate.cpp.
#include <cmath>
#include <cstring>

#include "fncstat.h"
#include "zstate.h"

using namespace fncsub;

namespace {

rctype Empty(W_STRING* r, rctype rc) {
  r->curlen = 0;
  return rc;
}

// A table name into the result: min(room, 20) bytes, blank-padded,
// upper-cased unless `keep`.
rctype PutName(W_STRING* r, const char* name, bool keep) {
  const int len = Min(Room(r), 20);
  const int nlen = (int)strnlen(name, 20);
  for (int i = 0; i < len; ++i) {
    char c = i < nlen ? name[i] : ' ';
    if (!keep && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    r->data[i] = c;
  }
  r->curlen = (short)len;
  return FNC_OK;
}

rctype PutCode(W_STRING* r, const char* code) {
  const int len = Min(Room(r), 2);
  memcpy(r->data, code, (size_t)len);
  r->curlen = (short)len;
  return FNC_OK;
}

// A lookup's text: "not found" (a leading blank) gives 256.
rctype PutText(W_STRING* r, const char* s, bool name, bool keep) {
  if (s[0] == ' ') return Empty(r, FNC_BADARG);
  return name ? PutName(r, s, keep) : PutCode(r, s);
}

// The FIPS code of argument 1: 1 missing, 256 outside 1 to 95, else -1.
rctype FipsCode(const FNCPAR* p, long* fip) {
  const double x = Num(p, 1);
  if (fncismiss(x)) return FNC_MISSING;
  if (fncnotfinite(x)) return FNC_BADARG;
  const double t = std::trunc(x);
  if (t < 1.0 || t > (double)zst::kFips) return FNC_BADARG;
  *fip = (long)t;
  return -1;
}

// The postal code of argument 1, upper-cased: two bytes, or more that are
// all blanks after the second.
bool Postal(const FNCPAR* p, char code[2]) {
  int len = 0;
  const char* s = Text(p, 1, &len);
  if (len < 2) return false;
  for (int i = 2; i < len; ++i)
    if (s[i] != ' ') return false;
  for (int i = 0; i < 2; ++i) code[i] = (s[i] >= 'a' && s[i] <= 'z') ? (char)(s[i] - 'a' + 'A') : s[i];
  return true;
}

// The ZIP code of argument 1: exactly five bytes.
const char* Zip(const FNCPAR* p) {
  int len = 0;
  const char* s = Text(p, 1, &len);
  return len == 5 ? s : nullptr;
}

rctype ByFips(FNCPAR* p, W_STRING* r, bool name, bool keep) {
  long fip = 0;
  const rctype rc = FipsCode(p, &fip);
  if (rc >= 0) return Empty(r, rc);
  return PutText(r, name ? zstate1(fip) : zstate7(fip), name, keep);
}

rctype ByPostal(FNCPAR* p, W_STRING* r, bool keep) {
  char code[2];
  if (!Postal(p, code)) return Empty(r, FNC_BADARG);
  return PutText(r, zstate2(code), true, keep);
}

rctype ByZip(FNCPAR* p, W_STRING* r, bool name, bool keep) {
  const char* z = Zip(p);
  if (!z) return Empty(r, FNC_BADARG);
  return PutText(r, name ? zstate4(z) : zstate6(z), name, keep);
}

rctype Code(double* r, double v) {
  if (fncismiss(v)) return Fail(r, FNC_BADARG);
  *r = v;
  return FNC_OK;
}

}  // namespace

extern "C" {

rctype fncfpn(FNCPAR* p, W_STRING* r) { return ByFips(p, r, true, false); }
rctype fncfpnl(FNCPAR* p, W_STRING* r) { return ByFips(p, r, true, true); }
rctype fncfps(FNCPAR* p, W_STRING* r) { return ByFips(p, r, false, false); }

rctype fncstf(FNCPAR* p, double* r) {
  char code[2];
  if (!Postal(p, code)) return Fail(r, FNC_BADARG);
  return Code(r, zstate3(code));
}
rctype fncstn(FNCPAR* p, W_STRING* r) { return ByPostal(p, r, false); }
rctype fncstnl(FNCPAR* p, W_STRING* r) { return ByPostal(p, r, true); }

rctype fnczpf(FNCPAR* p, double* r) {
  const char* z = Zip(p);
  if (!z) return Fail(r, FNC_BADARG);
  return Code(r, zstate5(z));
}
rctype fnczpn(FNCPAR* p, W_STRING* r) { return ByZip(p, r, true, false); }
rctype fnczpnl(FNCPAR* p, W_STRING* r) { return ByZip(p, r, true, true); }
rctype fnczps(FNCPAR* p, W_STRING* r) { return ByZip(p, r, false, false); }

}  // extern "C"
