// The options statement: RESET (or SET OPTION) and its items, applied to the
// options of the statement's control block.
//
// The options live in `opt` of the control block, which the driver keeps
// per connection; so does the grammar variant (`opt.grammar`), which the
// next parse of the connection passes to SQLPparse.  Two options reach
// process-wide state: YEARCUTOFF (the two-digit-year cutoff of the date
// routines) and CODEGENOPT (the code generator's switches).  Both are
// single atomic values, read by other threads without a lock: a change is
// seen at once by every statement of every client.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sqlgcb.h"
#include "sqlp.h"
#include "sqp.h"
#include "sqxstr.h"
#include "wg.h"
#include "yp.h"
#include "zdate.h"

// The table: names compare in any case; several names share a code.
const OptionRec options[SQP_NOPTIONS] = {
    {OPT_DETAILS, "DETAILS", 0, 1, 3},
    {OPT_INOBS, "INOBS", 0, 1, 2},
    {OPT_OUTOBS, "OUTOBS", 0, 1, 2},
    {OPT_LOOPS, "LOOPS", 0, 1, 2},
    {OPT_SQLMAGIC, "SQLMAGIC", 0, 1, 3},
    {OPT_INDEXSELECTIVITY, "INDEXSELECTIVITY", 0, 1, 2},
    {OPT_YEARCUTOFF, "YEARCUTOFF", 0, 1, 2},
    {OPT_SQLGRAMMAR, "SQLGRAMMAR", 0, 1, 3},
    {OPT_CHECK, "CHECK", 0, 1, 2},
    {OPT_CHECK, "ERRORSTOP", 0, 1, 2},
    {OPT_NOCHECK, "NOCHECK", 0, 1, 2},
    {OPT_NOCHECK, "NOERRORSTOP", 0, 1, 2},
    {OPT_EXEC, "EXEC", 0, 1, 2},
    {OPT_NOEXEC, "NOEXEC", 0, 1, 2},
    {OPT_FEEDBACK, "FEEDBACK", 0, 1, 2},
    {OPT_NOFEEDBACK, "NOFEEDBACK", 0, 1, 2},
    {OPT_NUMBER, "NUMBER", 0, 1, 2},
    {OPT_NUMBER, "OBSNO", 0, 1, 2},
    {OPT_NONUMBER, "NONUMBER", 0, 1, 2},
    {OPT_NONUMBER, "NOOBSNO", 0, 1, 2},
    {OPT_STIMER, "STIMER", 0, 1, 2},
    {OPT_NOSTIMER, "NOSTIMER", 0, 1, 2},
    {OPT_PRINT, "PRINT", 0, 1, 2},
    {OPT_NOPRINT, "NOPRINT", 0, 1, 2},
    {OPT_CODEGEN, "CODEGEN", 0, 1, 2},
    {OPT_NOCODEGEN, "NOCODEGEN", 0, 1, 2},
    {OPT_PROMPT, "PROMPT", 0, 1, 2},
    {OPT_NOPROMPT, "NOPROMPT", 0, 1, 2},
    {OPT_DOUBLE, "DOUBLE", 0, 1, 2},
    {OPT_NODOUBLE, "NODOUBLE", 0, 1, 2},
    {OPT_GRPSEL, "GRPSEL", 0, 1, 2},
    {OPT_NOGRPSEL, "NOGRPSEL", 0, 1, 2},
    {OPT_JOINWH1THR, "JOINWH1THR", 0, 1, 2},
    {OPT_NOJOINWH1THR, "NOJOINWH1THR", 0, 1, 2},
    {OPT_TESKIDX, "TESKIDX", 0, 1, 2},
    {OPT_NOTESKIDX, "NOTESKIDX", 0, 1, 2},
    {OPT_FMTGRPSEL, "FMTGRPSEL", 0, 1, 2},
    {OPT_NOFMTGRPSEL, "NOFMTGRPSEL", 0, 1, 2},
    {OPT_DYNGRPSEL, "DYNGRPSEL", 0, 1, 2},
    {OPT_NODYNGRPSEL, "NODYNGRPSEL", 0, 1, 2},
    {OPT_SCANGRPSEL, "SCANGRPSEL", 0, 1, 2},
    {OPT_NOSCANGRPSEL, "NOSCANGRPSEL", 0, 1, 2},
    {OPT_SHORTNUM, "SHORTNUM", 0, 1, 2},
    {OPT_NOSHORTNUM, "NOSHORTNUM", 0, 1, 2},
    {OPT_QRWENABLE, "_QRWENABLE", 0, 1, 2},
    {OPT_NO_QRWENABLE, "NO_QRWENABLE", 0, 1, 2},
    {OPT_TESK, "_TESK", 0, 1, 2},
    {OPT_NO_TESK, "NO_TESK", 0, 1, 2},
    {OPT_AGGR, "_AGGR", 0, 1, 2},
    {OPT_NO_AGGR, "NO_AGGR", 0, 1, 2},
    {OPT_ASGN, "_ASGN", 0, 1, 2},
    {OPT_NO_ASGN, "NO_ASGN", 0, 1, 2},
    {OPT_DFR, "_DFR", 0, 1, 2},
    {OPT_NO_DFR, "NO_DFR", 0, 1, 2},
    {OPT_EXPR, "_EXPR", 0, 1, 2},
    {OPT_NO_EXPR, "NO_EXPR", 0, 1, 2},
    {OPT_PJD, "_PJD", 0, 1, 2},
    {OPT_NO_PJD, "NO_PJD", 0, 1, 2},
    {OPT_PLAN, "_PLAN", 0, 1, 2},
    {OPT_NO_PLAN, "NO_PLAN", 0, 1, 2},
    {OPT_RSLV, "_RSLV", 0, 1, 2},
    {OPT_NO_RSLV, "NO_RSLV", 0, 1, 2},
    {OPT_SUBQ, "_SUBQ", 0, 1, 2},
    {OPT_NO_SUBQ, "NO_SUBQ", 0, 1, 2},
    {OPT_TRACE, "_TRACE", 0, 1, 2},
    {OPT_NO_TRACE, "NO_TRACE", 0, 1, 2},
    {OPT_TRAN, "_TRAN", 0, 1, 2},
    {OPT_NO_TRAN, "NO_TRAN", 0, 1, 2},
    {OPT_UTIL, "_UTIL", 0, 1, 2},
    {OPT_NO_UTIL, "NO_UTIL", 0, 1, 2},
    {OPT_VERBOSE, "_VERBOSE", 0, 1, 2},
    {OPT_NOVERBOSE, "NOVERBOSE", 0, 1, 2},
    {OPT_TREE, "_TREE", 0, 1, 2},
    {OPT_NO_TREE, "NO_TREE", 0, 1, 2},
    {OPT_SQP, "_SQP", 0, 1, 2},
    {OPT_NO_SQP, "NO_SQP", 0, 1, 2},
    {OPT_METHOD, "_METHOD", 0, 1, 2},
    {OPT_NO_METHOD, "NO_METHOD", 0, 1, 2},
    {OPT_QRW, "_QRW", 0, 1, 2},
    {OPT_NO_QRW, "NO_QRW", 0, 1, 2},
    {OPT_GENERIC, "_GENERIC", 0, 1, 2},
    {OPT_PRINTLOG, "PRINTLOG", 0, 1, 2},
    {OPT_NOPRINTLOG, "NOPRINTLOG", 0, 1, 2},
    {OPT_MAGIC, "MAGIC", 0, 1, 2},
    {OPT_BUFFERSIZE, "BUFFERSIZE", 0, 1, 2},
    {OPT_UNDOPOLICY, "UNDOPOLICY", 1, 1, 3},
    {OPT_UNDOPOLICY, "UNDO_POLICY", 1, 1, 3},
    {OPT_MAXPAGES, "MAXPAGES", 0, 1, 2},
    {OPT_TMPDOMAIN, "TMPDOMAIN", 1, 1, 3},
    {OPT_NOXSRCOPT, "NOXSRCOPT", 0, 1, 2},
    {OPT_CODEGENOPT, "CODEGENOPT", 1, 1, 3},
    {OPT_NOSTARJOIN, "NOSTARJOIN", 0, 1, 2},
    {OPT_STARMAGIC, "STARMAGIC", 1, 1, 2},
    {OPT_PLLJOIN, "PLLJOIN", 0, 1, 2},
    {OPT_NOPLLJOIN, "NOPLLJOIN", 0, 1, 2},
    {OPT_CONCURRENCY, "CONCURRENCY", 0, 1, 2},
    {OPT_OUTRSRTJNDX, "OUTRSRTJNDX", 0, 1, 2},
    {OPT_NOOUTRSRTJNDX, "NOOUTRSRTJNDX", 0, 1, 2},
    {OPT_PLLJMAGIC, "PLLJMAGIC", 1, 1, 2},
    {OPT_NOKEEP, "NOKEEP", 0, 1, 2},
    {OPT_PREPARSE, "PREPARSE", 0, 1, 2},
    {OPT_NOPULLDOWN, "NOPULLDOWN", 0, 1, 2},
    {OPT_OPT_SQLHIMEM, "SQLHIMEM", 0, 1, 2},
    {OPT_INVALID, "hehe", 0, 0, 0},
};

namespace {

// A yes/no option: the bit it acts on in `opt` or `dbg`, and whether its
// action clears the bit (the NO form of an option that sets it).
struct FlagRow {
  OptCodes code;
  // Selects which of the two option words `bit` belongs to. The same number means different things
  // in each: 0x1 is NOCHECK in `opt` but _AGGR in `dbg`, so a row with the wrong value here
  // changes an unrelated option.
  bool dbg;
  uint64_t bit;
  bool clears;
};

// Each code has one row, since ApplyFlag stops at the first match. A pair such as PRINT and
// NOPRINT shares one bit with opposite `clears`. NOXSRCOPT, NOSTARJOIN, NOKEEP, PREPARSE,
// NOPULLDOWN, SQLHIMEM and _GENERIC have no counterpart, so the statement can clear their bits
// only by giving them the value 0.
const FlagRow kFlags[] = {
    {OPT_NOCHECK, false, 0x1, false},        {OPT_CHECK, false, 0x1, true},
    {OPT_NOEXEC, false, 0x2, false},         {OPT_EXEC, false, 0x2, true},
    {OPT_FEEDBACK, false, 0x4, false},       {OPT_NOFEEDBACK, false, 0x4, true},
    {OPT_NUMBER, false, 0x8, false},         {OPT_NONUMBER, false, 0x8, true},
    {OPT_STIMER, false, 0x10, false},        {OPT_NOSTIMER, false, 0x10, true},
    {OPT_NOPRINT, false, 0x20, false},       {OPT_PRINT, false, 0x20, true},
    {OPT_NOCODEGEN, false, 0x40, false},     {OPT_CODEGEN, false, 0x40, true},
    {OPT_PROMPT, false, 0x80, false},        {OPT_NOPROMPT, false, 0x80, true},
    {OPT_DOUBLE, false, 0x100, false},       {OPT_NODOUBLE, false, 0x100, true},
    {OPT_GRPSEL, false, 0x200, false},       {OPT_NOGRPSEL, false, 0x200, true},
    {OPT_JOINWH1THR, false, 0x400, false},   {OPT_NOJOINWH1THR, false, 0x400, true},
    {OPT_TESKIDX, false, 0x800, false},      {OPT_NOTESKIDX, false, 0x800, true},
    {OPT_FMTGRPSEL, false, 0x1000, false},   {OPT_NOFMTGRPSEL, false, 0x1000, true},
    {OPT_DYNGRPSEL, false, 0x2000, false},   {OPT_NODYNGRPSEL, false, 0x2000, true},
    {OPT_SHORTNUM, false, 0x4000, false},    {OPT_NOSHORTNUM, false, 0x4000, true},
    {OPT_QRWENABLE, false, 0x8000, false},   {OPT_NO_QRWENABLE, false, 0x8000, true},
    {OPT_NOXSRCOPT, false, 0x10000, false},  {OPT_NOSTARJOIN, false, 0x20000, false},
    {OPT_SCANGRPSEL, false, 0x40000, false}, {OPT_NOSCANGRPSEL, false, 0x40000, true},
    {OPT_PLLJOIN, false, 0x80000, false},    {OPT_NOPLLJOIN, false, 0x80000, true},
    {OPT_OUTRSRTJNDX, false, 0x100000, false}, {OPT_NOOUTRSRTJNDX, false, 0x100000, true},
    {OPT_NOKEEP, false, 0x200000, false},    {OPT_PREPARSE, false, 0x400000, false},
    {OPT_NOPULLDOWN, false, 0x800000, false}, {OPT_OPT_SQLHIMEM, false, 0x1000000, false},
    {OPT_AGGR, true, 0x1, false},            {OPT_NO_AGGR, true, 0x1, true},
    {OPT_ASGN, true, 0x2, false},            {OPT_NO_ASGN, true, 0x2, true},
    {OPT_DFR, true, 0x4, false},             {OPT_NO_DFR, true, 0x4, true},
    {OPT_EXPR, true, 0x8, false},            {OPT_NO_EXPR, true, 0x8, true},
    {OPT_PJD, true, 0x10, false},            {OPT_NO_PJD, true, 0x10, true},
    {OPT_PLAN, true, 0x20, false},           {OPT_NO_PLAN, true, 0x20, true},
    {OPT_RSLV, true, 0x40, false},           {OPT_NO_RSLV, true, 0x40, true},
    {OPT_SUBQ, true, 0x80, false},           {OPT_NO_SUBQ, true, 0x80, true},
    {OPT_TRACE, true, 0x100, false},         {OPT_NO_TRACE, true, 0x100, true},
    {OPT_TRAN, true, 0x200, false},          {OPT_NO_TRAN, true, 0x200, true},
    {OPT_VERBOSE, true, 0x800, false},       {OPT_NOVERBOSE, true, 0x800, true},
    {OPT_TREE, true, 0x1000, false},         {OPT_NO_TREE, true, 0x1000, true},
    {OPT_SQP, true, 0x2000, false},          {OPT_NO_SQP, true, 0x2000, true},
    {OPT_METHOD, true, 0x4000, false},       {OPT_NO_METHOD, true, 0x4000, true},
    {OPT_TESK, true, 0x8000, false},         {OPT_NO_TESK, true, 0x8000, true},
    {OPT_QRW, true, 0x10000, false},         {OPT_NO_QRW, true, 0x10000, true},
    {OPT_GENERIC, true, 0x20000, false},     {OPT_PRINTLOG, true, 0x40000, false},
    {OPT_NOPRINTLOG, true, 0x40000, true},
};

// Client texts echoed into the log are cut to this many bytes.
constexpr int kEchoMax = 64;
// Holds the length within 0 to 64, so it can serve as the length of a text that need not be
// zero-terminated: 200 gives 64, -1 gives 0.
int Echo(int len) { return len < 0 ? 0 : len > kEchoMax ? kEchoMax : len; }

// A value truncated toward zero and held within the field's range (a
// missing value is 0).
int64_t Trunc64(double v) {
  // Must come first: NaN makes both range tests below false and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  // The literal is not representable as a double and rounds up to 2^63, the first value too large
  // for the cast, so `>=` is needed here; `>` would let 2^63 itself through.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return (int64_t)v;
}
int32_t Trunc32(double v) {
  // The same order as in Trunc64: NaN, then the two limits, then the cast. Here both limits are
  // exact doubles. 12.9 gives 12, -3.9 gives -3 and 1e12 gives INT32_MAX.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

// The lengths must agree before any byte is compared, so an abbreviation such as INOB does not
// match INOBS, and `a` needs no terminating zero.
bool SameText(const char* a, int alen, const char* b) {
  return (size_t)alen == strlen(b) && strncasecmp(a, b, (size_t)alen) == 0;
}

// The yes/no action of `code`: `on` takes the option's action, else the
// opposite.  False when `code` is not a yes/no option.
bool ApplyFlag(SQL_GCBOPT* o, int code, bool on) {
  for (const FlagRow& f : kFlags) {
    if (f.code != code) continue;
    uint64_t* field = f.dbg ? &o->dbg : &o->opt;
    // The two booleans are combined by inequality. CHECK has `clears` set: taken as yes, true !=
    // true is false and bit 0x1 is cleared; with CHECK=0, false != true holds and the bit is set,
    // just as NOCHECK would do.
    if (on != f.clears)
      *field |= f.bit;
    else
      *field &= ~f.bit;
    return true;
  }
  return false;
}

// One item that passed the table's checks; false when it counts an error.
bool Apply(SQL_GCBOPT* o, const OptionRec* rec, const SQLOP* value) {
  // Keeps an item without a value apart from one with the value 0; many options below fall back to
  // a default in the first case only.
  const bool has = value != nullptr;
  const double nbr = has && value->code == SQL_LITN ? value->u.nleaf.nbr : 0;
  // A character literal with a null pointer or a length of 0 or less is handled as the empty text,
  // so the copies below need no null test of their own.
  const bool istext = has && value->code == SQL_LITC && value->u.cleaf.c && value->u.cleaf.leng > 0;
  const char* text = istext ? value->u.cleaf.c : "";
  const int tlen = istext ? value->u.cleaf.leng : 0;
  switch (rec->optcode) {
    case OPT_DETAILS:
    case OPT_SQLMAGIC: {
      char* field = rec->optcode == OPT_DETAILS ? o->details : o->sqlmagic;
      // Clearing first removes the tail of a longer earlier text, and an item without a value
      // leaves the field all zero. The size of `details` is used for `sqlmagic` as well, so the
      // two fields must stay equally large, and no smaller than the 200 bytes the copy may write.
      memset(field, 0, sizeof o->details);
      memcpy(field, text, (size_t)(tlen < 200 ? tlen : 200));
      return true;
    }
    // Without a value the field goes back to -1 rather than 0, so that an explicit INOBS=0 remains
    // distinct. INOBS=10.7 stores 10. OUTOBS and LOOPS follow the same rule.
    case OPT_INOBS: o->restriction.inobs = has ? Trunc64(nbr) : -1; return true;
    case OPT_OUTOBS: o->restriction.outobs = has ? Trunc64(nbr) : -1; return true;
    case OPT_LOOPS: o->restriction.loops = has ? Trunc64(nbr) : -1; return true;
    // Kept as a double: unlike the counts above, a fraction such as 0.25 must survive.
    case OPT_INDEXSELECTIVITY: o->xselect = has ? nbr : -1.0; return true;
    // The new cutoff goes to the process-wide value, not to `o`, so it outlasts this connection.
    // An item without a value puts back 1950.
    case OPT_YEARCUTOFF: setg_yearcutoff(has ? (long)Trunc64(nbr) : 1950); return true;
    case OPT_SQLGRAMMAR: {
      // Without a name: back to the connection's own variant.
      if (!has) {
        o->grammar = 0;
        return true;
      }
      // Zero-filled and filled with at most 7 bytes, so the name passed on is terminated. A text
      // of 8 bytes or more is refused below without being looked up.
      char name[8] = {};
      int bit = 0;
      if (tlen < (int)sizeof name) memcpy(name, text, (size_t)tlen);
      if (tlen >= (int)sizeof name || SQLPsetgrammar(name, &bit) != 0) {
        // An unknown variant is logged but returns true: it does not count as an error of the
        // statement, and `grammar` keeps its former value.
        xpmlog(3, 732, Echo(tlen), text);
        return true;
      }
      o->grammar = bit;
      return true;
    }
    case OPT_MAGIC: o->magic = has ? Trunc64(nbr) : 0; return true;
    case OPT_BUFFERSIZE: o->bufsiz = has ? Trunc64(nbr) : 0; return true;
    case OPT_UNDOPOLICY:
      // The table requires a value for this option. The keywords compare in any case, and a text
      // that is none of the three leaves `undo` as it was and counts as an error.
      if (SameText(text, tlen, "REQUIRED")) {
        o->undo = 0;
      } else if (SameText(text, tlen, "NONE")) {
        o->undo = 1;
      } else if (SameText(text, tlen, "OPTIONAL")) {
        o->undo = 2;
      } else {
        xpmlog(3, 728, Echo(tlen), text);
        return false;
      }
      return true;
    case OPT_MAXPAGES: o->maxpages = has ? Trunc32(nbr) : 0; return true;
    case OPT_CONCURRENCY: o->concurrency = has ? Trunc32(nbr) : 0; return true;
    case OPT_TMPDOMAIN:
      // Refused rather than cut: a shortened domain would name another one.
      if (tlen > (int)sizeof o->tmpdomain) {
        xpmlog(3, 733, (int)strlen(rec->name), rec->name, (int)sizeof o->tmpdomain);
        return false;
      }
      memset(o->tmpdomain, 0, sizeof o->tmpdomain);
      memcpy(o->tmpdomain, text, (size_t)tlen);
      // A text that fills the field exactly is accepted and leaves no terminating zero, so readers
      // must go by this length.
      o->tmpdomlen = tlen;
      return true;
    case OPT_CODEGENOPT: {
      char arg[256] = {};
      // Preset so that a text of 256 bytes or more, which would not fit `arg` with its terminator,
      // takes the failure path below without calling wgsetopt.
      int32_t rc = (int32_t)0x8001000e;  // longer than any switch
      if (tlen < (int)sizeof arg) {
        memcpy(arg, text, (size_t)tlen);
        rc = wgsetopt(arg);
      }
      if (rc == 0) return true;
      xpslog("%1zAttempt to set CODEGEN option %.*s failed", Echo(tlen), text);
      xprlog(rc);
      return false;
    }
    // There is no default for a missing value here or for PLLJMAGIC, because the table sets their
    // minimum to one argument and sqpopt refuses the bare name.
    case OPT_STARMAGIC: o->starmagic = Trunc64(nbr); return true;
    case OPT_PLLJMAGIC: o->plljmagic = Trunc32(nbr); return true;
    default:
      break;
  }
  // Yes/no options: no value, or a value other than 0, takes the action.
  bool on = !has || nbr != 0;
  // Every code without a case of its own ends up here, so a new table entry needs either a case
  // above or a row in kFlags; with neither, it is logged as message 729 and fails.
  if (!ApplyFlag(o, rec->optcode, on)) {
    xpmlog(3, 729, (int)rec->optcode);
    return false;
  }
  // NODYNGRPSEL moves a second bit: as yes it clears 0x2000 and sets SCANGRPSEL's 0x40000, and
  // NODYNGRPSEL=0 does the reverse. DYNGRPSEL itself has no such side effect.
  if (rec->optcode == OPT_NODYNGRPSEL) ApplyFlag(o, OPT_SCANGRPSEL, on);
  // Likewise NOSCANGRPSEL also sets SHORTNUM. The test looks at the code the client wrote, so
  // SCANGRPSEL being changed by the line above does not carry on to SHORTNUM.
  if (rec->optcode == OPT_NOSCANGRPSEL) ApplyFlag(o, OPT_SHORTNUM, on);
  return true;
}

}  // namespace

// A linear search in table order; the result points into the constant table, so it stays valid and
// must not be freed. An unknown or empty name gives null.
const OptionRec* findopt(const char* name, int len) {
  for (const OptionRec& r : options)
    if (SameText(name, len, r.name)) return &r;
  return nullptr;
}

// Items are applied from left to right as they are read, with no rollback: after an error the
// earlier items keep their effect, and of two items for the same option the later one wins.
void sqpopt(SQL_GCB* gcb) {
  SQLOP* root = gcb->sqltree;
  if (!root || root->code != SQL_SOPT) {
    gcb->preprc |= SQL_PRE_ERROR;
    xpmlog(3, 723, root ? (int)root->code : -1);
    return;
  }
  int errors = 0;
  for (int i = 0; i < root->u.node.narg; ++i) {
    SQLOP* item = sqwget(root, i);
    SQLOP* name = item;
    SQLOP* value = nullptr;
    // An item is either a bare name or an assignment whose children are the name and the value.
    if (item && item->code == SQL_ASGN) {
      name = sqwget(item, 0);
      value = sqwget(item, 1);
    }
    // A tree of the wrong shape ends the statement at once, whereas the client's own mistakes
    // below are counted and the remaining items still run, so one statement can report several of
    // them.
    if (!item || !name || name->code != SQL_LITC || (item->code == SQL_ASGN && !value)) {
      gcb->preprc |= SQL_PRE_ERROR;
      xpmlog(3, 724, item ? (int)item->code : -1);
      return;
    }
    const char* ntext = name->u.cleaf.c ? name->u.cleaf.c : "";
    int nlen = name->u.cleaf.c && name->u.cleaf.leng > 0 ? name->u.cleaf.leng : 0;
    const OptionRec* rec = findopt(ntext, nlen);
    if (!rec) {
      ++errors;
      xpmlog(3, 725, Echo(nlen), ntext);
      continue;
    }
    int count = value ? 1 : 0;
    // Examples: UNDOPOLICY without a value has 0 arguments where 1 is the minimum and is refused,
    // while INOBS passes with 0 or 1.
    if (count < rec->minargs || count > rec->maxargs) {
      ++errors;
      xpmlog(3, 726, count, Echo(nlen), ntext, rec->minargs, rec->maxargs);
      continue;
    }
    // Apply reads a value of the wrong kind as 0 or as the empty text, so without this test a
    // quoted number given to INOBS would silently store 0.
    if (value && value->code != rec->argcode) {
      ++errors;
      xpmlog(3, 727, (int)value->code, Echo(nlen), ntext, rec->argcode);
      continue;
    }
    if (!Apply(&gcb->opt, rec, value)) ++errors;
  }
  if (errors) gcb->preprc |= SQL_PRE_ERROR;
}
