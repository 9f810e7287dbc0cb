// The linear form of statement trees: the writer (version "0007") and the
// readers of versions "0002" to "0007" (see sqwlin.h).
//
// No frame here holds an object with a destructor: sqlfatal and the node
// allocator may leave through the thread's abort jump.
#include "sqwlin.h"

#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "vznum.h"
#include "yp.h"
#include "zcrypt.h"
#include "zfmt.h"
#include "zstr.h"
#include "ztrans.h"

namespace {

constexpr char kTag[] = "0007";
constexpr int32_t kTagLen = 5;
constexpr int32_t kPlatformLen = 16;
constexpr int32_t kHeaderLen = 12;
constexpr char kMarkHead[] = "ToP sEcReT";
constexpr char kMarkTail[] = "vZUL 6.12+";
constexpr int32_t kMarkLen = 10;
// Bytes converted to or from hexadecimal in one call.
constexpr int32_t kHexPiece = 100;
// The deepest tree written or read: deeper than any the parser makes.
constexpr int32_t kMaxDepth = 4 * SQLP_MAXNEST + 256;
// Codes of the flagged literal and of the inner nodes.
constexpr int32_t kFlaggedLit = 28;
constexpr int32_t kLastCode = SQL_VEND;

// ------------------------------------------------------------ writer

struct Out {
  XMPOOL* pool;
  XOWBUFR* first;
  XOWBUFR* cur;
};

XOWBUFR* NewBuf(Out* o, int32_t need) {
  const int32_t size = need > SQW_BUFSIZE ? need : SQW_BUFSIZE;
  const long bytes = (long)offsetof(XOWBUFR, buf) + size;
  XOWBUFR* b = static_cast<XOWBUFR*>(xmalloc(o->pool, bytes < (long)sizeof(XOWBUFR) ? (long)sizeof(XOWBUFR) : bytes, 0));
  if (!b) return nullptr;
  b->next = nullptr;
  b->len = 0;
  b->size = size;
  if (o->cur)
    o->cur->next = b;
  else
    o->first = b;
  o->cur = b;
  return b;
}

// Room for one item of n bytes, never split: a new buffer when the
// current one cannot take it whole.
char* put_buf(Out* o, int32_t n) {
  XOWBUFR* b = o->cur;
  if (!b || b->size - b->len < n) b = NewBuf(o, n);
  if (!b) return nullptr;
  char* at = b->buf + b->len;
  b->len += n;
  return at;
}

int32_t PutInt(Out* o, int64_t v) {
  char* p = put_buf(o, 4);
  if (!p) return SQWLIN_RC_NOMEM;
  zctint((int32_t)v, p, 4);
  return 0;
}

int32_t PutChars(Out* o, const char* s, int32_t n) {
  if (n <= 0) return 0;
  char* p = put_buf(o, n);
  if (!p) return SQWLIN_RC_NOMEM;
  zctchr(s, n, p);
  return 0;
}

// A counted name: its length, then its characters.
int32_t PutName(Out* o, const char* s, int32_t n, int32_t field) {
  if (n < 0 || n > field) return SQW_RC_BAD;
  int32_t rc = PutInt(o, n);
  return rc ? rc : PutChars(o, s, n);
}

// n bytes as 2n upper-case hexadecimal digits, in pieces.
int32_t put_hex(Out* o, const unsigned char* s, int32_t n) {
  for (int32_t done = 0; done < n;) {
    const int32_t k = n - done < kHexPiece ? n - done : kHexPiece;
    char* p = put_buf(o, 2 * k);
    if (!p) return SQWLIN_RC_NOMEM;
    wzfmhc(s + done, k, 2 * k, 1, p);
    done += k;
  }
  return 0;
}

// The connection-options block of a pass-through source.
int32_t PutConnection(Out* o, const char* text, int32_t n) {
  if (n <= 0 || !text) return PutInt(o, 0);
  if (n > Z_CRYPT_MAXPLAIN) return SQW_RC_BAD;
  const int32_t m = zcryplen(n);
  unsigned char* work = static_cast<unsigned char*>(xmalloc(o->pool, 4 + m, XM_ZERO));
  if (!work) return SQWLIN_RC_NOMEM;
  zctint(n, work, 4);
  memcpy(work + 4, text, (size_t)n);
  int32_t rc = zncrypt(work + 4, n, m) == 0 ? 0 : SQW_RC_BAD;
  if (rc == 0) rc = PutInt(o, 2 * (m + 4) + 2 * kMarkLen);
  if (rc == 0) rc = PutChars(o, kMarkHead, kMarkLen);
  if (rc == 0) rc = put_hex(o, work, m + 4);
  if (rc == 0) rc = PutChars(o, kMarkTail, kMarkLen);
  // The clear text may still be there after a refusal.
  memset(work, 0, (size_t)(4 + m));
  xmfree(o->pool, work, 4 + m);
  return rc;
}

int32_t Clamp(int32_t n, int32_t hi) { return n < 0 ? 0 : (n > hi ? hi : n); }

int32_t PutLeaf(Out* o, SQLOP* t, int32_t code) {
  int32_t rc = 0;
  switch (code) {
    case SQL_NULL:
    case SQL_STAR:
    case SQL_USER:
    case SQL_BYNM:
      return 0;
    case SQL_NAME: {
      const SQLOP_VLEAF& v = t->u.vleaf;
      if ((rc = PutName(o, v.name, v.namelen, 32))) return rc;
      if ((rc = PutInt(o, v.leng))) return rc;
      if ((rc = PutInt(o, (int32_t)(uint32_t)(uint64_t)v.offset))) return rc;
      return PutInt(o, v.nvar0);
    }
    case SQL_FNAM:
    case SQL_WNAM:
    case SQL_ANAM:
    case SQL_HNAM:
    case SQL_XNAM:
      return PutName(o, t->u.vleaf.name, t->u.vleaf.namelen, 32);
    case SQL_LITN: {
      char* p = put_buf(o, 16);
      if (!p) return SQWLIN_RC_NOMEM;
      zctdbl(t->u.nleaf.nbr, p, 8);
      memcpy(p + 8, &t->u.nleaf.nbr, 8);
      return PutInt(o, t->u.nleaf.datetype);
    }
    case SQL_LITC:
    case SQL_LABL:
    case kFlaggedLit: {
      const int32_t n = t->u.cleaf.leng;
      if (n < 0 || n >= 0x7FFFFFFF || (n > 0 && !t->u.cleaf.c)) return SQW_RC_BAD;
      char* p = put_buf(o, n + 1);
      if (!p) return SQWLIN_RC_NOMEM;
      if (n > 0) zctchr(t->u.cleaf.c, n, p);
      p[n] = '\0';
      return 0;
    }
    case SQL_TABL: {
      const SQLOP_TLEAF& l = t->u.tleaf;
      if (l.optlen < 0 || (l.optlen > 0 && !l.opt)) return SQW_RC_BAD;
      if ((rc = PutChars(o, l.lib, 8))) return rc;
      if ((rc = PutName(o, l.mem, l.memlen, 32))) return rc;
      if ((rc = PutChars(o, l.opt, l.optlen))) return rc;
      return PutInt(o, 0);
    }
    case SQL_JTAG:
      if ((rc = PutInt(o, t->u.jtag.jds))) return rc;
      if ((rc = PutInt(o, t->u.jtag.flags))) return rc;
      return PutInt(o, t->u.jtag.tagfrom);
    case SQL_FMT: {
      char name[32];
      memset(name, ' ', sizeof name);
      memcpy(name, t->u.fmt.name, (size_t)Clamp(t->u.fmt.namelen, 32));
      if ((rc = PutInt(o, 32))) return rc;
      if ((rc = PutChars(o, name, 32))) return rc;
      if ((rc = PutInt(o, t->u.fmt.wid))) return rc;
      return PutInt(o, t->u.fmt.ndec);
    }
    case SQL_FUNC:
      return PutName(o, t->u.func.name, t->u.func.namelen, 32);
    case SQL_SOBT: {
      const SQLOP_SOB& s = t->u.sob;
      if ((rc = PutName(o, s.mem, s.memlen, (int32_t)sizeof s.mem))) return rc;
      if ((rc = PutName(o, s.alias, s.aliaslen, 32))) return rc;
      return PutInt(o, s.table);
    }
    case SQL_EXTL: {
      const SQLOP_EXT& e = t->u.ext;
      if ((e.dbmslen > 0 && !e.dbms) || (e.aliaslen > 0 && !e.alias) || (e.qry_len > 0 && !e.qry_txt) ||
          e.qry_len < 0)
        return SQW_RC_BAD;
      if ((rc = PutName(o, e.dbms, e.dbmslen, 0x7FFF))) return rc;
      if ((rc = PutName(o, e.alias, e.aliaslen, 0x7FFF))) return rc;
      if ((rc = PutConnection(o, e.opt_txt, e.opt_len))) return rc;
      if ((rc = PutInt(o, e.qry_len))) return rc;
      return PutChars(o, e.qry_txt, e.qry_len);
    }
    default:
      xpslog("sqwtput: unknown leaf %d", code);
      return SQW_RC_BAD;
  }
}

int32_t put_tree(Out* o, SQLOP* t, int32_t depth) {
  if (depth > kMaxDepth) return SQW_RC_BAD;
  char* h = put_buf(o, kHeaderLen);
  if (!h) return SQWLIN_RC_NOMEM;
  if (!t) {
    memset(h, 0, kHeaderLen);
    return 0;
  }
  int32_t code = t->code;
  if (code == SQL_LITC && (t->nodeflags & SQL_NF_SYMBOL)) code = kFlaggedLit;
  int32_t len = 0;
  const bool inner = code > SQL_LFHI;
  if (inner) {
    len = t->u.node.narg & 0xFFFF;
  } else if (code == SQL_LITC || code == SQL_LABL || code == kFlaggedLit) {
    len = t->u.cleaf.leng + 1;
  } else if (code == SQL_TABL) {
    len = t->u.tleaf.optlen;
  }
  zctint(code, h, 4);
  zctint(len, h + 4, 4);
  zctint(t->type, h + 8, 4);
  if (!inner) return PutLeaf(o, t, code);
  for (int32_t i = 0; i < len; ++i) {
    int32_t rc = put_tree(o, sqwget(t, i), depth + 1);
    if (rc) return rc;
  }
  return 0;
}

// ------------------------------------------------------------ reader

// Why the last tree this thread read was refused (sqwtwhy).
thread_local char tWhy[96];

__attribute__((format(printf, 1, 2))) void Why(const char* fmt, ...) {
  if (tWhy[0]) return;  // the first failure tells
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(tWhy, sizeof tWhy, fmt, ap);
  va_end(ap);
}

// The fewest and most children an inner node of `code` may have in a
// stored tree; false for a code that names no node.  The counts are those
// of the operators whose evaluation reads a fixed set of children, as the
// parser makes them and the semantic pre-pass leaves them; the others
// (connectives the pre-pass folds, clauses, lists, statements) take any
// count.
bool Arity(int32_t code, int32_t* least, int32_t* most) {
  bool named = false;
  for (int32_t i = 0; i < SQL_NNODENAME && !named; ++i)
    named = nodename[i].code == code && code > SQL_LFHI;
  if (!named) return false;
  *least = 0;
  *most = 0x7FFFFFFF;
  auto set = [&](int32_t l, int32_t m) {
    *least = l;
    *most = m;
  };
  if ((code >= SQL_CEQ && code <= SQL_CGE) || (code >= SQL_CTEQ && code <= SQL_CTGE)) set(2, 2);
  switch (code) {
    case SQL_AADD:
    case SQL_ASUB:
    case SQL_AMUL:
    case SQL_ADIV:
    case SQL_APOW:
    case SQL_IN:
    case SQL_NIN:
      set(2, 2);
      break;
    case SQL_ANEG:
    case SQL_APOS:
    case SQL_ISNL:
    case SQL_NTNL:
      set(1, 1);
      break;
    case SQL_BETW:
    case SQL_NBTW:
      set(3, 3);
      break;
    case SQL_LIKE:
    case SQL_NLKE:
      set(2, 3);
      break;
    case SQL_VIEW:
      set(3, 0x7FFFFFFF);
      break;
    default:
      break;
  }
  return true;
}

struct In {
  SQL_GCB* gcb;
  const unsigned char* p;
  int64_t left;
  int32_t version;  // 2 to 7
  int32_t rc;       // the first failure
};

bool Fail(In* in, int32_t rc) {
  if (!in->rc) in->rc = rc;
  return false;
}

const unsigned char* Take(In* in, int64_t n) {
  if (n < 0 || n > in->left) {
    Fail(in, SQW_RC_BAD);
    return nullptr;
  }
  const unsigned char* at = in->p;
  in->p += n;
  in->left -= n;
  return at;
}

bool GetInt(In* in, int32_t* v) {
  const unsigned char* p = Take(in, 4);
  if (!p) return false;
  *v = (int32_t)zrtint(p, 4);
  return true;
}

// An int that must fit a 16-bit field.
bool GetShort(In* in, int16_t* v) {
  int32_t n = 0;
  if (!GetInt(in, &n)) return false;
  if (n < -32768 || n > 32767) return Fail(in, SQW_RC_BAD);
  *v = (int16_t)n;
  return true;
}

// A stored length: 0 to `field`, and no more than the bytes left.
bool GetLength(In* in, int32_t field, int32_t* n) {
  if (!GetInt(in, n)) return false;
  if (*n < 0 || *n > field || *n > in->left) return Fail(in, SQW_RC_BAD);
  return true;
}

// n characters into a field of `field` bytes, blank-padded.
bool GetChars(In* in, int32_t n, char* to, int32_t field) {
  const unsigned char* p = Take(in, n);
  if (!p) return false;
  memset(to, ' ', (size_t)field);
  zrtchr(p, n, to);
  return true;
}

int16_t Trimmed(const char* s, int32_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return (int16_t)n;
}

// A name: counted from "0006" on (at most `field`), else 8 characters.
bool GetName(In* in, char* to, int32_t field, int16_t* len) {
  if (in->version >= 6) {
    int32_t n = 0;
    if (!GetLength(in, field, &n) || !GetChars(in, n, to, field)) return false;
    *len = (int16_t)n;
    return true;
  }
  if (!GetChars(in, 8, to, field)) return false;
  *len = Trimmed(to, 8);
  return true;
}

// n bytes of text into memory from the tree pool, NUL-terminated.
char* GetText(In* in, int32_t n) {
  const unsigned char* p = Take(in, n);
  if (!p) return nullptr;
  char* s = static_cast<char*>(xmalloc(in->gcb->yow.pool, (long)n + 1, 0));
  if (!s) {
    Fail(in, SQWLIN_RC_NOMEM);
    return nullptr;
  }
  zrtchr(p, n, s);
  s[n] = '\0';
  return s;
}

bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// 2n hexadecimal digits into n bytes, in pieces.
bool get_hex(In* in, const unsigned char* digits, int32_t n, unsigned char* to) {
  for (int32_t i = 0; i < 2 * n; ++i)
    if (!IsHex(digits[i])) return Fail(in, SQW_RC_BAD);
  for (int32_t done = 0; done < n;) {
    const int32_t k = n - done < kHexPiece / 2 ? n - done : kHexPiece / 2;
    if (wzifmhc(reinterpret_cast<const char*>(digits) + 2 * done, 2 * k, k, 1, reinterpret_cast<char*>(to) + done) != 0)
      return Fail(in, SQW_RC_BAD);
    done += k;
  }
  return true;
}

// The connection-options block: enciphered between the markers, or plain.
bool GetConnection(In* in, SQLOP_EXT* e) {
  int32_t t = 0;
  if (!GetLength(in, 0x7FFFFFFF, &t)) return false;
  const unsigned char* p = Take(in, t);
  if (!p) return false;
  e->opt_txt = nullptr;
  e->opt_len = 0;
  if (t == 0) return true;
  const bool framed = t > 2 * kMarkLen && memcmp(p, kMarkHead, kMarkLen) == 0 &&
                      memcmp(p + t - kMarkLen, kMarkTail, kMarkLen) == 0;
  XMPOOL* pool = in->gcb->yow.pool;
  if (!framed) {
    char* s = static_cast<char*>(xmalloc(pool, (long)t + 1, 0));
    if (!s) return Fail(in, SQWLIN_RC_NOMEM);
    memcpy(s, p, (size_t)t);
    s[t] = '\0';
    e->opt_txt = s;
    e->opt_len = t;
    return true;
  }
  const int32_t digits = t - 2 * kMarkLen;
  if (digits % 2 != 0) return Fail(in, SQW_RC_BAD);
  const int32_t bytes = digits / 2;
  if (bytes < 4) return Fail(in, SQW_RC_BAD);
  unsigned char* s = static_cast<unsigned char*>(xmalloc(pool, bytes + 1, 0));
  if (!s) return Fail(in, SQWLIN_RC_NOMEM);
  bool ok = get_hex(in, p + kMarkLen, bytes, s);
  const int64_t n = ok ? zrtint(s, 4) : 0;
  // The stated length must fit what the enciphered bytes can hold.
  if (ok && (n < 0 || n > Z_CRYPT_MAXPLAIN || zcryplen((int)n) > bytes - 4)) ok = Fail(in, SQW_RC_BAD);
  if (ok && zdcrypt(s + 4, bytes - 4, (int)n) != 0) ok = Fail(in, SQW_RC_BAD);
  if (!ok) {
    memset(s, 0, (size_t)bytes + 1);
    return false;
  }
  memmove(s, s + 4, (size_t)n);
  memset(s + n, 0, (size_t)(bytes + 1 - n));
  e->opt_txt = reinterpret_cast<char*>(s);
  e->opt_len = (int32_t)n;
  return true;
}

bool GetDouble(In* in, SQLOP* t) {
  const int32_t native = (int32_t)in->gcb->yow.lin.native;
  const unsigned char* ibm = Take(in, 8);
  if (!ibm) return false;
  double v = zrtdbl(ibm, 8);
  if (in->version >= 5) {
    const unsigned char* own = Take(in, 8);
    if (!own) return false;
    if (native == 2) memcpy(&v, own, 8);
  }
  t->u.nleaf.nbr = v;
  memcpy(t->u.nleaf.nbr_collatable, &v, 8);
  hscsdbl(t->u.nleaf.nbr_collatable, 8);
  if (in->version >= 3 && !GetInt(in, &t->u.nleaf.datetype)) return false;
  return true;
}

bool UnknownLeaf(In* in, int32_t code) {
  xpslog("sqwtget: unknown leaf %d.%n", code);
  Why("a node of unknown kind %d", (int)code);
  return Fail(in, SQW_RC_BAD);
}

bool GetLeaf(In* in, SQLOP* t, int32_t code, int32_t len) {
  const int32_t v = in->version;
  switch (code) {
    case SQL_NULL:
    case SQL_STAR:
    case SQL_USER:
    case SQL_BYNM:
      return true;
    case SQL_NAME: {
      SQLOP_VLEAF& l = t->u.vleaf;
      int32_t off = 0;
      if (v <= 5 && !GetInt(in, &l.var)) return false;
      if (!GetName(in, l.name, 32, &l.namelen) || !GetShort(in, &l.leng) || !GetInt(in, &off) ||
          !GetInt(in, &l.nvar0))
        return false;
      l.offset = (int64_t)(uint32_t)off;
      return true;
    }
    case SQL_FNAM:
    case SQL_WNAM:
    case SQL_ANAM:
    case SQL_HNAM:
    case SQL_XNAM:
      return GetName(in, t->u.vleaf.name, 32, &t->u.vleaf.namelen);
    case SQL_LITN:
      return GetDouble(in, t);
    case SQL_LITC:
    case SQL_LABL: {
      if (len < 1 || len > in->left) return Fail(in, SQW_RC_BAD);
      const int32_t n = len - 1;
      const unsigned char* p = Take(in, len);
      if (!p) return false;
      char* s = t->u.cleaf.string;
      if (len > (int32_t)sizeof t->u.cleaf.string) {
        s = static_cast<char*>(xmalloc(in->gcb->yow.pool, len, 0));
        if (!s) return Fail(in, SQWLIN_RC_NOMEM);
      }
      zrtchr(p, n, s);
      s[n] = '\0';
      t->u.cleaf.c = s;
      t->u.cleaf.leng = n;
      return true;
    }
    case SQL_TABL: {
      SQLOP_TLEAF& l = t->u.tleaf;
      if (len < 0 || len > 0x7FFF || len > in->left) return Fail(in, SQW_RC_BAD);
      if (!GetChars(in, 8, l.lib, 8)) return false;
      if (v >= 6) {
        int32_t n = 0;
        if (!GetLength(in, 32, &n) || !GetChars(in, n, l.mem, 32)) return false;
        l.memlen = (int16_t)n;
      } else {
        if (!GetChars(in, 8, l.mem, 32)) return false;
        l.memlen = Trimmed(l.mem, 8);
      }
      if (len > 0 && !(l.opt = GetText(in, len))) return false;
      l.optlen = (int16_t)len;
      int32_t end = 0;
      return v >= 4 ? GetInt(in, &end) : true;
    }
    case SQL_JTAG: {
      int32_t flags = 0, from = 0;
      if (!GetInt(in, &t->u.jtag.jds) || !GetInt(in, &flags) || !GetInt(in, &from)) return false;
      t->u.jtag.flags = (int16_t)flags;
      t->u.jtag.tagfrom = v >= 7 ? from : (int32_t)(int16_t)(from & 0xFFFF);
      return true;
    }
    case SQL_FMT: {
      SQLOP_FMT& f = t->u.fmt;
      int32_t n = 8;
      if (v >= 6 && !GetLength(in, 32, &n)) return false;
      if (!GetChars(in, n, f.name, 32)) return false;
      f.namelen = Trimmed(f.name, n);
      return GetShort(in, &f.wid) && GetShort(in, &f.ndec);
    }
    case SQL_FUNC: {
      if (v <= 3) return UnknownLeaf(in, code);
      char* name = v >= 6 ? t->u.func.name : t->u.vleaf.name;
      int16_t* nl = v >= 6 ? &t->u.func.namelen : &t->u.vleaf.namelen;
      if (!GetName(in, name, 32, nl)) return false;
      zstrup(name, *nl);
      // Older trees keep the function's name as a name leaf.
      if (v <= 5) t->code = SQL_FNAM;
      return true;
    }
    case SQL_SOBT: {
      if (v <= 3) return UnknownLeaf(in, code);
      SQLOP_SOB& s = t->u.sob;
      if (v >= 6) {
        int32_t n = 0;
        if (!GetLength(in, (int32_t)sizeof s.mem, &n) || !GetChars(in, n, s.mem, (int32_t)sizeof s.mem)) return false;
        s.memlen = (int16_t)n;
        if (!GetLength(in, 32, &n) || !GetChars(in, n, s.alias, 32)) return false;
        s.aliaslen = (int16_t)n;
      } else {
        if (!GetChars(in, 8, s.mem, 8) || !GetChars(in, 8, s.alias, 32)) return false;
        s.memlen = Trimmed(s.mem, 8);
        s.aliaslen = Trimmed(s.alias, 8);
      }
      return GetInt(in, &s.table);
    }
    case SQL_EXTL: {
      if (v <= 3) return UnknownLeaf(in, code);
      if (v <= 5) sqlfatal("sqwlin", __LINE__);
      SQLOP_EXT& e = t->u.ext;
      int32_t n = 0;
      if (!GetLength(in, 0x7FFF, &n) || !(e.dbms = GetText(in, n))) return false;
      e.dbmslen = (int16_t)n;
      if (!GetLength(in, 0x7FFF, &n) || !(e.alias = GetText(in, n))) return false;
      e.aliaslen = (int16_t)n;
      if (!GetConnection(in, &e)) return false;
      if (!GetLength(in, 0x7FFFFFFE, &n) || !(e.qry_txt = GetText(in, n))) return false;
      e.qry_len = n;
      return true;
    }
    case SQL_EXTQ: {
      if (v != 4 && v != 5) return UnknownLeaf(in, code);
      int32_t n = 0;
      if (!GetLength(in, 0x7FFFFFFE, &n) || !(t->u.lleaf.c = GetText(in, n))) return false;
      t->u.lleaf.leng = n;
      return true;
    }
    default:
      return UnknownLeaf(in, code);
  }
}

// One record into `t`, and below it its children.
bool GetTree(In* in, SQLOP* t, int32_t depth) {
  if (depth > kMaxDepth) return Fail(in, SQW_RC_BAD);
  int32_t code = 0, len = 0, type = 0;
  if (!GetInt(in, &code) || !GetInt(in, &len) || !GetInt(in, &type)) return false;
  if (type < -32768 || type > 32767) return Fail(in, SQW_RC_BAD);
  t->type = (int16_t)type;
  if (code == kFlaggedLit) {
    t->code = SQL_LITC;
    t->nodeflags |= SQL_NF_SYMBOL;
    return GetLeaf(in, t, SQL_LITC, len);
  }
  if (code >= 0 && code <= SQL_LFHI) {
    t->code = (int16_t)code;
    return GetLeaf(in, t, code, len);
  }
  int32_t least = 0, most = 0;
  if (code < 0 || code > kLastCode || !Arity(code, &least, &most)) {
    xpslog("sqwtget: unknown node %d.%n", code);
    Why("a node of unknown kind %d", (int)code);
    return Fail(in, SQW_RC_BAD);
  }
  t->code = (int16_t)code;
  // Every child takes at least its header.
  if (len < 0 || len > in->left / kHeaderLen) return Fail(in, SQW_RC_BAD);
  if (len < least || len > most) {
    Why("a %s node with %d children", sqlcode(in->gcb, code), (int)len);
    return Fail(in, SQW_RC_BAD);
  }
  for (int32_t i = 0; i < len; ++i) {
    SQLOP* c = sqlaloc(in->gcb, SQL_NULL);
    sqlset(in->gcb, t, -1, c);
    if (!GetTree(in, c, depth + 1)) return false;
  }
  return true;
}

int32_t Version(const char* tag) {
  if (memcmp(tag, "000", 3) != 0 || tag[3] < '2' || tag[3] > '7') return 0;
  return tag[3] - '0';
}

}  // namespace

int32_t sqwtput(SQLOP* tree, XMPOOL* pool, XOWBUFR** buf) {
  if (buf) *buf = nullptr;
  if (!buf || !pool) return SQW_RC_BAD;
  Out o{pool, nullptr, nullptr};
  char* p = put_buf(&o, 4 + kTagLen + kPlatformLen);
  if (!p) return SQWLIN_RC_NOMEM;
  *buf = o.first;
  memset(p, 0, 4);
  memcpy(p + 4, kTag, kTagLen);
  memset(p + 4 + kTagLen, '*', kPlatformLen);
  int32_t rc = put_tree(&o, tree, 0);
  char* end = put_buf(&o, kTagLen);
  if (!end) return SQWLIN_RC_NOMEM;
  memcpy(end, kTag, kTagLen);
  zctint(sqwtlen(o.first) - 4, o.first->buf, 4);
  return rc;
}

int64_t sqwtlen(const XOWBUFR* buf) {
  int64_t n = 0;
  for (; buf; buf = buf->next) n += buf->len;
  return n;
}

const char* sqwtwhy(void) { return tWhy[0] ? tWhy : "its bytes do not hold together"; }

int32_t sqwtget(SQL_GCB* gcb, const char* buf, int64_t len, SQLOP* tree) {
  tWhy[0] = '\0';
  if (!gcb || !buf || !tree || len < 0) return SQW_RC_BAD;
  In in{gcb, reinterpret_cast<const unsigned char*>(buf), len, 0, 0};
  const unsigned char* tag = Take(&in, kTagLen);
  if (!tag) return SQW_RC_BAD;
  in.version = Version(reinterpret_cast<const char*>(tag));
  if (!in.version) {
    Why("an unknown version");
    return SQW_RC_BAD;
  }
  gcb->yow.lin.native = 0;
  memset(&tree->u, 0, sizeof tree->u);
  if (in.version >= 5) {
    const unsigned char* pb = Take(&in, kPlatformLen);
    if (!pb) return SQW_RC_BAD;
    bool stars = true;
    for (int32_t i = 0; i < kPlatformLen; ++i) stars = stars && pb[i] == '*';
    gcb->yow.lin.native = stars ? 2 : 1;
  }
  if (!GetTree(&in, tree, 0)) return in.rc ? in.rc : SQW_RC_BAD;
  const unsigned char* end = Take(&in, kTagLen);
  if (!end || memcmp(end, tag, kTagLen) != 0) {
    Why(end ? "a closing tag unlike its opening one" : "no closing tag");
    return SQW_RC_BAD;
  }
  if (in.left != 0) {
    Why("%lld bytes after its closing tag", (long long)in.left);
    return SQW_RC_BAD;
  }
  return 0;
}

void sqlfatal(const char* srcfile, int32_t srcline) {
  printf("Unsupported function: %s at line %d\n", srcfile, (int)srcline);
  fflush(stdout);
  hsabort(SQW_RC_FATAL);
}
