// What every SQL request handler shares: the body read and its bounded
// decoding, the id look-up with its BUGCHECK line, the reply in the
// connection's output buffer with its length check, and the connection's
// log around driver calls.
#include <cstdio>
#include <cstring>

#include "darc.h"
#include "hs.h"
#include "qverr.h"
#include "qvlib.h"
#include "qvsock.h"
#include "qvsql.h"
#include "qvsub.h"

// Reads a request body into the connection's inbuf and decodes it there, then builds replies in
// its outbuf. A handler calls qvsqstart and takes its fields in wire order; the first field that
// does not fit clears `ok` for good, so one qvsqdecoded after the last field settles them all.
// Decoded texts point into inbuf and own nothing. For a reply, qvsqrbegin makes room and writes
// the header, the qvsqr writers append big-endian fields, and qvsqrsend checks the length and
// sends. A connection has one outbuf, so a reply must be sent before the next is begun.
int32_t qvsqbody(QV_METPB* pb, int cipher) {
  QVDGCB* gcb = pb->gcb;
  int64_t bodylen = (int64_t)pb->metHdr->len - (int64_t)sizeof(DS_HDR_METHOD);
  if (bodylen < 1) {
    pb->rc = QV_RC_NOBODY;
    return -1;
  }
  if (bodylen > QV_BUFSIZE_MAX) {
    // Read past, so that the next request starts where it should.
    hsprint("The SQL request body of %lld bytes is longer than %d bytes\n", (long long)bodylen, QV_BUFSIZE_MAX);
    // Under the cipher the wire carries four bytes for each three of the body, plus one more
    // group: 12 bytes give (12 + 5) / 3 * 4 = 20.
    if (qvdrain(gcb, cipher ? (bodylen + 5) / 3 * 4 : bodylen) <= 0) {
      pb->rc = QV_RC_NOBODY;
      return -1;
    }
    pb->rc = DA_RC_INVALID;
    return -1;
  }
  int got;
  if (cipher) {
    got = qverecv(gcb, (int)bodylen);
  } else {
    if (gcb->insize < bodylen && qvrealc((int)bodylen, &gcb->inbuf, &gcb->insize) != 0) {
      pb->rc = QV_RC_NOBODY;
      return -1;
    }
    got = qvrecv(gcb, gcb->inbuf, (int)bodylen);
  }
  if (got < 1) {
    pb->rc = QV_RC_NOBODY;
    return -1;
  }
  return (int32_t)bodylen;
}

void qvsqdecinit(QV_SQDEC* d, const char* body, int32_t len) {
  d->p = body;
  d->left = len < 0 ? 0 : len;
  d->ok = true;
  // Keeps the full length for qvsqbadbody's message, as `left` shrinks while fields are read.
  d->len = d->left;
}

bool qvsqstart(QV_METPB* pb, int cipher, QV_SQDEC* d) {
  int32_t bodylen = qvsqbody(pb, cipher);
  if (bodylen < 0) return false;
  qvsqdecinit(d, pb->gcb->inbuf, bodylen);
  return true;
}

bool qvsqdecoded(QV_METPB* pb, const QV_SQDEC* d, const char* stem) {
  if (d->ok) return true;
  qvsqbadbody(pb, stem, d->len);
  return false;
}

int32_t qvsqint(QV_SQDEC* d) {
  if (!d->ok || d->left < 4) {
    d->ok = false;
    return 0;
  }
  const unsigned char* b = reinterpret_cast<const unsigned char*>(d->p);
  d->p += 4;
  d->left -= 4;
  // The bytes are widened unsigned before shifting, so 00 00 01 02 gives 258 and FF FF FF FE gives
  // -2.
  return (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
}

const char* qvsqtext(QV_SQDEC* d, int32_t* len) {
  int32_t n = qvsqint(d);
  if (!d->ok || n < 0 || n > d->left) {
    d->ok = false;
    *len = 0;
    return nullptr;
  }
  *len = n;
  // An empty text also returns null but leaves `ok` set, so null alone is no sign of failure. A
  // text has no terminating zero; callers must go by `len`.
  if (n == 0) return nullptr;
  const char* t = d->p;
  d->p += n;
  d->left -= n;
  return t;
}

void qvsqbytes(QV_SQDEC* d, void* out, int32_t n) {
  if (!d->ok || n < 0 || n > d->left) {
    d->ok = false;
    memset(out, 0, n > 0 ? (size_t)n : 0);
    return;
  }
  memcpy(out, d->p, (size_t)n);
  d->p += n;
  d->left -= n;
}

void qvsqbadbody(QV_METPB* pb, const char* stem, int32_t bodylen) {
  hsprint("%s: the request body of %d bytes does not hold its fields\n", stem, (int)bodylen);
  pb->rc = DA_RC_INVALID;
}

namespace {

void* Lookup(QV_METPB* pb, int32_t id, int32_t kind, const char* stem, int line) {
  void* obj = osmobj(pb->gcb->osm, id, kind);
  if (!obj) {
    hsprint("BUGCHECK:(%s/%d) INVALID ID: GCB=0x%lx ID=%d\n", stem, line, (unsigned long)(uintptr_t)pb->gcb,
            (int)id);
    pb->rc = QV_RC_ASSERT;
  }
  return obj;
}

}  // namespace

QV_SQPCON* qvsqgetcon(QV_METPB* pb, int32_t id, const char* stem, int line) {
  return static_cast<QV_SQPCON*>(Lookup(pb, id, QV_OSM_SQPCON, stem, line));
}

QV_SQPSTMT* qvsqgetstmt(QV_METPB* pb, int32_t id, const char* stem, int line) {
  return static_cast<QV_SQPSTMT*>(Lookup(pb, id, QV_OSM_SQPSTMT, stem, line));
}

int32_t qvsqclass(int32_t rc) {
  if (rc == 0) return 0;
  // Negative goes first: a negative status seen as unsigned could also have the note bit set.
  if (rc < 0) return 2;
  return ((uint32_t)rc & HS_RC_NOTEBIT) ? 4 : 1;
}

int32_t qvsqrbegin(QV_SQREPLY* r, QVDGCB* gcb, int32_t id, int32_t total, int32_t rc, int32_t rclass) {
  r->gcb = gcb;
  r->total = total;
  if (total < (int32_t)sizeof(DS_HDR_REPLY)) total = (int32_t)sizeof(DS_HDR_REPLY);
  if (gcb->outsize < total) {
    int32_t grc = qvrealc(total, &gcb->outbuf, &gcb->outsize);
    if (grc != 0) {
      // A null base turns the writers and qvsqrsend into no-ops for this reply.
      r->base = r->p = nullptr;
      r->room = 0;
      return grc;
    }
  }
  // Taken only after qvrealc, which may have moved the buffer.
  r->base = gcb->outbuf;
  r->room = gcb->outsize;
  DS_HDR_REPLY h;
  h.id = id;
  h.len = r->total;
  memcpy(h.type, "RPLY", 4);
  h.rcode = rc;
  h.rclass = rclass;
  memcpy(r->base, &h, sizeof h);
  r->p = r->base + sizeof h;
  return 0;
}

void qvsqrbytes(QV_SQREPLY* r, const void* b, int32_t n) {
  if (n <= 0 || !r->base) return;
  int32_t room = r->room - (int32_t)(r->p - r->base);
  // Cut to the buffer's room, not to `total`; qvsqrsend notices any difference from `total`.
  if (n > room) n = room;
  if (b)
    memcpy(r->p, b, (size_t)n);
  else
    memset(r->p, 0, (size_t)n);
  r->p += n;
}

void qvsqrint(QV_SQREPLY* r, int32_t v) {
  uint32_t u = (uint32_t)v;
  unsigned char b[4] = {(unsigned char)(u >> 24), (unsigned char)(u >> 16), (unsigned char)(u >> 8),
                        (unsigned char)u};
  qvsqrbytes(r, b, 4);
}

void qvsqrshort(QV_SQREPLY* r, int16_t v) {
  uint16_t u = (uint16_t)v;
  unsigned char b[2] = {(unsigned char)(u >> 8), (unsigned char)u};
  qvsqrbytes(r, b, 2);
}

// The count takes four bytes of its own, which the caller's total must include.
void qvsqrtext(QV_SQREPLY* r, int32_t n, const char* t) {
  qvsqrint(r, n);
  qvsqrbytes(r, t, n);
}

void qvsqrpad(QV_SQREPLY* r, const char* t, int32_t n, int32_t width) {
  if (n > width) n = width;
  if (n < 0) n = 0;
  qvsqrbytes(r, t, n);
  // A 3-byte name in a width of 32 gets 29 blanks.
  for (int32_t i = n; i < width; ++i) qvsqrbytes(r, " ", 1);
}

void qvsqrsend(QV_SQREPLY* r, const char* stem, int line) {
  if (!r->base) return;
  int32_t built = (int32_t)(r->p - r->base);
  if (built != r->total) {
    hsprint("Assertion failed: %s/%d\n", stem, line);
    // The header already holds the announced length, so it is overwritten with the built one;
    // otherwise the client would wait for missing bytes or misread surplus ones as the next reply.
    memcpy(r->base + offsetof(DS_HDR_REPLY, len), &built, 4);
  }
  qvsend(r->gcb, r->base, built);
}

void qvsqpush(QV_SQPCON* con) {
  sqp_log_t* lp = con->sqlcon.log;
  if (lp) lp->mt.pushlog(lp);
}

void qvsqpop(QV_SQPCON* con) {
  sqp_log_t* lp = con->sqlcon.log;
  if (lp) lp->mt.poplog(lp);
}

extern "C" int32_t qvgetlog(QV_SQPCON* con, char** text) {
  *text = nullptr;
  sqp_log_t* lp = con->sqlcon.log;
  if (!lp) return 0;
  int32_t n = lp->mt.getlog(lp, con->sqlcon.sqlxmsg.txt, con->sqlcon.sqlxmsg.len, text);
  // Either sign of no text becomes length 0 with a null pointer, the case in which ReplyLog puts
  // in the status's own words.
  if (n <= 0 || !*text) {
    *text = nullptr;
    return 0;
  }
  return n;
}
