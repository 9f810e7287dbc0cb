// The base method's file-option parser: one option of a file statement
// from a token tracker into the host option block; see wx.h.
#include <cstring>

#include "wx.h"
#include "wxint.h"
#include "yp.h"
#include "zfm.h"
#include "zstr.h"

namespace {

// Value kinds of the option table.
enum : int16_t { kFlag = 0, kText = 1, kLetter = 3, kNumber = 4 };

struct FIOPTION {
  char keyword[13];
  int16_t type;
  uint8_t option;
};

const FIOPTION coptions[] = {
    {"BLK", kNumber, 1},  {"BLKSIZE", kNumber, 1}, {"LRECL", kNumber, 6}, {"RECFM", kLetter, 8},
    {"OLD", kFlag, 17},   {"NEW", kFlag, 80},      {"MOD", kFlag, 14},    {"TERMSTRING", kText, 79},
};
constexpr int32_t kNOptions = (int32_t)(sizeof coptions / sizeof coptions[0]);

// The statement's name for the substitution of an option error.
const char* StatementName(int32_t env) {
  switch (env & 15) {
    case WX_ENV_FILE: return "FILE    ";
    case WX_ENV_INFILE: return "INFILE  ";
    case WX_ENV_INCLUDE: return "%INCLUDE";
    default: return "FILENAME";
  }
}

bool KnownKind(int32_t env) {
  int32_t k = env & 15;
  return k == WX_ENV_FILE || k == WX_ENV_INFILE || k == WX_ENV_FILENAME || k == WX_ENV_INCLUDE;
}

// Reads the numeric value of token t into *value: 0 when it is a number
// from lower to upper inclusive, else marks the token in error and gives 1.
int32_t vxpcrng(TOKEN* t, double* value, double lower, double upper, const char*) {
  double v = 0;
  int32_t len = t->curlen;
  bool ok = len > 0 && len <= 32 && wzifmn(t->spell, len, 0, &v) == 0;
  // A missing value is told by its bits: the top 16 all ones.
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  ok = ok && (bits >> 48) != 0xFFFF && v >= lower && v <= upper;
  if (!ok) {
    t->error = 1;
    return 1;
  }
  *value = v;
  return 0;
}

int32_t OptionError(WXBAG_STR* bag) {
  return wxint::Sub(WX_RC_OPTVAL, StatementName(bag->env), 8);
}

// Applies token t (already consumed) against the option table.
int32_t vxpp(TOKSTR* track, WXBAG_STR* bag, TOKEN* t, const FIOPTION* options, int32_t noptions,
             int32_t* ntokens) {
  int32_t k = 0;
  while (k < noptions && zstrcom(t->spell, t->curlen, options[k].keyword, -1) != 0) k++;
  if (k == noptions || t->type == TOK_END || t->curlen == 0) {
    xrmksub(0);
    return WX_RC_BADOPT;
  }
  const FIOPTION& o = options[k];
  TOKEN* value = nullptr;
  if (o.type != kFlag) {
    TOKEN* eq = yttkpk(track, nullptr, 0);
    if (!eq || eq->type != TOK_SINGLE || eq->spell[0] != '=') return OptionError(bag);
    (*ntokens)++;
    value = yttkpk(track, eq, 0);
    (*ntokens)++;
  }
  (*ntokens)++;
  if (value && (value->type == TOK_END || value->curlen == 0) && o.type != kText)
    return OptionError(bag);
  switch (o.option) {
    case 1:
    case 6: {
      double v;
      if (vxpcrng(value, &v, 1, 32767, nullptr) != 0) return OptionError(bag);
      if (o.option == 1)
        bag->blksize = (int64_t)v;
      else
        bag->lrecl = (int64_t)v;
      break;
    }
    case 8:
      switch (value->spell[0]) {
        case 'D': bag->recfm = WX_FMT_DEFAULT; break;
        case 'F': bag->recfm = WX_FMT_FIXED; break;
        case 'N':
          bag->recfm = WX_FMT_STREAM;
          bag->recfm_mod = WX_MOD_BYTE;
          bag->omode = WX_OM_POS;
          bag->lrecl = 256;
          break;
        case 'P':
          bag->recfm = WX_FMT_DEFAULT;
          bag->recfm_mod = WX_MOD_PRINT;
          break;
        case 'V': bag->recfm = WX_FMT_VARIABLE; break;
        default: value->error = 1; return OptionError(bag);
      }
      break;
    case 79:
      // The comparison respects case: a quoted 'crlf' is not CRLF.
      bag->crlf = value->curlen >= 4 && memcmp(value->spell, "CRLF", 4) == 0 ? 1 : 0;
      break;
    case 17: bag->old = 1; break;
    case 80: bag->new_ = 1; break;
    case 14: bag->mod = 1; break;
    default: break;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t wxparse(const char*, const char*, int32_t env, TOKSTR* track, int32_t* ntokens,
                void** bagp) {
  if (!track) return 0;
  if (!ntokens || !bagp) return wxint::NoSub(WX_RC_NOLEN);
  TOKEN* t = yttknx(track, 0, nullptr, 0);
  if (!t) return wxint::NoSub(WX_RC_BADOPT);
  WXBAG_STR* bag = (WXBAG_STR*)*bagp;
  if (!bag) {
    if (!KnownKind(env)) {
      xrmksub(0);
      return WX_RC_BADOPT;
    }
    VX_GCB* g = wxint::Gcb();
    bag = g ? (WXBAG_STR*)wxint::Alloc(g, sizeof(WXBAG_STR)) : nullptr;
    if (!bag) return wxint::NoSub(WX_RC_NOMEM);
    *bagp = bag;
  }
  bag->env = env;
  if (t->spell[0] == ';') {
    *ntokens = 0;
    return 0;
  }
  return vxpp(track, bag, t, coptions, kNOptions, ntokens);
}

}  // extern "C"
