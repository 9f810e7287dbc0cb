// The WHERE transport form: clauses arrive as an envelope ("0006" or
// "0009") around their operator tree written depth-first, one record per
// node.  The reader turns them into trees of pooled nodes.
//
// Every read is bounded by the bytes received: a clause that ends early,
// a length or count past its end, a name longer than its field, a set
// string longer than its width or a nesting deeper than WH_MAXDEPTH is
// refused with WH_RC_FORM.  A failed read leaves no tree.
#include <cctype>
#include <cstring>

#include "wh.h"
#include "hsnum.h"
#include "ztrans.h"

namespace {

const unsigned char kTag6[5] = {'0', '0', '0', '6', 0};
const unsigned char kTag9[5] = {'0', '0', '0', '9', 0};

// Reader of one clause: the received bytes, the position, the connection
// (none for wh_getatree) and the reader state.
struct whcur_t {
  const unsigned char* p;
  int64_t len;
  int64_t pos;
  QVDGCB* gcb;
  bool noconn;
  whlin_t* lin;
};

int64_t Left(const whcur_t* c) { return c->len - c->pos; }

bool Need(const whcur_t* c, int64_t n) { return n >= 0 && n <= Left(c); }

bool GetInt(whcur_t* c, int32_t* v) {
  if (!Need(c, 4)) return false;
  *v = (int32_t)zrtint(c->p + c->pos, 4);
  c->pos += 4;
  return true;
}

bool Skip(whcur_t* c, int64_t n) {
  if (!Need(c, n)) return false;
  c->pos += n;
  return true;
}

// Reads n characters into dst.
bool GetChars(whcur_t* c, int32_t n, void* dst, bool map) {
  if (!Need(c, n)) return false;
  if (map)
    zrtchr(c->p + c->pos, n, dst);
  else
    memcpy(dst, c->p + c->pos, (size_t)n);
  c->pos += n;
  return true;
}

// "0009" leaves begin with bytes the server does not use.
bool SkipPrefix(whcur_t* c) {
  int32_t s;
  return GetInt(c, &s) && s >= 0 && Skip(c, s);
}

// A counted name into a 32-byte field.
bool GetName(whcur_t* c, char* name, int16_t* namelen) {
  int32_t l;
  if (!GetInt(c, &l) || l < 0 || l > 32) return false;
  if (!GetChars(c, l, name, true)) return false;
  *namelen = (int16_t)l;
  return true;
}

void Upper(char* s, int n) {
  for (int i = 0; i < n; i++) s[i] = (char)toupper((unsigned char)s[i]);
}

hs_int32_t get_dbl_set(whcur_t* c, double* dst, int32_t width, int32_t count) {
  (void)width;
  if (!Need(c, (int64_t)count * 8)) return WH_RC_FORM;
  for (int32_t i = 0; i < count; i++) {
    dst[i] = zrtdbl(c->p + c->pos, 8);
    c->pos += 8;
  }
  return 0;
}

// Strings of at most `width` bytes, each ended by a zero byte, copied with
// the zero byte into slots of width + 1.
hs_int32_t get_char_set(whcur_t* c, char* dst, int32_t width, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    const void* z = memchr(c->p + c->pos, 0, (size_t)Left(c));
    if (!z) return WH_RC_FORM;
    int64_t n = (const unsigned char*)z - (c->p + c->pos) + 1;
    if (n - 1 > width) return WH_RC_FORM;
    memcpy(dst + (int64_t)i * (width + 1), c->p + c->pos, (size_t)n);
    c->pos += n;
  }
  return 0;
}

// Text of a character literal: in the node when it fits, else its own.
hs_int32_t SetText(whcur_t* c, SQLOP* node, int32_t n, int32_t leng, bool map) {
  // The count is checked against the bytes present before anything is
  // allocated for it.
  if (!Need(c, n)) return WH_RC_FORM;
  char* dst = node->u.cleaf.string;
  if (n >= (int32_t)sizeof node->u.cleaf.string) {
    dst = (char*)wh_calloc(1, (size_t)n + 1);
    if (!dst) return WH_RC_NOMEM;
  }
  node->u.cleaf.c = dst;
  node->u.cleaf.leng = leng;
  return GetChars(c, n, dst, map) ? 0 : WH_RC_FORM;
}

// An '@' literal of a "0009" clause: offered to the symbolic-value
// resolver of the connection.  Without a connection a name the resolver
// knows is refused, since there is no user to answer for.
hs_int32_t Symbol(whcur_t* c, SQLOP* node, SQLOP* parent) {
  int32_t n = node->u.cleaf.leng;
  if (n < 3 || n >= 48 || node->u.cleaf.string[0] != '@') return 0;
  char sym[48];
  memcpy(sym, node->u.cleaf.string + 1, (size_t)n - 1);
  wh_symbfp_t resolve = whsymbhook;
  if (!resolve) return 0;
  if (c->noconn) {
    // Asked with no connection and no room for a value, the resolver
    // answers 1 only for names that are not symbols.
    char buf[48];
    int room = 0;
    return resolve(sym, n - 1, buf, &room, nullptr) == 1 ? 0 : WH_RC_SYMBOL;
  }
  int outlen = 48;
  char val[48];
  hs_int32_t rc = resolve(sym, n - 1, val, &outlen, c->gcb);
  if (rc == 1) return 0;
  if (rc != 0 || outlen < 0 || outlen > 48) return WH_RC_SYMBOL;
  memset(node->u.cleaf.string, 0, sizeof node->u.cleaf.string);
  memcpy(node->u.cleaf.string, val, (size_t)outlen);
  node->u.cleaf.leng = outlen;
  node->nodeflags |= SQL_NF_SYMBOL;
  if (parent) parent->nodeflags |= SQL_NF_SYMBOL;
  return 0;
}

hs_int32_t get_tree(whcur_t* c, SQLOP* parent, SQLOP* node, int ver, int depth);

// Children of an operator, appended in order.
hs_int32_t Children(whcur_t* c, SQLOP* node, int32_t count, int ver, int depth) {
  // Every child record has at least its 12-byte head.
  if (count < 0 || count > Left(c) / 12) return WH_RC_FORM;
  SQLOP* last = nullptr;
  for (int32_t i = 0; i < count; i++) {
    SQLOP* child = nullptr;
    hs_int32_t rc = get_node(&child);
    if (rc != 0) return rc;
    rc = add_child(node, &last, child);
    if (rc != 0) {
      free_node(child, nullptr);
      return rc;
    }
    rc = get_tree(c, node, child, ver, depth + 1);
    if (rc != 0) return rc;
  }
  if (ver == 9 && (node->nodeflags & SQL_NF_SYMBOL)) {
    // A resolved user value may only be compared, or listed among literals.
    if (node->code >= SQL_CEQ && node->code <= SQL_CGE) return 0;
    if (node->code != SQL_SET) return WH_RC_SYMBOL;
    for (int32_t i = 0; i < count; i++) {
      SQLOP* ch = get_child(node, i);
      if (!ch || ch->code != SQL_LITC) return WH_RC_SYMBOL;
    }
  }
  return 0;
}

hs_int32_t get_tree(whcur_t* c, SQLOP* parent, SQLOP* node, int ver, int depth) {
  if (depth > WH_MAXDEPTH) return WH_RC_FORM;
  int32_t code, len, type;
  if (!GetInt(c, &code) || !GetInt(c, &len) || !GetInt(c, &type)) return WH_RC_FORM;
  if (code < 0 || code > INT16_MAX) return WH_RC_FORM;
  node->code = (int16_t)code;
  node->type = (int16_t)type;
  if (code > SQL_LFHI) return Children(c, node, len, ver, depth);

  switch (code) {
    case SQL_NULL:
    case SQL_STAR:
    case SQL_USER:
    case SQL_BYNM:
      return 0;

    case SQL_NAME: {
      SQLOP_VLEAF* v = &node->u.vleaf;
      int32_t leng, offset, nvar0;
      if (ver == 9 && !SkipPrefix(c)) return WH_RC_FORM;
      if (!GetName(c, v->name, &v->namelen) || !GetInt(c, &leng) || !GetInt(c, &offset) ||
          !GetInt(c, &nvar0))
        return WH_RC_FORM;
      v->leng = (int16_t)leng;
      v->offset = offset;
      v->nvar0 = nvar0;
      return 0;
    }

    case SQL_FNAM:
    case SQL_WNAM:
    case SQL_ANAM:
    case SQL_HNAM:
    case SQL_XNAM: {
      SQLOP_VLEAF* v = &node->u.vleaf;
      if (ver == 9 && !SkipPrefix(c)) return WH_RC_FORM;
      if (!GetName(c, v->name, &v->namelen)) return WH_RC_FORM;
      if (ver == 9 && code == SQL_FNAM) Upper(v->name, v->namelen);
      return 0;
    }

    case SQL_LITN: {
      if (!Need(c, 16)) return WH_RC_FORM;
      double d;
      if (c->lin->native == 2)
        memcpy(&d, c->p + c->pos + 8, 8);
      else
        d = zrtdbl(c->p + c->pos, 8);
      c->pos += 16;
      int32_t datetype;
      if (!GetInt(c, &datetype)) return WH_RC_FORM;
      node->u.nleaf.nbr = d;
      memcpy(node->u.nleaf.nbr_collatable, &d, 8);
      hscsdbl(node->u.nleaf.nbr_collatable, 8);
      node->u.nleaf.datetype = datetype;
      return 0;
    }

    case SQL_LITC:
    case SQL_LABL:
    case 28:
    case 29: {
      if (ver == 9) {
        if (code == 28 || code == 29) return WH_RC_FORM;
        int32_t n;
        if (!SkipPrefix(c) || !GetInt(c, &n) || n < 0) return WH_RC_FORM;
        hs_int32_t rc = SetText(c, node, n, n, true);
        if (rc != 0) return rc;
        return code == SQL_LITC ? Symbol(c, node, parent) : 0;
      }
      // "0006": the head's count includes a closing byte that is not text.
      if (len < 1) return WH_RC_FORM;
      if (code == 28 || code == 29) node->code = SQL_LITC;
      hs_int32_t rc = SetText(c, node, len, len - 1, code != 29);
      if (rc != 0) return rc;
      if (code == 28) {
        node->nodeflags |= SQL_NF_SYMBOL;
        if (parent) parent->nodeflags |= SQL_NF_SYMBOL;
      }
      return 0;
    }

    case SQL_FMT: {
      SQLOP_FMT* f = &node->u.fmt;
      int32_t wid, ndec;
      if (!GetName(c, f->name, &f->namelen) || !GetInt(c, &wid) || !GetInt(c, &ndec))
        return WH_RC_FORM;
      f->wid = (int16_t)wid;
      f->ndec = (int16_t)ndec;
      return 0;
    }

    case SQL_FUNC: {
      SQLOP_FUNC* f = &node->u.func;
      if (!GetName(c, f->name, &f->namelen)) return WH_RC_FORM;
      Upper(f->name, f->namelen);
      return 0;
    }

    case SQL_SETN:
    case SQL_SETC: {
      if (ver == 9) return WH_RC_FORM;
      int32_t width, count;
      if (!GetInt(c, &width) || !GetInt(c, &count) || width < 0 || count < 0)
        return WH_RC_FORM;
      SQLOP_SETLEAF* s = &node->u.setleaf;
      s->len = width;
      if (code == SQL_SETN) {
        if (!Need(c, (int64_t)count * 8)) return WH_RC_FORM;
        s->p = wh_calloc((size_t)count + 1, sizeof(double));
        if (!s->p) return WH_RC_NOMEM;
        s->num = count;
        return get_dbl_set(c, (double*)s->p, width, count);
      }
      // Each string takes at least its zero byte; a character value is
      // at most 32,767 bytes.
      if (width > INT16_MAX || count > Left(c)) return WH_RC_FORM;
      s->p = wh_calloc((size_t)count * (size_t)(width + 1) + 1, 1);
      if (!s->p) return WH_RC_NOMEM;
      s->num = count;
      return get_char_set(c, (char*)s->p, width, count);
    }

    default:
      return WH_RC_FORM;
  }
}

hs_int32_t get_tree_0006(whcur_t* c, SQLOP* parent, SQLOP* node) {
  return get_tree(c, parent, node, 6, 0);
}

hs_int32_t get_tree_0009(whcur_t* c, SQLOP* parent, SQLOP* node) {
  return get_tree(c, parent, node, 9, 0);
}

// The envelope (and the envelopes it redirects to) and the root record.
hs_int32_t getbooltree(whcur_t* c, bool* not_zul, SQLOP** root) {
  *root = nullptr;
  hs_int32_t rc = get_node(root);
  if (rc != 0) return rc;
  int32_t sem;
  if (!GetInt(c, &sem)) {
    rc = WH_RC_FORM;
  } else {
    *not_zul = sem < 0;
    for (;;) {
      unsigned char tag[5];
      if (!GetChars(c, 5, tag, false)) {
        rc = WH_RC_FORM;
        break;
      }
      bool v9 = memcmp(tag, kTag9, 5) == 0;
      if (!v9 && memcmp(tag, kTag6, 5) != 0) {
        rc = WH_RC_FORM;
        break;
      }
      c->lin->format = v9 ? 9 : 6;
      char platform[8], os[8];
      if (!GetChars(c, 8, platform, true) || !GetChars(c, 8, os, true)) {
        rc = WH_RC_FORM;
        break;
      }
      c->lin->native =
          memcmp(platform, "SUN 4   ", 8) == 0 && memcmp(os, "Solaris ", 8) == 0 ? 2 : 1;
      if (v9) {
        int32_t cei;
        if (!GetInt(c, &cei) || !Skip(c, 16)) {
          rc = WH_RC_FORM;
          break;
        }
        c->lin->targ_cei = cei;
        rc = get_tree_0009(c, nullptr, *root);
      } else {
        if (!Need(c, 8)) {
          rc = WH_RC_FORM;
          break;
        }
        uint32_t a = (uint32_t)zrtint(c->p + c->pos, 4);
        uint32_t b = (uint32_t)zrtint(c->p + c->pos + 4, 4);
        uint32_t d = (a & 0xFFFF0000u) | (b >> 16);
        if (d != 0) {
          // The clause proper starts d bytes on, in an envelope of its own
          // without a semantics word.
          if (!Skip(c, d)) {
            rc = WH_RC_FORM;
            break;
          }
          continue;
        }
        rc = get_tree_0006(c, nullptr, *root);
      }
      if (rc == 0) {
        unsigned char close[5];
        if (!GetChars(c, 5, close, false) || memcmp(close, tag, 5) != 0) rc = WH_RC_FORM;
      }
      break;
    }
  }
  if (rc != 0) free_tree(root, nullptr);
  return rc;
}

}  // namespace

extern "C" {

wh_symbfp_t whsymbhook = nullptr;

hs_int32_t get_whclause(QVDGCB* gcb, const void* buf, int64_t buflen, WH_HANDLE* wh,
                        SQLOP** root) {
  if (!wh || !root) return WH_RC_INVALID;
  *root = nullptr;
  if (!buf || buflen < 0) return WH_RC_FORM;
  wh->lin.format = 0;
  whcur_t c = {(const unsigned char*)buf, buflen, 0, gcb, gcb == nullptr, &wh->lin};
  return getbooltree(&c, &wh->not_zul, root);
}

hs_int32_t wh_getatree(const void* buf, int64_t buflen, SQLOP** root) {
  if (!root) return WH_RC_INVALID;
  *root = nullptr;
  if (!buf || buflen < 0) return WH_RC_FORM;
  whlin_t lin;
  memset(&lin, 0, sizeof lin);
  bool not_zul = false;
  whcur_t c = {(const unsigned char*)buf, buflen, 0, nullptr, true, &lin};
  return getbooltree(&c, &not_zul, root);
}

}  // extern "C"
