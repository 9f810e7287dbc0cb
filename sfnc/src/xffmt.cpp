// Applying formats and informats by handle: the default codes, built-in rows
// dispatched by category, user handles through the user formats; the four
// wrappers; the handler and attributes of a handle.
#include <cstring>

#include "hsnum.h"
#include "xf.h"
#include "xffmt.h"
#include "xfint.h"
#include "yf.h"
#include "yp.h"
#include "zfm.h"
#include "zfmt.h"

namespace {

// Categories of a format.
constexpr int kNumFmt = 1;
constexpr int kChrFmt = 2;
constexpr int kNone = 3;
constexpr int kNumInf = 4;
constexpr int kChrInf = 5;
constexpr int kBest = 6;

// What a handle resolves to before the call: the category picks the signature rtn is cast back to,
// while maxw and defm settle how an overlong numeric field is cut and padded.
struct Target {
  int cat = 0;
  short maxw = 0;
  short defm = 0;
  u_igfptr rtn = nullptr;
};

// The default code's row and handler; false for any other code.
bool DefaultTarget(long code, Target* t) {
  int row;
  switch (code) {
    case XF_DEFAULT_NUMERIC:
      row = 1;
      t->rtn = xffp(zfmt);
      break;
    case XF_DEFAULT_CHAR:
      row = 2;
      t->rtn = xffp(zfmc);
      break;
    case XF_DEFAULT_NONE:
      // No handler is set here; xffmt must log category 3 and return before it would call rtn.
      row = 3;
      break;
    case XF_DEFAULT_NUMINFMT:
      row = 4;
      t->rtn = xffp(wzifmn);
      break;
    case XF_DEFAULT_CHARINFMT:
      row = 5;
      t->rtn = xffp(zifmc);
      break;
    case XF_DEFAULT_BEST:
      row = 6;
      t->rtn = xffp(zfmb);
      break;
    default:
      return false;
  }
  // The row number doubles as the category, so deflts must stay in the order of the k constants:
  // kBest is 6 and reads deflts[5].
  t->cat = row;
  t->maxw = deflts[row - 1].fmtrec.maxw;
  t->defm = deflts[row - 1].fmtrec.defm;
  return true;
}

// A built-in row's handler and its category by the name's prefix; false
// for a handle of no known class.
bool RowTarget(long code, Target* t) {
  const int row = xffmtrow(code);
  if (row == 0) return false;
  const FMTTBL_ENT& e = fmt_table[row - 1];
  // An informat's name starts with '@', a character one has '$' next: "HEX" gives kNumFmt, "@HEX"
  // kNumInf, and both "$HEX" and "@$HEX" give kChrFmt, because character formats and informats are
  // called with the same signature.
  if (e.name[0] == '@')
    t->cat = e.name[1] == '$' ? kChrFmt : kNumInf;
  else
    t->cat = e.name[0] == '$' ? kChrFmt : kNumFmt;
  t->maxw = e.maxw;
  t->defm = e.defm;
  t->rtn = e.entpt;
  return true;
}

// Whether the handler's output fits the caller's room.
bool Fits(int cat, int width, int destlen) {
  // A numeric informat stores a whole double whatever the width, so only the room counts.
  if (cat == kNumInf) return destlen >= (int)sizeof(double);
  return width >= 0 && width <= destlen;
}

// Gives the nonzero code that the informat wrappers answer with a missing value or blanks; nothing
// has been written to the output by then.
int Refuse(int width, int destlen) {
  xpslog("xffmt(): Width %d does not fit the output of %d bytes", width, destlen);
  return 1;
}

}  // namespace

extern "C" {

int xffmt(XF_ENV* xfenv, const void* value, int inw, int width, int ndec, char* destptr,
          int destlen, long code) {
  Target t;
  if (!DefaultTarget(code, &t)) {
    if (code & XF_USER_BIT) {
      // This path returns before the Fits test below, so a user handle has its width checked here.
      if (width < 0 || width > destlen) return Refuse(width, destlen);
      // yfloctb gets the address of its code argument, so it works on a copy and the caller's
      // handle stays as it was.
      long ucode = code;
      int fmtcat = 0;
      FMTREC* fmtrec = nullptr;
      FMTCDTBL* tabl = nullptr;
      u_igfptr fmtr = nullptr;
      if (yfloctb(&ucode, &fmtcat, &fmtrec, &tabl, &fmtr) != 0 || !tabl) return 1;
      return yffproc(xfenv, (char*)value, inw, width, ndec, destptr, tabl, fmtcat);
    }
    if (!RowTarget(code, &t)) {
      xpslog("xffmt(): Unrecognized format code %d", (int)code);
      return 0;
    }
  }
  // Category 3 skips the size test so that it reaches the default branch, which logs it and gives
  // 0 instead of a refusal.
  if (t.cat != kNone && !Fits(t.cat, width, destlen)) return Refuse(width, destlen);
  switch (t.cat) {
    case kNumFmt:
    case kBest: {
      char* field = destptr;
      // A field wider than the handler's maximum is formatted at maxw and the rest blanked. With
      // width 40 and maxw 32, extra is 8: defm 0 puts the field at offset 0 and blanks at 32 to
      // 39, any other defm puts blanks at 0 to 7 and the field at offset 8. Fits has already shown
      // that all 40 bytes are in the output.
      const int extra = width - t.maxw;
      if (extra > 0) {
        width = t.maxw;
        if (t.defm == 0) {
          memset(destptr + t.maxw, ' ', (size_t)extra);
        } else {
          memset(destptr, ' ', (size_t)extra);
          field = destptr + extra;
        }
      }
      // The handler takes a pointer to a full double, so the inw stored bytes are first turned
      // into a local one.
      double d;
      hsrftrc(value, inw, &d);
      return xfas<xf_numfmt_t>(t.rtn)(&d, width, ndec, field);
    }
    case kNumInf:
      // The input length inw is the field width here, and width is not passed on. destptr is
      // written as a double, so it must point to storage suited to one.
      return xfas<xf_numinf_t>(t.rtn)((char*)value, inw, ndec, (double*)(void*)destptr);
    case kChrFmt:
    case kChrInf:
      return xfas<xf_chrfmt_t>(t.rtn)((char*)value, inw, width, ndec, destptr);
    default:
      xpslog("xffmt(): Unrecognized fmtcat %i", t.cat);
      return 0;
  }
}

// outlen serves as both width and room, so the size test refuses only a negative outlen. Code 0
// selects the default character format.
int xfxpc(XF_ENV* xfenv, const char* inptr, int fw, long code, char* outvalptr, int outlen) {
  return xffmt(xfenv, inptr, fw, outlen, 0, outvalptr, outlen, code ? code : XF_DEFAULT_CHAR);
}

// The room is declared to be fw bytes, so the caller must really own that many at outvalptr; no
// other length is checked.
int xfxpn(XF_ENV* xfenv, double inval, int fw, int ndec, long code, char* outvalptr) {
  return xffmt(xfenv, &inval, (int)sizeof inval, fw, ndec, outvalptr, fw,
               code ? code : XF_DEFAULT_NUMERIC);
}

int xfxin(XF_ENV* xfenv, const char* inptr, int fw, int ndec, long code, double* outvalptr) {
  const int rc = xffmt(xfenv, inptr, fw, (int)sizeof(double), ndec, (char*)(void*)outvalptr,
                       (int)sizeof(double), code ? code : XF_DEFAULT_NUMINFMT);
  // A handler may fail without storing a result, so the caller gets a missing value rather than an
  // undefined number.
  if (rc != 0) *outvalptr = fncmissing();
  return rc;
}

int xfxic(XF_ENV* xfenv, const char* inptr, int fw, long code, char* outvalptr, int outlen) {
  // Unlike the other three wrappers, this one has no default for code 0: it logs, blanks the
  // output and fails.
  if (code == 0) {
    xpslog("xfxic(): Invalid informat code specified.\n");
    if (outlen > 0) memset(outvalptr, ' ', (size_t)outlen);
    return 1;
  }
  const int rc = xffmt(xfenv, inptr, fw, outlen, 0, outvalptr, outlen, code);
  // The test on outlen also keeps a negative length from turning into a huge size_t in memset.
  if (rc != 0 && outlen > 0) memset(outvalptr, ' ', (size_t)outlen);
  return rc;
}

// A user handle is looked up by its low 16 bits. For a built-in one, fmttable is left untouched
// and fmtrtn and fattrptr may each be null; a handle of another class gives 1 with nothing set.
int xfxfa(long fmtcode, u_igfptr* fmtrtn, void** fmttable, FATTRSTR** fattrptr) {
  if (fmtcode & XF_USER_BIT)
    return yfxfa2((int)(fmtcode & 0xFFFF), 1, 3, fmtrtn, fmttable, fattrptr);
  const int row = xffmtrow(fmtcode);
  if (row == 0) return 1;
  if (fmtrtn) *fmtrtn = fmt_table[row - 1].entpt;
  // The pointer leads into the constant table itself, so the caller must neither write through it
  // nor free it.
  if (fattrptr) *fattrptr = const_cast<FATTRSTR*>(&fmt_table[row - 1].attr);
  return 0;
}

}  // extern "C"
