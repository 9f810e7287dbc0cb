// The built-in codecs: two run-length codecs, the block cipher in two
// variants and LZW, each a thin adapter over host support.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "dacodec.h"
#include "hscmp.h"
#include "hscrypt.h"

namespace {

// ------------------------------------------------------------ run-length
typedef int (*rlefn_t)(int, unsigned char*, const unsigned char*, int, int);

// Returns 0 when iobuf holds the compressed data, 1 when the data was not compressed, and -1 for
// bad arguments. keepbelow is the smallest result of fn that counts as success.
int RleConvert(rlefn_t fn, int keepbelow, void* rawbuf, int rawlen, void* iobuf, int* iolen) {
  if (!rawbuf || !iobuf || !iolen || rawlen < 0) return -1;
  // Output never gets more room than the input took: rawlen 4000 with *iolen 4096 gives a limit of
  // 4000.
  int limit = rawlen < *iolen ? rawlen : *iolen;
  int r = fn(0, (unsigned char*)iobuf, (const unsigned char*)rawbuf, limit, rawlen);
  // *iolen keeps its value here, so only a return of 0 makes it a data length.
  if (r < keepbelow) return 1;
  *iolen = r;
  return 0;
}

// On entry *rawlen is the room in rawbuf, on success the expanded length. The leading 1 passed to
// fn selects expansion, where RleConvert passes 0.
int RleUnconvert(rlefn_t fn, void* iobuf, int iolen, void* rawbuf, int* rawlen) {
  if (!rawbuf || !iobuf || !rawlen || iolen < 0 || *rawlen < 0) return -1;
  int r = fn(1, (unsigned char*)rawbuf, (const unsigned char*)iobuf, *rawlen, iolen);
  if (r < 0) return -1;
  *rawlen = r;
  return 0;
}

// Run-length coding keeps no state per table, hence the null handle. The I/O buffer need not
// exceed the raw one, because RleConvert caps its output at rawlen.
int RleOpen(int rawmaxbuf, int* iomaxbuf, void** xcthdl) {
  if (iomaxbuf) *iomaxbuf = rawmaxbuf;
  if (xcthdl) *xcthdl = nullptr;
  return 0;
}

// ------------------------------------------------------------ cipher
struct alghdl_t {
  char alg[8];
  // The setting that separates the two variants; dacryoh copies it into the parameter block of
  // each opened table.
  int32_t hsbenc_flags;
};

const alghdl_t ryxocryp = {{'R', 'Y', 'X', 'O', 'C', 'R', 'Y', 'P'}, 0};
const alghdl_t ryxocryp6 = {{'_', 'R', 'Y', 'X', 'O', 'C', 'R', '6'}, HS_BENC_V6};

// State of one open table, created by dacryoh and released by dacrych.
struct TABHDL {
  // Receives the deciphered bag during an open and is cleared before the open returns.
  unsigned char tmpkey[16];
  // A template with key, creation time and flags. CryBlock copies it and adds the values of the
  // single block.
  HS_BENC pblk;
  int32_t iomaxbuf;
};
typedef TABHDL* tabhdl_t;

// Makes a key of exactly DA_XCKEYLEN bytes: blanks after a short key, a cut for a long one, all
// blanks for a null or empty one.
void PadKey(int keylen, const char* keybuf, unsigned char* out) {
  memset(out, ' ', DA_XCKEYLEN);
  if (keylen > DA_XCKEYLEN) keylen = DA_XCKEYLEN;
  if (keylen > 0 && keybuf) memcpy(out, keybuf, (size_t)keylen);
}

int CryInit(const alghdl_t* alg, unsigned* flags, void** xchdl) {
  if (flags) *flags = DA_XC_ENCRYPT | DA_XC_RECORD | DA_XC_FIXED;
  // The handle is a constant object, so nothing may write through it. It also needs no release,
  // which is why dacrytm is empty.
  if (xchdl) *xchdl = const_cast<alghdl_t*>(alg);
  return 0;
}

int CryBlock(void* xcthdl, int blockno, void* from, int len, void* to, hs_bencmode_t mode) {
  if (!xcthdl || !from || !to || len < 0) return -1;
  // Working on a copy leaves the table handle unchanged, so concurrent calls for one table do not
  // disturb each other's parameters.
  HS_BENC p = ((tabhdl_t)xcthdl)->pblk;
  p.from = (const unsigned char*)from;
  p.to = (unsigned char*)to;
  p.textlen = len;
  p.mode = mode;
  // Block 0 becomes page 1, leaving page 0 to the bag, whose pageno stays as calloc set it. The
  // unsigned addition avoids signed overflow at the largest block number.
  p.pageno = (int32_t)((uint32_t)blockno + 1u);
  return hsbenc(&p);
}

// ------------------------------------------------------------ LZW
struct LzwTab {
  // Serialises convert and unconvert on one open table, since both set up and run the same cblk.
  pthread_mutex_t lock;
  int32_t rawmaxbuf;
  // Kept from XZC_INIT in the open hook to XZC_TERM in the close hook, because hsclzw is handed
  // the same block each time.
  HS_CBLK cblk;
};

// The hsclzw return code that dalzwcv reports as 1, not as an error.
constexpr int32_t kLzwNoGain = 0x405;

}  // namespace

extern "C" {

// Also serves the other run-length codec and LZW, which likewise report compression only and need
// no codec handle.
int darl2in(unsigned* flags, void** xchdl) {
  if (flags) *flags = DA_XC_COMPRESS;
  if (xchdl) *xchdl = nullptr;
  return 0;
}
void darl2tm(void*) {}
int darl2oh(void*, char*, char*, int, double, int, char*, int*, void*, int rawmaxbuf,
            int* iomaxbuf, void** xcthdl) {
  return RleOpen(rawmaxbuf, iomaxbuf, xcthdl);
}
void darl2ch(void*, int*, void*) {}
int darl2cv(void*, int, void* rawbuf, int rawlen, void* iobuf, int* iolen) {
  // With 1 as the threshold, a result of 0 from hsrcmp2 counts as not compressed.
  return RleConvert(hsrcmp2, 1, rawbuf, rawlen, iobuf, iolen);
}
int darl2uc(void*, int, void* iobuf, int iolen, void* rawbuf, int* rawlen) {
  return RleUnconvert(hsrcmp2, iobuf, iolen, rawbuf, rawlen);
}

int darllin(unsigned* flags, void** xchdl) { return darl2in(flags, xchdl); }
void darlltm(void*) {}
int darlloh(void*, char*, char*, int, double, int, char*, int*, void*, int rawmaxbuf,
            int* iomaxbuf, void** xcthdl) {
  return RleOpen(rawmaxbuf, iomaxbuf, xcthdl);
}
void darllch(void*, int*, void*) {}
int darllcv(void*, int, void* rawbuf, int rawlen, void* iobuf, int* iolen) {
  // With 0 as the threshold, only a negative result from hsrcmp1 counts as not compressed.
  return RleConvert(hsrcmp1, 0, rawbuf, rawlen, iobuf, iolen);
}
int darlluc(void*, int, void* iobuf, int iolen, void* rawbuf, int* rawlen) {
  return RleUnconvert(hsrcmp1, iobuf, iolen, rawbuf, rawlen);
}

int dacryin(unsigned* flags, void** xchdl) { return CryInit(&ryxocryp, flags, xchdl); }
int dacry6in(unsigned* flags, void** xchdl) { return CryInit(&ryxocryp6, flags, xchdl); }
void dacrytm(void*) {}

// The bag holds the padded key enciphered under itself.  An open checks
// the key against it, also when the key is the one kept with the table: a
// kept key that no longer deciphers the bag (the server key changed) is
// refused as a wrong key rather than used to read garbage.
int dacryoh(void* xchdl, char*, char*, int mode, double cretime, int keylen, char* keybuf,
            int* baglen, void* bagbuf, int rawmaxbuf, int* iomaxbuf, void** xcthdl) {
  if (!xchdl || !baglen || !bagbuf || !iomaxbuf || !xcthdl) return -1;
  const alghdl_t* alg = (const alghdl_t*)xchdl;
  tabhdl_t h = (tabhdl_t)calloc(1, sizeof(TABHDL));
  if (!h) return -1;
  h->pblk.datetime = cretime;
  PadKey(keylen, keybuf, h->pblk.keybuf);
  h->pblk.flags = alg->hsbenc_flags;
  h->iomaxbuf = rawmaxbuf;
  // The bag is processed through a copy, so its buffers, mode and length do not end up in the
  // table's template.
  HS_BENC p = h->pblk;
  p.textlen = DA_XCKEYLEN;
  int rc = 0;
  // Creating a table writes the bag, so bagbuf needs room for DA_XCKEYLEN bytes; *baglen is set
  // only if the cipher succeeds. Any other open deciphers the bag and compares. There -2 means the
  // key was refused, while -1 means the cipher call itself failed.
  if (mode & DA_XCM_CREATE) {
    p.from = h->pblk.keybuf;
    p.to = (unsigned char*)bagbuf;
    p.mode = HS_ENC;
    if (hsbenc(&p) != 0)
      rc = -1;
    else
      *baglen = DA_XCKEYLEN;
  } else {
    static const unsigned char zero[DA_XCKEYLEN] = {};
    if (memcmp(h->pblk.keybuf, zero, DA_XCKEYLEN) == 0) {
      rc = -2;
    } else {
      p.from = (const unsigned char*)bagbuf;
      p.to = h->tmpkey;
      p.mode = HS_DEC;
      if (hsbenc(&p) != 0)
        rc = -1;
      else if (memcmp(h->tmpkey, h->pblk.keybuf, DA_XCKEYLEN) != 0)
        rc = -2;
      else if (mode & DA_XCM_KEPTKEY)
        memcpy(h->pblk.keybuf, h->tmpkey, DA_XCKEYLEN);
    }
  }
  memset(h->tmpkey, 0, sizeof h->tmpkey);
  // The caller gets no handle from a failed open, so the block has to be released here and no
  // close hook call is due.
  if (rc != 0) {
    memset(h, 0, sizeof *h);
    free(h);
    return rc;
  }
  *xcthdl = h;
  *iomaxbuf = rawmaxbuf;
  return 0;
}

// The whole block is cleared before release because pblk holds the table key.
void dacrych(void* xcthdl, int*, void*) {
  if (!xcthdl) return;
  memset(xcthdl, 0, sizeof(TABHDL));
  free(xcthdl);
}

// The cipher keeps the length, so iobuf needs at least rawlen bytes: rawlen 100 with *iolen 80
// returns -1 before anything is written.
int dacrycv(void* xcthdl, int blockno, void* rawbuf, int rawlen, void* iobuf, int* iolen) {
  if (!iolen || rawlen > *iolen) return -1;
  int rc = CryBlock(xcthdl, blockno, rawbuf, rawlen, iobuf, HS_ENC);
  if (rc != 0) return rc;
  *iolen = rawlen;
  return 0;
}

// Mirror of dacrycv. The caller passes the blockno used for enciphering, as the page number is
// derived from it.
int dacryuc(void* xcthdl, int blockno, void* iobuf, int iolen, void* rawbuf, int* rawlen) {
  if (!rawlen || iolen > *rawlen) return -1;
  int rc = CryBlock(xcthdl, blockno, iobuf, iolen, rawbuf, HS_DEC);
  if (rc != 0) return rc;
  *rawlen = iolen;
  return 0;
}

int dalzwin(unsigned* flags, void** xchdl) { return darl2in(flags, xchdl); }
void dalzwtm(void*) {}

// Gives each open table its own compressor block and lock. XZC_INIT must succeed before any
// compress or expand call uses the block.
int dalzwoh(void*, char*, char*, int, double, int, char*, int*, void*, int rawmaxbuf,
            int* iomaxbuf, void** xcthdl) {
  if (!iomaxbuf || !xcthdl) return -1;
  LzwTab* h = (LzwTab*)calloc(1, sizeof(LzwTab));
  if (!h) return -1;
  pthread_mutex_init(&h->lock, nullptr);
  h->cblk.mode = XZC_INIT;
  if (hsclzw(&h->cblk) != 0) {
    pthread_mutex_destroy(&h->lock);
    free(h);
    return -1;
  }
  h->rawmaxbuf = rawmaxbuf;
  *xcthdl = h;
  *iomaxbuf = rawmaxbuf;
  return 0;
}

// Returns 0, 1 or -1 with the same meaning as RleConvert. For rawlen 100 an *iolen of 99 is
// enough.
int dalzwcv(void* xcthdl, int, void* rawbuf, int rawlen, void* iobuf, int* iolen) {
  LzwTab* h = (LzwTab*)xcthdl;
  // The compressor writes at most rawlen - 1 bytes.
  if (!h || !rawbuf || !iobuf || !iolen || rawlen < 0 || *iolen < rawlen - 1) return -1;
  pthread_mutex_lock(&h->lock);
  h->cblk.mode = XZC_COMPRESS;
  h->cblk.from = (const unsigned char*)rawbuf;
  h->cblk.to = (unsigned char*)iobuf;
  h->cblk.textlen = rawlen;
  h->cblk.cyphlen = 0;
  int32_t rc = hsclzw(&h->cblk);
  // Read before unlocking, because another thread may overwrite cblk as soon as the lock is free.
  int32_t out = h->cblk.cyphlen;
  pthread_mutex_unlock(&h->lock);
  if (rc == 0) {
    *iolen = out;
    return 0;
  }
  return rc == kLzwNoGain ? 1 : -1;
}

int dalzwuc(void* xcthdl, int, void* iobuf, int iolen, void* rawbuf, int* rawlen) {
  LzwTab* h = (LzwTab*)xcthdl;
  if (!h || !rawbuf || !iobuf || !rawlen || iolen < 0 || *rawlen < 0) return -1;
  pthread_mutex_lock(&h->lock);
  h->cblk.mode = XZC_EXPAND;
  h->cblk.from = (const unsigned char*)iobuf;
  h->cblk.to = (unsigned char*)rawbuf;
  // The lengths swap roles against dalzwcv: cyphlen is now the input size, and textlen carries the
  // room in rawbuf in and the expanded length out.
  h->cblk.cyphlen = iolen;
  h->cblk.textlen = *rawlen;
  int32_t rc = hsclzw(&h->cblk);
  int32_t out = h->cblk.textlen;
  pthread_mutex_unlock(&h->lock);
  if (rc != 0) return -1;
  *rawlen = out;
  return 0;
}

// Takes no lock, so the caller must make sure that no convert or unconvert is still running on
// this table.
void dalzwch(void* xcthdl, int*, void*) {
  LzwTab* h = (LzwTab*)xcthdl;
  if (!h) return;
  // XZC_TERM has to come before free, while cblk still holds what hsclzw needs to release its work
  // area.
  if (h->cblk.info) {
    h->cblk.mode = XZC_TERM;
    hsclzw(&h->cblk);
  }
  pthread_mutex_destroy(&h->lock);
  free(h);
}

}  // extern "C"
