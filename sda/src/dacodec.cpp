// The codec registry: built-in codecs, name resolution, plug-in loading,
// references, and the enciphering of kept table keys.
#include <dlfcn.h>
#include <pthread.h>

#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dacodec.h"
#include "dagcb.h"
#include "darcmeta.h"
#include "hscrypt.h"

namespace {

// One row of the built-in table: a registry name paired with its six entry points, which daxcini
// copies into a DA_XCB.
struct Builtin {
  const char* name;
  // The initialisers fill this by position: init, term, open hook, close hook, convert, unconvert.
  // LoadPlugin sets the same six members for a plug-in.
  DA_XCBMT mt;
};

// The two RYXOCR rows differ in the init function alone. That function hands out the variant
// description, and the shared cipher functions read it through the handle.
const Builtin kBuiltins[] = {
    {"RYXORLC2", {darl2in, darl2tm, darl2oh, darl2ch, darl2cv, darl2uc}},
    {"RYXORLLC", {darllin, darlltm, darlloh, darllch, darllcv, darlluc}},
    {"RYXOCRYP", {dacryin, dacrytm, dacryoh, dacrych, dacrycv, dacryuc}},
    {".RYXOCR6", {dacry6in, dacrytm, dacryoh, dacrych, dacrycv, dacryuc}},
    {"RYXOLZWC", {dalzwin, dalzwtm, dalzwoh, dalzwch, dalzwcv, dalzwuc}},
};

// The registry: the list xcbs of the store's block, under this mutex.
pthread_mutex_t gXcLock = PTHREAD_MUTEX_INITIALIZER;

// The cast holds only while list is the first member of DA_XCB, which the assertion below enforces
// at compile time.
DA_XCB* XcbOf(DA_LIST* l) { return reinterpret_cast<DA_XCB*>(l); }
static_assert(offsetof(DA_XCB, list) == 0);

// Longest RYXO_LIBRARY_PATH value: the file name buffer (1024 bytes) keeps
// room for "/", 8 characters, ".so" and the NUL.
constexpr size_t kMaxLibPath = 1011;

// The list is circular with xcbs as its head, so the walk ends on returning to the head. The
// caller holds gXcLock. The comparison is exact, case included, over DA_XCNAMELEN bytes.
DA_XCB* Find(DA_GCB* g, const char* name) {
  for (DA_LIST* l = g->xcbs.next; l != &g->xcbs; l = l->next)
    if (memcmp(XcbOf(l)->name, name, DA_XCNAMELEN) == 0) return XcbOf(l);
  return nullptr;
}

// The plug-in file stem of a codec name: letters, digits and "$#@_." up
// to the first blank, in lower case, without "..", and only blanks after
// it.  0 when the name cannot name a plug-in.
int32_t PluginStem(const char* name, char* stem) {
  int32_t n = 0;
  while (n < DA_XCNAMELEN && name[n] != ' ') {
    unsigned char c = (unsigned char)name[n];
    if (!isalnum(c) && !strchr("$#@_.", c)) return 0;
    stem[n] = (char)tolower(c);
    n++;
  }
  // A blank may only be padding: "ABC" followed by blanks gives "abc" and 3, while "A B" followed
  // by blanks gives 0.
  for (int32_t i = n; i < DA_XCNAMELEN; i++)
    if (name[i] != ' ') return 0;
  stem[n] = '\0';
  if (n == 0 || strstr(stem, "..")) return 0;
  return n;
}

// Loads the plug-in of x and fills its entry points.
bool LoadPlugin(DA_XCB* x) {
  char stem[DA_XCNAMELEN + 1];
  if (!PluginStem(x->name, stem)) {
    // The name comes from a client or a file: printed without its controls.
    char shown[DA_XCNAMELEN + 1];
    for (int i = 0; i <= DA_XCNAMELEN; i++)
      shown[i] = i == DA_XCNAMELEN ? '\0' : isprint((unsigned char)x->name[i]) ? x->name[i] : '?';
    hsprint("daxcmgr: Error loading %s: Reason=%s\n", shown, "not a valid codec name");
    return false;
  }
  const char* dir = getenv("RYXO_LIBRARY_PATH");
  if (!dir || !*dir) {
    hsprint("daxcmgr: Error loading %s.so: Reason=%s\n", stem, "RYXO_LIBRARY_PATH is not set");
    return false;
  }
  size_t dlen = strlen(dir);
  // Checked before the file name is built, so snprintf below cannot cut the name short.
  if (dlen > kMaxLibPath) {
    hsprint("daxcmgr: Error loading %s.so: Reason=%s\n", stem, "RYXO_LIBRARY_PATH is too long");
    return false;
  }
  char file[1024];
  snprintf(file, sizeof file, "%s%s%s.so", dir, dir[dlen - 1] == '/' ? "" : "/", stem);
  // Only a file whose real path lies inside the real directory is loaded.
  char rdir[PATH_MAX], rfile[PATH_MAX];
  // Both paths are resolved because a symbolic link or a relative part could make the plain text
  // comparison misleading. A file that does not exist fails here too, with the reason in errno.
  if (!realpath(dir, rdir) || !realpath(file, rfile)) {
    hsprint("daxcmgr: Error loading %s: Reason=%s\n", file, strerror(errno));
    return false;
  }
  size_t rdl = strlen(rdir);
  // The character after the prefix must be a slash. With directory /opt/x, the file /opt/xy/a.so
  // shares the six characters but has y next and is refused. Length 1 is the root directory, whose
  // slash is already part of the prefix.
  bool inside = strncmp(rfile, rdir, rdl) == 0 && (rdl == 1 || rfile[rdl] == '/');
  if (!inside) {
    hsprint("daxcmgr: Error loading %s: Reason=%s\n", file, "outside RYXO_LIBRARY_PATH");
    return false;
  }
  void* h = dlopen(rfile, RTLD_LAZY);
  if (!h) {
    const char* why = dlerror();
    hsprint("daxcmgr: Error loading %s: Reason=%s\n", file, why ? why : "Unknown dlopen failure");
    return false;
  }
  static const char* const kSuffix[6] = {"_init",        "_term",     "_open_hook",
                                         "_close_hook", "_convert", "_unconvert"};
  // The addresses are gathered here first, so x is filled only once all six symbols are found. For
  // stem "abc" the first symbol is "abc_init".
  void* fn[6];
  for (int i = 0; i < 6; i++) {
    char sym[DA_XCNAMELEN + 16];
    snprintf(sym, sizeof sym, "%s%s", stem, kSuffix[i]);
    fn[i] = dlsym(h, sym);
    if (!fn[i]) {
      if (i == 0)
        hsprint("daxcmdr: Error getting %s function from %s\n", sym, file);
      else
        hsprint("daxcmgr: Error getting %s function from %s\n", sym, file);
      dlclose(h);
      return false;
    }
  }
  x->mt.init = (xc_init)fn[0];
  x->mt.term = (xc_term)fn[1];
  x->mt.open_hook = (xc_open_hook)fn[2];
  x->mt.close_hook = (xc_close_hook)fn[3];
  x->mt.convert = (xc_convert)fn[4];
  x->mt.unconvert = (xc_unconvert)fn[5];
  // The library stays open, since the entry points stored above point into its code.
  x->dlhdl = h;
  hsprint("daxcmgr: Loaded codec %s from %s\n", x->name, rfile);
  return true;
}

// The server key for kept table keys: a setting with a built-in default.
pthread_mutex_t gKeyLock = PTHREAD_MUTEX_INITIALIZER;
constexpr std::array<unsigned char, DA_XCKEYLEN> kDefaultKey = {0x5a, 0x3c, 0x91, 0x6e, 0xd7, 0x28,
                                                                0x4b, 0xe3, 0x17, 0xa9, 0x62, 0xc5};
std::array<unsigned char, DA_XCKEYLEN> gKey = kDefaultKey;

// Page number of the kept key: data blocks are pages 1 and up.
constexpr int32_t kKeptKeyPage = -1;

// The table's creation time as the cipher's tweak, or 0 when the cipher
// could not take it.
double Tweak(double credate) {
  uint64_t bits = std::bit_cast<uint64_t>(credate);
  if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) return 0;
  if (credate > 9007199254740992.0 || credate < -9007199254740992.0) return 0;
  return credate;
}

// Handles both directions for daxckeep and daxcunkeep. It reads and writes DA_XCKEYLEN bytes, so
// both buffers need that room.
hs_int32_t KeepCipher(const unsigned char* from, unsigned char* to, double credate,
                      hs_bencmode_t mode) {
  HS_BENC p;
  memset(&p, 0, sizeof p);
  p.datetime = Tweak(credate);
  p.pageno = kKeptKeyPage;
  p.textlen = DA_XCKEYLEN;
  p.from = from;
  p.to = to;
  p.mode = mode;
  // The lock covers just the copy. The cipher then works on a consistent key even if daxcsetkey
  // replaces gKey meanwhile.
  pthread_mutex_lock(&gKeyLock);
  memcpy(p.keybuf, gKey.data(), DA_XCKEYLEN);
  pthread_mutex_unlock(&gKeyLock);
  hs_int32_t rc = hsbenc(&p);
  memset(p.keybuf, 0, sizeof p.keybuf);
  return rc;
}

}  // namespace

extern "C" {

// May be called again: names already registered are skipped. After DA_RC_NOMEM the codecs added so
// far stay, and a repeated call adds the rest.
hs_int32_t daxcini(void) {
  pthread_mutex_lock(&gXcLock);
  DA_GCB* g = dagcb;
  hs_int32_t rc = g ? 0 : DA_RC_INVALID;
  for (const Builtin& b : kBuiltins) {
    // Also keeps Find from being called with a null g.
    if (rc != 0) break;
    if (Find(g, b.name)) continue;
    DA_XCB* x = (DA_XCB*)calloc(1, sizeof(DA_XCB));
    if (!x) {
      rc = DA_RC_NOMEM;
      break;
    }
    memcpy(x->name, b.name, DA_XCNAMELEN);
    // calloc left refCount at 0, so no init has run yet. The first daldxcb for this name runs it.
    x->mt = b.mt;
    hslinstail(&g->xcbs, &x->list);
  }
  pthread_mutex_unlock(&gXcLock);
  return rc;
}

// Empties the registry from the front. Pointers handed out by daldxcb are no longer valid
// afterwards.
hs_int32_t daxcterm(void) {
  pthread_mutex_lock(&gXcLock);
  DA_GCB* g = dagcb;
  while (g && !hslempty(&g->xcbs)) {
    DA_XCB* x = XcbOf(g->xcbs.next);
    // A codec with refCount 0 was either never initialised or already terminated by dafrxcb, so
    // term is skipped for it.
    if (x->refCount > 0 && x->mt.term) x->mt.term(x->xchdl);
    hslunlink(&x->list);
    free(x);
  }
  pthread_mutex_unlock(&gXcLock);
  return 0;
}

// Resolves "DEFAULT " to the configured codec name and folds the result to upper case, as the
// built-in names are spelled. With flags 0x3 the compression default wins. Without either bit,
// "DEFAULT " is passed through. The result has DA_XCNAMELEN characters and no NUL. The local copy
// lets xcname and resname be the same buffer.
void daxcname(uint32_t flags, const char* xcname, char* resname) {
  char name[DA_XCNAMELEN];
  memcpy(name, xcname, DA_XCNAMELEN);
  if (memcmp(xcname, "DEFAULT ", DA_XCNAMELEN) == 0 && (flags & 0x3)) {
    DA_GCB* g = dagcb;
    if (flags & 0x1)
      memcpy(name, g ? g->defcompress : DA_DEFCOMPRESS, DA_XCNAMELEN);
    else
      memcpy(name, g ? g->defencrypt : DA_DEFENCRYPT, DA_XCNAMELEN);
  }
  for (int i = 0; i < DA_XCNAMELEN; i++) resname[i] = (char)toupper((unsigned char)name[i]);
}

// Finds or loads a codec and counts one reference, to be given back with dafrxcb. The mutex is
// held through loading and init, so threads asking for the same name load it once, and a codec's
// init must not call back into the registry.
hs_int32_t daldxcb(const char* algname, da_xcb_t** rxcb) {
  if (!algname || !rxcb) return DA_RC_INVALID;
  *rxcb = nullptr;
  pthread_mutex_lock(&gXcLock);
  DA_GCB* g = dagcb;
  if (!g) {
    pthread_mutex_unlock(&gXcLock);
    return DA_RC_INVALID;
  }
  hs_int32_t rc = 0;
  DA_XCB* x = Find(g, algname);
  if (!x) {
    x = (DA_XCB*)calloc(1, sizeof(DA_XCB));
    if (!x) {
      pthread_mutex_unlock(&gXcLock);
      return DA_RC_NOMEM;
    }
    memcpy(x->name, algname, DA_XCNAMELEN);
    hslinstail(&g->xcbs, &x->list);
    if (!LoadPlugin(x)) rc = DA_RC_XCLOAD;
  }
  // Init runs each time the count leaves 0. Load, load, free, free, load makes two init calls with
  // one term between them.
  if (rc == 0 && x->refCount == 0) {
    x->xchdl = nullptr;
    if (x->mt.init(&x->xcflags, &x->xchdl) != 0) {
      hsprint("daxcmgr: xc_init failed for %s\n", x->name);
      rc = DA_RC_XCLOAD;
    }
  }
  // Failure can occur only while refCount is 0, so no counted reference points to the block freed
  // here.
  if (rc != 0) {
    hslunlink(&x->list);
    free(x);
  } else {
    x->refCount++;
    *rxcb = x;
  }
  pthread_mutex_unlock(&gXcLock);
  return rc;
}

// Gives back one reference from daldxcb. At 0 the codec is terminated, but its entry and entry
// points stay registered, so a later daldxcb needs init but no reload. A null xcb is accepted and
// ignored.
hs_int32_t dafrxcb(da_xcb_t* xcb) {
  if (!xcb) return 0;
  pthread_mutex_lock(&gXcLock);
  if (--xcb->refCount <= 0) {
    xcb->refCount = 0;
    if (xcb->mt.term) xcb->mt.term(xcb->xchdl);
    xcb->xchdl = nullptr;
  }
  pthread_mutex_unlock(&gXcLock);
  return 0;
}

// Sets the server key used by KeepCipher. A null key or a length of 0 or less restores the
// default; a short key is padded with blanks and a long one cut at DA_XCKEYLEN. Table keys kept
// under the previous server key need that key to be recovered.
hs_int32_t daxcsetkey(const unsigned char* key, int32_t len) {
  unsigned char k[DA_XCKEYLEN];
  if (!key || len <= 0) {
    memcpy(k, kDefaultKey.data(), sizeof k);
  } else {
    memset(k, ' ', sizeof k);
    memcpy(k, key, (size_t)(len < DA_XCKEYLEN ? len : DA_XCKEYLEN));
    static const unsigned char zero[DA_XCKEYLEN] = {};
    if (memcmp(k, zero, sizeof k) == 0) return DA_RC_INVALID;
  }
  // The new key is complete and checked by now, so a refused one leaves gKey as it was.
  pthread_mutex_lock(&gKeyLock);
  memcpy(gKey.data(), k, sizeof k);
  pthread_mutex_unlock(&gKeyLock);
  memset(k, 0, sizeof k);
  return 0;
}

// Pads the key with the same blank rule as PadKey in the cipher codec, so the recovered key equals
// the one used at open. A null or empty key is enciphered as all blanks.
hs_int32_t daxckeep(const char* key, int32_t keylen, double credate, unsigned char* zulpw) {
  unsigned char padded[DA_XCKEYLEN];
  memset(padded, ' ', sizeof padded);
  if (key && keylen > 0)
    memcpy(padded, key, (size_t)(keylen < DA_XCKEYLEN ? keylen : DA_XCKEYLEN));
  hs_int32_t rc = KeepCipher(padded, zulpw, credate, HS_ENC);
  memset(padded, 0, sizeof padded);
  return rc;
}

// Reverses daxckeep, given the same credate and server key. It writes DA_XCKEYLEN bytes including
// the blank padding, with no NUL after them.
hs_int32_t daxcunkeep(const unsigned char* zulpw, double credate, char* key) {
  return KeepCipher(zulpw, (unsigned char*)key, credate, HS_DEC);
}

}  // extern "C"
