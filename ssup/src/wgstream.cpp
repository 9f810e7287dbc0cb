// The code generator's process block, its options, and opening a code
// stream; the code-generation lock and the ends of code generation.
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "vg.h"
#include "wgint.h"
#include "xm.h"
#include "yp.h"

namespace {

// Block sizes of a stream: small for streams opened with flags 0.
constexpr long kPoolLarge = 16000;
constexpr long kPoolSmall = 4000;
constexpr long kIcodesLarge = 410;
constexpr long kIcodesSmall = 150;
constexpr long kInitrLarge = 410;
constexpr long kInitrSmall = 50;
constexpr long kInitBlock = 1024;

// The longest option name accepted; with its terminator it fills the 32-byte buffer in wgsetopt.
constexpr size_t kMaxKey = 31;

// The holder is read by threads that do not own cglock, hence the atomic access. Relaxed order is
// enough for comparing with one's own root, as the mutex orders the data itself.
VGSEGHD* Holder(VGGCB* gcb) {
  return std::atomic_ref<VGSEGHD*>(gcb->cglock_root).load(std::memory_order_relaxed);
}

void SetHolder(VGGCB* gcb, VGSEGHD* root) {
  std::atomic_ref<VGSEGHD*>(gcb->cglock_root).store(root, std::memory_order_relaxed);
}

// The release store pairs with the acquire load in wgoption, so options can be changed while other
// threads read them without a lock.
void SetOption(VGGCB* gcb, int which, unsigned char v) {
  std::atomic_ref<unsigned char>(gcb->options[which]).store(v, std::memory_order_release);
}

// 1 set, 0 clear, -1 not a value.
int OptionValue(const char* v) {
  // A bare option name counts as switching it on.
  if (!v || !*v) return 1;
  if (!strcasecmp(v, "Y") || !strcasecmp(v, "YES") || !strcmp(v, "1")) return 1;
  if (!strcasecmp(v, "N") || !strcasecmp(v, "NO") || !strcmp(v, "0")) return 0;
  return -1;
}

// Releases cglock when root's operation holds it.
void ReleaseIfHeld(VGSEGHD* root) {
  // Comparing with the holder keeps an operation on one stream from unlocking cglock while another
  // stream has it.
  VGGCB* gcb = wggcb();
  if (gcb && root && Holder(gcb) == root) vvgcglock(gcb, root, 0);
}

}  // namespace

extern "C" {

// Builds the process block step by step and undoes the earlier steps when one fails, so the result
// is either complete or null.
VGGCB* wginit(void) {
  VGGCB* gcb = static_cast<VGGCB*>(calloc(1, sizeof(VGGCB)));
  if (!gcb) return nullptr;
  if (pthread_key_create(&gcb->streamKey, nullptr) != 0) {
    free(gcb);
    return nullptr;
  }
  gcb->keymade = 1;
  if (pthread_mutex_init(&gcb->cglock, nullptr) != 0) {
    pthread_key_delete(gcb->streamKey);
    free(gcb);
    return nullptr;
  }
  // sysconf can report failure with -1, in which case 4096 is used.
  long ps = sysconf(_SC_PAGESIZE);
  gcb->physpagesize = ps > 0 ? (int)ps : 4096;
  return gcb;
}

void wgterm(VGGCB* gcb) {
  if (!gcb) return;
  pthread_mutex_destroy(&gcb->cglock);
  if (gcb->keymade) pthread_key_delete(gcb->streamKey);
  free(gcb);
}

// Returns 0 for an unknown option number or when the process block does not exist, the same answer
// as for an option that is clear.
int wgoption(int which) {
  VGGCB* gcb = wggcb();
  if (!gcb || which < 0 || which >= WG_NOPTIONS) return 0;
  return std::atomic_ref<unsigned char>(gcb->options[which]).load(std::memory_order_acquire);
}

// Takes a name, optionally followed by ':' or '=' and a value. "DEBUG" sets, "debug=no" clears,
// and "DEBUG=2" gives WG_RC_BADARG. An unknown name is reported before its value is looked at, and
// nothing is stored until both are accepted.
int32_t wgsetopt(const char* opstr) {
  if (!opstr) return WG_RC_BADARG;
  const char* sep = strpbrk(opstr, ":=");
  size_t klen = sep ? (size_t)(sep - opstr) : strlen(opstr);
  if (klen > kMaxKey) return WG_RC_BADARG;
  char key[kMaxKey + 1];
  memcpy(key, opstr, klen);
  key[klen] = '\0';
  enum { kDebug, kDisasm, kNoMprotect } which;
  if (!strcasecmp(key, "DEBUG"))
    which = kDebug;
  else if (!strcasecmp(key, "DISASM"))
    which = kDisasm;
  else if (!strcasecmp(key, "NOMPROTECT"))
    which = kNoMprotect;
  else
    return WG_RC_NOTSUPP;
  int v = OptionValue(sep ? sep + 1 : nullptr);
  if (v < 0) return WG_RC_BADARG;
  VGGCB* gcb = wggcb();
  if (!gcb) return HS_RC_THRFAIL;
  switch (which) {
    // DEBUG drives two options at once, so clearing it also clears both.
    case kDebug:
      SetOption(gcb, WGO_BINDTRACE, (unsigned char)v);
      SetOption(gcb, WGO_DUMP, (unsigned char)v);
      break;
    case kDisasm:
      SetOption(gcb, WGO_LISTING, (unsigned char)v);
      break;
    case kNoMprotect:
      SetOption(gcb, WGO_NOMPROTECT, (unsigned char)v);
      break;
  }
  return 0;
}

int vvgdefexcept(int, double*, jmp_buf*, void**, long, void*) { return -1; }

// Builds a stream header with its own pool and links it into the process list. *codeparm is null
// on every failure past the argument check and is set only once the stream is complete.
int32_t wgopen(VGSEGHD** codeparm, uint64_t flags, WG_INFO*, pid_t) {
  if (!codeparm) return WG_RC_BADARG;
  *codeparm = nullptr;
  VGGCB* gcb = wggcb();
  if (!gcb) return WG_RC_NOMEM;
  long psize = flags ? kPoolLarge : kPoolSmall;
  // Blocks of a mark/release pool are not freed singly; dropping the pool releases them all. The
  // header lives in XM_SUPV_POOL instead, so the error paths must free it separately.
  XMPOOL* pool = xmpoolc(psize, psize, XM_MARKREL);
  if (!pool) return WG_RC_NOMEM;
  VGSEGHD* root = static_cast<VGSEGHD*>(xmalloc(XM_SUPV_POOL, sizeof(VGSEGHD), XM_ZERO));
  if (!root) {
    xmpoold(pool);
    return WG_RC_NOMEM;
  }
  root->flags = flags;
  root->code_tid = gettid();
  root->vgpool = pool;
  root->except_func = vvgdefexcept;
  root->numsegments = 3;
  root->stmtid_cnt = 2;  // the two sentinel rows of the statement table
  root->num_icodes = flags ? kIcodesLarge : kIcodesSmall;
  root->num_initrecs = flags ? kInitrLarge : kInitrSmall;
  root->size_initblock = kInitBlock;

  // First instruction block: a full record always fits while curpos is not
  // beyond endpos.  First init-record block.
  char* icodes = static_cast<char*>(xmalloc(pool, root->num_icodes * (long)sizeof(PINST), 0));
  char* initr = static_cast<char*>(xmalloc(pool, root->num_initrecs * (long)sizeof(WG_INIT), 0));
  if (!icodes || !initr) {
    xmpoold(pool);
    xmfree(XM_SUPV_POOL, root, sizeof(VGSEGHD));
    return WG_RC_NOMEM;
  }
  root->icodes.memblock = root->icodes.curpos = icodes;
  root->icodes.endpos = icodes + (root->num_icodes - 1) * (long)sizeof(PINST);
  root->initr.memblock = root->initr.curpos = initr;
  // Unlike icodes.endpos, this is the true end of the block and not the start of its last record.
  root->initr.endpos = initr + root->num_initrecs * (long)sizeof(WG_INIT);
  root->cur_icodes = &root->icodes;
  root->cur_initr = &root->initr;
  root->cur_initb = &root->initb;

  root->segments[0].length = 8;  // no object of segment 0 has offset 0
  for (int s = 0; s < 3; ++s) root->segments[s].type = WG_V_NUM;

  // cglock guards the list of streams, and the new header becomes its first entry.
  vvgcglock(gcb, root, 1);
  root->next = gcb->codeparms;
  gcb->codeparms = root;
  vvgcglock(gcb, root, 0);
  *codeparm = root;
  return 0;
}

// The buffer is kept by address, so its frame must still be active whenever an error may jump;
// passing null unregisters it.
int32_t wgfail(VGSEGHD* codeparm, jmp_buf* err_jbuf) {
  if (!codeparm) return WG_RC_BADARG;
  codeparm->err_jbuf = err_jbuf;
  return 0;
}

int32_t wgclose(VGSEGHD*) { return 0; }

void** wggudlp(VGSEGHD* codeparm) { return codeparm ? &codeparm->userloc : nullptr; }

// Root must be the same in the locking and the unlocking call. The holder is set after the lock is
// taken and cleared before it is given up, so it changes only under the mutex.
void vvgcglock(VGGCB* vggcb, VGSEGHD* root, int get_lock) {
  if (get_lock) {
    pthread_mutex_lock(&vggcb->cglock);
    SetHolder(vggcb, root);
    return;
  }
  if (Holder(vggcb) != root) hsprint("VGASSERT: Assertion failed: %s line %d\n", "vgutil", __LINE__);
  SetHolder(vggcb, nullptr);
  pthread_mutex_unlock(&vggcb->cglock);
}

// Gives cglock back before leaving, because longjmp skips the code that would have unlocked it and
// the next stream would wait forever.
void vvgnever(VGSEGHD* root, const char* why) {
  xpslog("vvgnever: %s", why ? why : "");
  ReleaseIfHeld(root);
  if (root && root->err_jbuf) longjmp(*root->err_jbuf, WG_RC_INTERNAL);
  hsabort(WG_RC_INTERNAL);
}

void vvgnomem(VGSEGHD* root) {
  ReleaseIfHeld(root);
  if (root && root->err_jbuf) longjmp(*root->err_jbuf, WG_RC_NOMEM);
  hsabort(WG_RC_NOMEM);
}

}  // extern "C"
