// The test table engine; see testkit/h/tsteng.h.  Built several times
// under different names (TSTENG_NAME); it calls back into the program only
// for the token tracker.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "qvtoken.h"
#include "tsteng.h"
#include "xh.h"

namespace {

TSTENG_BLOCK gBlock;
XHENTRY gEntries;
XHEATTR gAttr;

struct Bag {
  char text[256];
};

struct Lib {
  char phys[512];
  int32_t physl;
};

int32_t Assign(void* gcb, yhlibref* libref, const char*, char** phys, int32_t* physl, void* bag, int32_t*,
               XHEATTR**, void** usertok) {
  TSTENG_BLOCK* b = (TSTENG_BLOCK*)gcb;
  if (*physl == 4 && memcmp(*phys, "FAIL", 4) == 0) return TSTENG_RC_ASSIGN;
  Lib* lib = (Lib*)calloc(1, sizeof(Lib));
  if (!lib) return (int32_t)0x80010003;
  if (*physl == 0) {
    strcpy(lib->phys, "/tsteng/default");
  } else {
    int32_t n = *physl < (int32_t)sizeof lib->phys - 1 ? *physl : (int32_t)sizeof lib->phys - 1;
    memcpy(lib->phys, *phys, (size_t)n);
  }
  lib->physl = (int32_t)strlen(lib->phys);
  *phys = lib->phys;
  *physl = lib->physl;
  libref->lib_handle = lib;
  *usertok = &b->usertok;
  snprintf(b->last_options, sizeof b->last_options, "%s", bag ? ((Bag*)bag)->text : "");
  memcpy(b->last_libref, libref->libname, 8);
  b->last_libref[8] = '\0';
  b->assigns++;
  return 0;
}

int32_t Deassign(void* gcb, yhlibref* libref) {
  TSTENG_BLOCK* b = (TSTENG_BLOCK*)gcb;
  b->deassigns++;
  free(libref->lib_handle);
  libref->lib_handle = nullptr;
  return b->fail_deassign.load();
}

bool Is(const TOKEN* k, const char* s) { return strcmp(k->spell, s) == 0; }

int32_t Parse(void* gcb, yhlibref*, TOKSTR* t, int32_t* used, void** bag) {
  TSTENG_BLOCK* b = (TSTENG_BLOCK*)gcb;
  b->parses++;
  TOKEN* name = yttkpk(t, nullptr, 0);
  if (name->type != TOK_WORD ||
      !(Is(name, "ROOT") || Is(name, "USER") || Is(name, "PASSWORD") || Is(name, "TRACE")))
    return (int32_t)0x80040065;
  char nm[TOK_MAXLEN];
  snprintf(nm, sizeof nm, "%s", name->spell);
  TOKEN* eq = yttkpk(t, name, 0);
  char val[TOK_MAXLEN] = "";
  if (eq->type == TOK_SINGLE && Is(eq, "=")) {
    if (strcmp(nm, "TRACE") == 0) return (int32_t)0x80040066;
    TOKEN* v = yttkpk(t, eq, 0);
    if (v->type == TOK_END) return (int32_t)0x80040066;
    const char* v0 = v->spell[0] == '\'' || v->spell[0] == '"' ? v->spell + 1 : v->spell;
    if (strcmp(nm, "PASSWORD") == 0 && strncasecmp(v0, "bad", 3) == 0) return (int32_t)0x80040066;
    snprintf(val, sizeof val, "%s", v->spell);
    *used = 3;
  } else {
    *used = 1;
  }
  if (!*bag) *bag = calloc(1, sizeof(Bag));
  if (!*bag) return (int32_t)0x80010003;
  Bag* g = (Bag*)*bag;
  size_t have = strlen(g->text);
  snprintf(g->text + have, sizeof g->text - have, "%s=%s;", nm, val);
  return 0;
}

int32_t FreeBag(void* bag) {
  gBlock.bagfrees++;
  free(bag);
  return 0;
}

int32_t Derive(void* src, const char* newlibref, const char*, char** phys, int32_t* physl, int32_t,
               void** newhandle) {
  gBlock.derives++;
  Lib* s = (Lib*)src;
  Lib* lib = (Lib*)calloc(1, sizeof(Lib));
  if (!lib) return (int32_t)0x80010003;
  snprintf(lib->phys, sizeof lib->phys, "%.*s/%.8s", (int)s->physl, s->phys, newlibref);
  lib->physl = (int32_t)strlen(lib->phys);
  *phys = lib->phys;
  *physl = lib->physl;
  *newhandle = lib;
  return 0;
}

}  // namespace

// tstnoent exports its entry point under another name than the engine's.
#ifdef TSTENG_NOENTRY
#define TSTENG_ENTRY tstnoent_start
#else
#define TSTENG_ENTRY TSTENG_NAME
#endif

extern "C" __attribute__((visibility("default"))) void TSTENG_ENTRY(int32_t count, void** vec) {
  gBlock.entries++;
  memcpy(gBlock.tag, "TSTENG", 7);
  for (int i = 0; i < 10 && i < count; i++) gBlock.vec[i] = vec[i];
  gEntries.yhelasg = Assign;
  gEntries.yheldas = Deassign;
  gEntries.yhelpar = Parse;
  gEntries.yhelpfr = FreeBag;
  gEntries.yhedlasg = Derive;
  gAttr.max_physname = 512;
  vec[0] = &gEntries;
  vec[1] = &gAttr;
  vec[2] = &gBlock;
#ifdef TSTENG_FAIL
  *(int32_t*)vec[3] = TSTENG_RC_ENTRY;
#else
  *(int32_t*)vec[3] = 0;
#endif
}
