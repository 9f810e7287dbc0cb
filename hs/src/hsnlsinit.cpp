// The NLS block and national language environments: loading the NLS
// library, the shared reference-counted environments per encoding and
// locale, the four kinds and their initializers, and the questions put to
// the library (encoding known, locale known, transcoding needed).
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>

#include "hsnls.h"
#include "vv.h"
#include "zstr.h"
#include "op.h"

namespace {

const char* const kStem = "hsnlsinit";

// An empty list is a head linked to itself in both directions, so appending and unlinking need no
// null checks.
void ListInit(hs_list_t* head) { head->next = head->prev = head; }

void ListAppend(hs_list_t* head, hs_list_t* item) {
  // The new item goes in just before the head, which is the tail. The old tail is reached through
  // head->prev, so that pointer may change only in the last step.
  item->next = head;
  item->prev = head->prev;
  head->prev->next = item;
  head->prev = item;
}

void ListUnlink(hs_list_t* item) {
  item->prev->next = item->next;
  item->next->prev = item->prev;
  // Linking the item to itself makes a second unlink harmless: it would only rewrite the item's
  // own pointers.
  item->next = item->prev = item;
}

// Steps back from the embedded link to the record that holds it. The list head is no part of an
// environment, so callers compare against it before they convert.
hs_nlsenvp_t* EnvOfLink(hs_list_t* link) { return (hs_nlsenvp_t*)((char*)link - offsetof(HS_NLSENVP, list)); }

// The kind is read from the upcase slot, which SetMethods fills. A record whose initializer has
// not got that far still has null there and does not count as single-byte.
bool IsSbcs(const hs_nlsenvp_t* p) { return p->pub.nls_upcase == u_sbcs_upcase; }

// Frees the tables a single-byte environment read from locale files.
void FreeFileTables(HS_NLSENVSBCS* s) {
  const hs_nlsttab_t** tabs[3] = {&s->toupper, &s->tolower, &s->sortseq};
  for (const hs_nlsttab_t** t : tabs) {
    // Built-in tables are shared and stay. Each pointer is cleared either way, so a second pass
    // over the same environment frees nothing twice.
    if (*t && !hsnlsbuiltintab(*t)) free((void*)*t);
    *t = nullptr;
  }
}

// Frees an environment record that is no longer linked.
void FreeEnv(hs_nlsenvp_t* p) {
  QKNLS_SM_S* sm = p->pub.nlssm;
  if (sm) sm->gen.destroy(sm);
  // This must come before the free, since the table pointers lie inside the record.
  if (IsSbcs(p)) FreeFileTables((HS_NLSENVSBCS*)p);
  pthread_mutex_destroy(&p->lock);
  free(p);
}

// An environment whose initializer failed is never handed out: it leaves
// the list at once.  Runs under the NLS lock.
void DiscardEnv(hs_nlsenvp_t* p) {
  ListUnlink(&p->list);
  FreeEnv(p);
}

// The one place that asks the library about an encoding. A null block or a library that was not
// loaded gives the same code as an unknown encoding, so hsnlsvercei can pass on hsnlsgcb()
// unchecked. The attributes are zeroed first and hold no leftovers after a failure.
hs_int32_t Describe(HS_NLSGCB* gcb, hs_nlscei_t encoding, QKNLS_ENCODING_ATTRIB* attr) {
  memset(attr, 0, sizeof *attr);
  if (!gcb || !gcb->nlsh || gcb->nlsh->describeEncoding(gcb->nlsh, encoding, attr) != 0) {
    HS_NLSASSERT(kStem);
    return HS_RC_NLSENC;
  }
  return 0;
}

// The string methods of a kind, as they go into the slots.
struct MethodSet {
  hs_nlscasecmp_t casecmp;
  hs_nlsupcase_t upcase;
  hs_nlslowcase_t lowcase;
  hs_nlsstrcoll_t strcoll;
  hs_nlsstreq_t streq;
  hs_nlsfillstr_t fillstr;
  hs_nlsstrcom_t strcom;
  hs_nlsblankfill_t blankfill;
  hs_nlsmissing_t missing;
};

const MethodSet k8bitMethods = {u_8bit_casecmp, u_8bit_upcase,  u_8bit_lowcase,   u_8bit_strcoll, u_8bit_streq,
                                u_8bit_fillstr, u_8bit_strcom,  u_8bit_blankfill, u_8bit_missing};
const MethodSet kSbcsMethods = {u_sbcs_casecmp, u_sbcs_upcase,  u_sbcs_lowcase,   u_sbcs_strcoll, u_sbcs_streq,
                                u_sbcs_fillstr, u_sbcs_strcom,  u_sbcs_blankfill, u_sbcs_missing};
const MethodSet kUtf8Methods = {u_utf8_casecmp, u_utf8_upcase,  u_utf8_lowcase,   u_utf8_strcoll, u_utf8_streq,
                                u_utf8_fill,    u_utf8_strcom,  u_utf8_blankfill, u_utf8_missing};

// Fills just the string methods; the release and getsm slots keep what hsnlsnewenv put there.
void SetMethods(HS_NLSENV* e, const MethodSet& m) {
  e->nls_casecmp = m.casecmp;
  e->nls_upcase = m.upcase;
  e->nls_lowcase = m.lowcase;
  e->nls_strcoll = m.strcoll;
  e->nls_streq = m.streq;
  e->nls_fillstr = m.fillstr;
  e->nls_strcom = m.strcom;
  e->nls_blankfill = m.blankfill;
  e->nls_missing = m.missing;
}

// A copy of the locale name longer than the record holds is refused.
bool LocaleLengthOk(const char* locale, int locale_l) {
  // A null name passes only with length 0: (null, 0) is accepted, (null, 5) is refused.
  return locale_l >= 0 && locale_l <= HS_NLS_LOCALE_MAX && (locale_l == 0 || locale);
}

}  // namespace

extern "C" {

// The order is fixed: hsnlslkup picks entries by index, 0 for ASCII, 1 for other single-byte
// encodings, 2 for UTF-8 and 3 for the rest.
const HS_NLSENVI NLSENVITAB[NUMNLSENVITAB] = {
    {hsnlsi_u_ascii},
    {hsnlsi_u_sbcs},
    {hsnlsi_u_utf8},
    {hsnlsi_u_mbcs},
};

HS_NLSGCB* hsnlsgcb(void) { return HSGCB ? (HS_NLSGCB*)HSGCB->nlsgcb : nullptr; }

hs_int32_t hsnlsinit(void) {
  if (!HSGCB) {
    HS_NLSASSERT(kStem);
    return HS_RC_NLSINIT;
  }
  if (HSGCB->nlsgcb) return 0;
  HS_NLSGCB* gcb = (HS_NLSGCB*)calloc(1, sizeof(HS_NLSGCB));
  if (!gcb) return HS_RC_NOMEM;
  pthread_mutex_init(&gcb->lock, nullptr);
  ListInit(&gcb->nlsenvs);
  // The block is hung up before anything is loaded, because hsnlsterm finds it through HSGCB when
  // a later step fails.
  HSGCB->nlsgcb = gcb;

  hs_int32_t rc = 0;
  const char* libname = hsdebugbuild ? "ryxonlslibd" : "ryxonlslib";
  gcb->dlhdl = dlopen(libname, RTLD_NOW);
  if (!gcb->dlhdl) {
    const char* why = dlerror();
    hsprint("hsnlsinit: Error loading %s: Reason=%s\n", libname, why ? why : "Unknown dlopen failure");
    rc = HS_RC_NLSLOAD;
  }
  hs_nlsinitfp_t entry = nullptr;
  if (rc == 0) {
    // Clears any older error, so that the reason fetched after a failed dlsym belongs to that
    // call.
    dlerror();
    entry = (hs_nlsinitfp_t)dlsym(gcb->dlhdl, QKNLS_ENTRY_NAME);
    if (!entry) {
      const char* why = dlerror();
      hsprint("hsnlsinit: dlsym error on %s: Reason=%s\n", QKNLS_ENTRY_NAME,
              why ? why : "Unknown dlsym failure");
      rc = HS_RC_NLSLOAD;
    }
  }
  if (rc == 0) {
    // The process control block is filled by vvinit after host support
    // starts; the library gets its address.
    void* argv[QKNLS_ENTRY_ARGC] = {HSGCB, &vvgcb, opgtgbl()};
    QKExtensionh ext = nullptr;
    QKStatus st = entry(QKNLS_ENTRY_ARGC, argv, &ext);
    if (st != 0) {
      hsprint("hsnlsinit: RYXONLSLIB initialization failed: Reason=%s\n", hsstrer(st));
      rc = st;
    } else if (!ext) {
      HS_NLSASSERT(kStem);
      rc = HS_RC_NLSLOAD;
    } else {
      gcb->nlsh = ext;
    }
  }
  if (rc == 0) {
    // This pipeline is kept for the life of the block; hsnlsverloc uses it to turn locale names
    // into QKChar.
    gcb->ascii_qkchar = gcb->nlsh->pipelineCreate(gcb->nlsh, U_ASCII_CE, 0, nullptr, 0);
    if (!gcb->ascii_qkchar) {
      HS_NLSASSERT(kStem);
      rc = HS_RC_NLSINIT;
    }
  }
  // Whatever was made so far is released and the block pointer goes back to null, so a later call
  // starts afresh instead of taking the early return.
  if (rc) hsnlsterm();
  return rc;
}

void hsnlsterm(void) {
  HS_NLSGCB* gcb = hsnlsgcb();
  if (!gcb) return;
  while (gcb->nlsenvs.next != &gcb->nlsenvs) {
    hs_nlsenvp_t* p = EnvOfLink(gcb->nlsenvs.next);
    // Unlinking comes first: it moves the loop on to the next record, also for one that is kept,
    // and the list never points at freed memory.
    ListUnlink(&p->list);
    if (p->pflags & HS_NLSENV_KEEP) continue;
    if (p->destroy)
      p->destroy(gcb, p);
    else
      FreeEnv(p);
  }
  // The order matters: the pipeline came from the library handle, and the destroy code of both is
  // reached through the loaded library, so dlclose comes last.
  if (gcb->ascii_qkchar) gcb->ascii_qkchar->gen.destroy(gcb->ascii_qkchar);
  if (gcb->nlsh) gcb->nlsh->gen.destroy(gcb->nlsh);
  if (gcb->dlhdl) dlclose(gcb->dlhdl);
  pthread_mutex_destroy(&gcb->lock);
  free(gcb);
  HSGCB->nlsgcb = nullptr;
}

hs_qknlsext_t hsnlshandle(void) {
  HS_NLSGCB* gcb = hsnlsgcb();
  return gcb ? gcb->nlsh : nullptr;
}

// Answers the option's own value, not just 0 or 1; without an option block, or when the option
// cannot be read, the answer is 0.
int hsnlsenabled(void) {
  char* blk = opgtgbl();
  if (!blk) return 0;
  int32_t value = 0;
  int32_t len = 0;
  if (opgetop(blk, "NLSTRANSCODE", &value, &len) != OP_OK) return 0;
  return value;
}

hs_int32_t hsnlsgetenv(hs_nlscei_t encoding, const char* locale, int locale_l, int flags, hs_nlsenv_t** env) {
  (void)flags;
  *env = nullptr;
  HS_NLSGCB* gcb = hsnlsgcb();
  if (!gcb) return HS_RC_NLSINIT;
  // Only -1 asks for the length to be measured; any other negative length is refused by the check
  // below.
  if (locale_l == -1) locale_l = zstrip(locale, HS_NLS_LOCALE_MAX);
  if (!LocaleLengthOk(locale, locale_l)) {
    HS_NLSASSERT(kStem);
    return HS_RC_NLSNAME;
  }
  // The lock is held over both the search and the creation. Otherwise two threads asking for the
  // same encoding and locale could each miss and add a record of their own.
  pthread_mutex_lock(&gcb->lock);
  for (hs_list_t* l = gcb->nlsenvs.next; l != &gcb->nlsenvs; l = l->next) {
    hs_nlsenvp_t* p = EnvOfLink(l);
    if (p->pub.encoding == encoding && zstrcom(p->pub.locale, p->pub.locale_l, locale, locale_l) == 0) {
      // A shared environment gains one reference per request; a new one starts at 1 in
      // hsnlsnewenv, so both ways the caller holds exactly one.
      p->refcount++;
      pthread_mutex_unlock(&gcb->lock);
      *env = &p->pub;
      return 0;
    }
  }
  const HS_NLSENVI* envi = nullptr;
  hs_int32_t rc = hsnlslkup(gcb, encoding, locale, locale_l, &envi);
  if (rc == 0) rc = envi->initializer(gcb, encoding, locale, locale_l, env);
  pthread_mutex_unlock(&gcb->lock);
  return rc;
}

hs_int32_t hsnlslkup(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char*, int, const HS_NLSENVI** envi) {
  QKNLS_ENCODING_ATTRIB attr;
  hs_int32_t rc = Describe(nlsgcb, encoding, &attr);
  if (rc) return rc;
  if (attr.method == QKNLS_METHOD_SBCS)
    *envi = &NLSENVITAB[attr.cei == U_ASCII_CE ? 0 : 1];
  else if (attr.method == QKNLS_METHOD_UTF8)
    *envi = &NLSENVITAB[2];
  else
    *envi = &NLSENVITAB[3];
  return 0;
}

// Makes the part common to the four kinds. The record is already on the list when this returns, so
// the caller must hold the NLS lock and must take the record off again if its own set-up fails.
// envsize may be larger than HS_NLSENVP for kinds with fields of their own, which start zeroed.
hs_int32_t hsnlsnewenv(HS_NLSGCB* nlsgcb, size_t envsize, hs_nlscei_t encoding, const char* locale,
                       int locale_l, hs_nlsenvp_t** newenvp) {
  *newenvp = nullptr;
  if (envsize < sizeof(HS_NLSENVP) || !LocaleLengthOk(locale, locale_l)) {
    HS_NLSASSERT(kStem);
    return HS_RC_NLSNAME;
  }
  hs_nlsenvp_t* p = (hs_nlsenvp_t*)calloc(1, envsize);
  if (!p) return HS_RC_NOMEM;
  pthread_mutex_init(&p->lock, nullptr);
  ListAppend(&nlsgcb->nlsenvs, &p->list);
  nlsgcb->numenv++;
  p->nlsgcb = nlsgcb;
  p->refcount = 1;
  if (locale_l > 0) memcpy(p->plocale, locale, (size_t)locale_l);
  p->plocale[locale_l] = '\0';
  p->pub.encoding = encoding;
  // The public name points into the record itself, so a record must not be copied or moved.
  p->pub.locale = p->plocale;
  p->pub.locale_l = locale_l;
  p->pub.nls_release = nls_release;
  p->pub.minbyteschar = 1;
  p->pub.maxbyteschar = 1;
  p->pub.nls_getsm = nls_getsm;
  *newenvp = p;
  return 0;
}

hs_int32_t hsnlsi_u_ascii(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                          hs_nlsenv_t** env) {
  hs_nlsenvp_t* p = nullptr;
  hs_int32_t rc = hsnlsnewenv(nlsgcb, sizeof(HS_NLSENVP), encoding, locale, locale_l, &p);
  if (rc) return rc;
  HS_NLSENV* e = &p->pub;
  SetMethods(e, k8bitMethods);
  // Takes back the default that hsnlsnewenv set: this kind offers no getsm method.
  e->nls_getsm = nullptr;
  e->nlssm = nullptr;
  *env = e;
  return 0;
}

hs_int32_t hsnlsi_u_mbcs(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                         hs_nlsenv_t** env) {
  hs_nlsenvp_t* p = nullptr;
  hs_int32_t rc = hsnlsnewenv(nlsgcb, sizeof(HS_NLSENVMBCS), encoding, locale, locale_l, &p);
  if (rc) return rc;
  HS_NLSENV* e = &p->pub;
  SetMethods(e, k8bitMethods);
  *env = e;
  return 0;
}

hs_int32_t hsnlsi_u_utf8(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                         hs_nlsenv_t** env) {
  hs_nlsenvp_t* p = nullptr;
  hs_int32_t rc = hsnlsnewenv(nlsgcb, sizeof(HS_NLSENVUTF8), encoding, locale, locale_l, &p);
  if (rc) return rc;
  HS_NLSENV* e = &p->pub;
  SetMethods(e, kUtf8Methods);
  // UTF-8 needs one to four bytes for a character; the minimum stays at the default of 1.
  e->maxbyteschar = 4;
  *env = e;
  return 0;
}

hs_int32_t hsnlsi_u_sbcs(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                         hs_nlsenv_t** env) {
  hs_nlsenvp_t* p = nullptr;
  hs_int32_t rc = hsnlsnewenv(nlsgcb, sizeof(HS_NLSENVSBCS), encoding, locale, locale_l, &p);
  if (rc) return rc;
  HS_NLSENVSBCS* s = (HS_NLSENVSBCS*)p;
  // The defaults must be in place before loading, since a load that finds no data is treated as
  // success and leaves these tables in use.
  s->toupper = U_8BIT_TOUPPER;
  s->tolower = U_8BIT_TOLOWER;
  s->sortseq = U_8BIT_SORTSEQ;
  // No locale file and no built-in table for the encoding: the ASCII tables
  // serve rather than leaving the encoding without any environment.
  rc = hsnlsldlcuc(nlsgcb, encoding, locale, locale_l, &s->tolower, &s->toupper);
  if (rc == HS_RC_NLSNODATA) rc = 0;
  // The sort sequence is loaded only when dolingcmp is set; otherwise the default order stays.
  if (rc == 0 && nlsgcb->dolingcmp) {
    rc = hsnlsldsortseq(nlsgcb, encoding, locale, locale_l, &s->sortseq);
    if (rc == HS_RC_NLSNODATA) rc = 0;
  }
  if (rc) {
    // The method slots are still empty here, so FreeEnv would not see a single-byte environment
    // and would leave the loaded tables behind.
    FreeFileTables(s);
    DiscardEnv(p);
    return rc;
  }
  HS_NLSENV* e = &p->pub;
  SetMethods(e, kSbcsMethods);
  *env = e;
  return 0;
}

int hsnlsorder(hs_nlsenv_t* targ, hs_nlsenv_t* src) {
  if (!targ || !src) return 0;
  return targ->encoding == src->encoding && strcasecmp(targ->locale, src->locale) == 0 ? 1 : 0;
}

// Comparing addresses is enough for shared environments, as hsnlsgetenv hands out the same record
// for a match; hsnlsorder compares the contents instead.
int hsnlsissame(hs_nlsenv_t* env1, hs_nlsenv_t* env2) { return env1 == env2 ? 1 : 0; }

int hsnlstpneeded(hs_nlsenv_t* targenv, hs_nlsenv_t* srcenv) {
  QKExtensionh ext = hsnlshandle();
  if (!ext || !targenv || !srcenv) return 0;
  // The library takes the source first, the reverse of this function's own parameters.
  return ext->transcodeNeeded(ext, srcenv->encoding, targenv->encoding) != 0 ? 1 : 0;
}

hs_int32_t hsnlsvercei(hs_nlscei_t encoding) {
  QKNLS_ENCODING_ATTRIB attr;
  return Describe(hsnlsgcb(), encoding, &attr);
}

hs_int32_t hsnlsverloc(const char* locale, int locale_l) {
  // Looking one character past the limit makes an overlong name measure HS_NLS_LOCALE_MAX + 1,
  // which the check below refuses, without reading on to its end.
  if (locale_l < 0) locale_l = locale ? (int)strnlen(locale, HS_NLS_LOCALE_MAX + 1) : 0;
  if (!LocaleLengthOk(locale, locale_l)) {
    HS_NLSASSERT(kStem);
    return HS_RC_NLSNAME;
  }
  HS_NLSGCB* gcb = hsnlsgcb();
  if (!gcb || !gcb->nlsh || !gcb->ascii_qkchar) return HS_RC_NLSINIT;
  QKChar name[HS_NLS_LOCALE_MAX];
  size_t outlen = 0;
  QKStatus st = gcb->ascii_qkchar->Transcode(gcb->ascii_qkchar, locale, (size_t)locale_l, name, sizeof name,
                                              &outlen, nullptr);
  if (st != 0) return HS_RC_NLSXCODE;
  QKNLS_LOCALE* loc = nullptr;
  // outlen counts bytes while the lookup wants characters: with a two-byte QKChar, 10 bytes would
  // be 5 characters.
  st = gcb->nlsh->localeLookup(gcb->nlsh, name, (int32_t)(outlen / sizeof(QKChar)), 1, &loc);
  // A warning still counts as known if a locale came with it. This is settled before the locale is
  // destroyed, which happens whatever the status was.
  bool known = st == 0 || (st == QK_RC_LOCALEWARN && loc);
  if (loc) loc->gen.destroy(loc);
  if (!known) {
    HS_NLSASSERT(kStem);
    return HS_RC_NLSENC;
  }
  return 0;
}

}  // extern "C"
