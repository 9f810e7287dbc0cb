// String managers of the NLS library stand-in: character positioning in a
// string of the manager's encoding.  Pattern match and search are not
// served (their slots stay null).
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <pthread.h>

#include "qknlsint.h"

namespace qknls {

namespace {

struct StringManager {
  QKNLS_SM_S pub;
  int32_t method;
  pthread_mutex_t lock;  // guards dec
  iconv_t dec;           // multi-byte kinds: steps over one character
};

const iconv_t kNoConv = (iconv_t)-1;

void DestroySM(void* self) {
  StringManager* m = (StringManager*)self;
  if (m->dec != kNoConv) iconv_close(m->dec);
  pthread_mutex_destroy(&m->lock);
  free(m);
}

// The byte length of the character at `p` (at least 1 byte), for the kinds
// whose characters can be told apart without state.
int32_t CharLength(StringManager* m, const char* p, int32_t left) {
  unsigned char c = (unsigned char)p[0];
  int32_t n = 1;
  switch (m->method) {
    case QKNLS_METHOD_SBCS:
      break;
    case QKNLS_METHOD_UTF8:
      n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      for (int32_t k = 1; k < n; k++)
        if (k >= left || ((unsigned char)p[k] & 0xC0) != 0x80) return 1;  // a stray byte
      break;
    case QKNLS_METHOD_WIDE2: {
      if (left < 2) break;
      n = 2;
      uint16_t u = m->pub.cei == U_UTF16BE_CE ? (uint16_t)(c << 8 | (unsigned char)p[1])
                                              : (uint16_t)((unsigned char)p[1] << 8 | c);
      if (left >= 4 && u >= 0xD800 && u < 0xDC00) n = 4;
      break;
    }
    case QKNLS_METHOD_WIDE4:
      n = 4;
      break;
  }
  return n < left ? n : left;
}

// Multi-byte kinds: walks from the start of the string with one decoder,
// so that shift sequences of a modal encoding keep their effect.
QKStatus WalkDecoding(StringManager* m, QKNLS_String* s, int32_t target) {
  QKStatus rc = 0;
  pthread_mutex_lock(&m->lock);
  iconv(m->dec, nullptr, nullptr, nullptr, nullptr);
  s->pos = 0;
  s->charpos = 0;
  while (s->charpos < target) {
    if (s->pos >= s->len) {
      rc = QK_RC_RANGE;
      break;
    }
    QKChar out[1];
    char* in = (char*)s->str + s->pos;
    size_t inleft = (size_t)(s->len - s->pos);
    char* op = (char*)out;
    size_t oleft = sizeof out;
    iconv(m->dec, &in, &inleft, &op, &oleft);
    int32_t n = (int32_t)(in - (s->str + s->pos));
    if (op == (char*)out && n > 0 && inleft == 0) {
      s->pos = s->len;  // a closing shift sequence is no character
      continue;
    }
    if (op == (char*)out) {
      // Nothing decoded: a byte that cannot be read counts as a character.
      n = n > 0 ? n : 1;
      iconv(m->dec, nullptr, nullptr, nullptr, nullptr);
    }
    s->pos += n;
    s->charpos++;
  }
  pthread_mutex_unlock(&m->lock);
  return rc;
}

QKStatus StringSetPos(QKNLS_SM_S* sm, QKNLS_String* s, int32_t position, int32_t whence, uint32_t) {
  StringManager* m = (StringManager*)sm;
  if (!s || position < 0 || s->len < 0 || (s->len > 0 && !s->str) || (whence != 0 && whence != 1))
    return QK_RC_BADARG;
  if (whence == 0 || s->pos < 0 || s->pos > s->len || s->charpos < 0) {
    s->pos = 0;
    s->charpos = 0;
  }
  if (m->dec != kNoConv) {
    if (position > INT32_MAX - s->charpos) return QK_RC_BADARG;
    return WalkDecoding(m, s, s->charpos + position);
  }
  for (int32_t k = 0; k < position; k++) {
    if (s->pos >= s->len) return QK_RC_RANGE;
    s->pos += CharLength(m, s->str + s->pos, s->len - s->pos);
    s->charpos++;
  }
  return 0;
}

}  // namespace

QKStatus SMCreate(QK_EXT_S*, QKNLScei cei, uint32_t, QKNLS_SM_S** sm) {
  if (!sm) return QK_RC_BADARG;
  *sm = nullptr;
  const EncDef* e = FindEncoding(cei);
  if (!e) return QK_RC_UNKENC;
  StringManager* m = (StringManager*)calloc(1, sizeof(StringManager));
  if (!m) return QK_RC_NOMEM;
  m->pub.gen.destroy = DestroySM;
  m->pub.cei = e->cei;
  m->pub.stringSetPos = StringSetPos;
  m->method = e->method;
  m->dec = kNoConv;
  pthread_mutex_init(&m->lock, nullptr);
  if (e->method == QKNLS_METHOD_MODAL || e->method == QKNLS_METHOD_MBCS) {
    m->dec = iconv_open(QKNLS_CHARSET, e->iconvname);
    if (m->dec == kNoConv) {
      DestroySM(m);
      return QK_RC_NOTSUPP;
    }
  }
  *sm = &m->pub;
  return 0;
}

}  // namespace qknls
