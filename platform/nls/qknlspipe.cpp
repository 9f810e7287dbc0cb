// Transcoding pipelines of the NLS library stand-in, on iconv: the input is
// decoded into library characters and encoded into the target encoding.  A
// character that cannot be read or has no mapping is replaced by the
// target's substitution character (U+FFFD, or "?" where there is none) and
// reported as QK_RC_NOMAP; output that does not fit is cut after the last
// whole character and reported as QK_RC_TRUNC.
//
// One pipeline may be used by several threads: Transcode holds the
// pipeline's lock while it uses the conversion descriptors.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <pthread.h>

#include "qknlsint.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "library characters are UTF-32LE");

namespace qknls {

namespace {

const iconv_t kNoConv = (iconv_t)-1;
const QKChar kReplacement = 0xFFFD;

struct Pipeline {
  QKNLS_PIPELINE pub;
  pthread_mutex_t lock;
  iconv_t dec;             // source to library characters; none: source is library characters
  iconv_t enc;             // library characters to target; none: target is library characters
  size_t skip;             // bytes given up on input that cannot be read
  QKChar subst;            // the target's substitution character
};

// What a chunk step ended with.
enum Outcome { kGoOn, kFull, kFailed };

void DestroyPipeline(void* self) {
  Pipeline* p = (Pipeline*)self;
  if (p->dec != kNoConv) iconv_close(p->dec);
  if (p->enc != kNoConv) iconv_close(p->enc);
  pthread_mutex_destroy(&p->lock);
  free(p);
}

// 1 when the target has a mapping for the library character.
bool Encodable(iconv_t enc, QKChar c) {
  char buf[16];
  char* in = (char*)&c;
  size_t inleft = sizeof c;
  char* op = buf;
  size_t oleft = sizeof buf;
  bool ok = iconv(enc, &in, &inleft, &op, &oleft) != (size_t)-1;
  iconv(enc, nullptr, nullptr, nullptr, nullptr);
  return ok;
}

// Decodes input into `mid` until it is full or the input ends.
Outcome Decode(Pipeline* p, const char** inp, size_t* inleft, char** mp, size_t* mleft, bool* nomap) {
  while (*inleft > 0 && *mleft >= sizeof(QKChar)) {
    if (p->dec == kNoConv) {
      size_t n = *inleft / sizeof(QKChar) * sizeof(QKChar);
      if (n == 0) {  // a partial character at the end
        memcpy(*mp, &kReplacement, sizeof kReplacement);
        *mp += sizeof(QKChar);
        *mleft -= sizeof(QKChar);
        *inleft = 0;
        *nomap = true;
        break;
      }
      if (n > *mleft) n = *mleft / sizeof(QKChar) * sizeof(QKChar);
      memcpy(*mp, *inp, n);
      *inp += n;
      *inleft -= n;
      *mp += n;
      *mleft -= n;
      continue;
    }
    char* in = (char*)*inp;
    size_t r = iconv(p->dec, &in, inleft, mp, mleft);
    int err = errno;
    *inp = in;
    if (r != (size_t)-1 || err == E2BIG) break;
    if (err != EILSEQ && err != EINVAL) return kFailed;
    // Unreadable input, or a sequence cut off at the end: substitute.
    if (*mleft < sizeof(QKChar)) break;
    memcpy(*mp, &kReplacement, sizeof kReplacement);
    *mp += sizeof(QKChar);
    *mleft -= sizeof(QKChar);
    size_t give = err == EINVAL || p->skip > *inleft ? *inleft : p->skip;
    *inp += give;
    *inleft -= give;
    *nomap = true;
  }
  return kGoOn;
}

// Encodes the library characters of `mid` into the output.
Outcome Encode(Pipeline* p, const char* mid, size_t mlen, char** op, size_t* oleft, bool* nomap) {
  if (p->enc == kNoConv) {
    size_t n = mlen <= *oleft ? mlen : *oleft / sizeof(QKChar) * sizeof(QKChar);
    memcpy(*op, mid, n);
    *op += n;
    *oleft -= n;
    return n == mlen ? kGoOn : kFull;
  }
  char* ep = (char*)mid;
  while (mlen > 0) {
    size_t r = iconv(p->enc, &ep, &mlen, op, oleft);
    int err = errno;
    if (r != (size_t)-1) break;
    if (err == E2BIG) return kFull;
    if (err != EILSEQ) return kFailed;
    // No mapping: the substitution character goes through the encoder, in
    // the shift state the output is in.
    char* sp = (char*)&p->subst;
    size_t sleft = sizeof p->subst;
    if (iconv(p->enc, &sp, &sleft, op, oleft) == (size_t)-1) return errno == E2BIG ? kFull : kFailed;
    ep += sizeof(QKChar);
    mlen -= sizeof(QKChar);
    *nomap = true;
  }
  return kGoOn;
}

QKStatus Transcode(QKNLS_PIPELINE* pl, const void* in, size_t inlen, void* out, size_t outroom,
                   size_t* outlen, const void*) {
  Pipeline* p = (Pipeline*)pl;
  if (!outlen || (inlen > 0 && !in) || (outroom > 0 && !out)) return QK_RC_BADARG;
  *outlen = 0;
  // Input and output may share their bytes: read from a copy then.
  const char* src = (const char*)in;
  char* copy = nullptr;
  const char* ob = (const char*)out;
  if (inlen > 0 && outroom > 0 && src < ob + outroom && ob < src + inlen) {
    copy = (char*)malloc(inlen);
    if (!copy) return QK_RC_NOMEM;
    memcpy(copy, in, inlen);
    src = copy;
  }
  pthread_mutex_lock(&p->lock);
  if (p->dec != kNoConv) iconv(p->dec, nullptr, nullptr, nullptr, nullptr);
  if (p->enc != kNoConv) iconv(p->enc, nullptr, nullptr, nullptr, nullptr);
  const char* inp = src;
  size_t inleft = inlen;
  char* op = (char*)out;
  size_t oleft = outroom;
  bool nomap = false;
  Outcome oc = kGoOn;
  QKChar mid[256];
  while (inleft > 0 && oc == kGoOn) {
    char* mp = (char*)mid;
    size_t mleft = sizeof mid;
    size_t before = inleft;
    oc = Decode(p, &inp, &inleft, &mp, &mleft, &nomap);
    if (oc != kGoOn) break;
    size_t mlen = sizeof mid - mleft;
    if (mlen == 0 && inleft == before) {  // no progress: nothing more can be read
      oc = kFailed;
      break;
    }
    oc = Encode(p, (const char*)mid, mlen, &op, &oleft, &nomap);
  }
  // Back to the initial shift state at the end of the output.
  if (oc == kGoOn && p->enc != kNoConv && iconv(p->enc, nullptr, nullptr, &op, &oleft) == (size_t)-1)
    oc = errno == E2BIG ? kFull : kFailed;
  pthread_mutex_unlock(&p->lock);
  free(copy);
  *outlen = (size_t)(op - (char*)out);
  if (oc == kFailed) return QK_RC_BADARG;
  if (oc == kFull) return QK_RC_TRUNC;
  return nomap ? QK_RC_NOMAP : 0;
}

}  // namespace

QKNLS_PIPELINE* PipelineCreate(QK_EXT_S*, QKNLScei src, QKNLScei targ, const QKNLS_Trans_Opts_S*, uint32_t) {
  const EncDef* s = nullptr;
  const EncDef* t = nullptr;
  if (src != 0 && !(s = FindEncoding(src))) return nullptr;
  if (targ != 0 && !(t = FindEncoding(targ))) return nullptr;
  Pipeline* p = (Pipeline*)calloc(1, sizeof(Pipeline));
  if (!p) return nullptr;
  p->dec = p->enc = kNoConv;
  pthread_mutex_init(&p->lock, nullptr);
  p->pub.gen.destroy = DestroyPipeline;
  p->pub.Transcode = Transcode;
  p->skip = s ? (size_t)s->minbytes : sizeof(QKChar);
  bool ok = true;
  if (s && (p->dec = iconv_open(QKNLS_CHARSET, s->iconvname)) == kNoConv) ok = false;
  if (ok && t && (p->enc = iconv_open(t->iconvname, QKNLS_CHARSET)) == kNoConv) ok = false;
  p->subst = kReplacement;
  if (ok && t && !Encodable(p->enc, kReplacement)) {
    p->subst = '?';
    ok = Encodable(p->enc, p->subst);
  }
  if (!ok) {
    DestroyPipeline(p);
    return nullptr;
  }
  return &p->pub;
}

}  // namespace qknls
