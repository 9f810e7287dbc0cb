// The test table engine; see testkit/h/tsteng.h.  Built several times
// under different names (TSTENG_NAME); it calls back into the program for
// the token tracker and the byte-stream members of views.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "ac.h"
#include "qvtoken.h"
#include "tsteng.h"
#include "xc.h"
#include "xd.h"
#include "xh.h"
#include "xik.h"
#include "xl.h"
#include "xo.h"
#include "xv.h"

namespace {

// The one block of this engine, handed to the program through vec[2] at entry. The functions below
// count their calls in it and read from it which faults to answer and what rows to make, so it is
// shared by all libraries and opens.
TSTENG_BLOCK gBlock;
// Guards the block's last_* records, which threads may write together.
std::mutex gRec;
// Both tables have static storage because the program gets their addresses in vec[0] and vec[1]
// and uses them after the entry call has returned.
XHENTRY gEntries;
XHEATTR gAttr;

// The parsed options of one assignment as text in "NAME=VALUE;" runs: Parse appends to it, Assign
// reads it through BagValue, FreeBag releases it.
struct Bag {
  char text[256];
};

// Members are held by shared pointers, so a stream or data set that is open keeps its member alive
// after Delete has taken it out of the library.
struct Member {
  std::string name;  // without trailing blanks
  std::string type;  // 8 characters
  std::string bytes;
  // The sort order item 57 stored (item 56 tells it), under gRec.
  std::string collate = std::string(8, ' ');
  int32_t soflags = 0;
  std::vector<int32_t> order;
};
typedef std::shared_ptr<Member> MemberP;

// One assigned library. Its address is the handle the program passes back, and phys is lent out by
// Assign and Derive, so the object must stay where it is until Deassign frees it. mu guards the
// member list.
struct Lib {
  char phys[512];
  int32_t physl;
  bool temp = false;
  std::mutex mu;
  std::vector<MemberP> members;
};

// The value of NAME in the bag's "NAME=VALUE;" runs, its quotes removed;
// false when absent.
bool BagValue(const char* text, const char* name, std::string* out) {
  std::string t(text), key = std::string(name) + "=";
  size_t at = 0;
  while ((at = t.find(key, at)) != std::string::npos) {
    // A hit counts only at the start of a run, so a name that merely ends in the wanted one is
    // passed over; the '=' in the key likewise keeps TEMP from matching TEMPDIR.
    if (at == 0 || t[at - 1] == ';') break;
    at++;
  }
  if (at == std::string::npos) return false;
  size_t v = at + key.size(), e = t.find(';', v);
  std::string val = t.substr(v, e == std::string::npos ? std::string::npos : e - v);
  // Parse stores a value with the quotes it was typed in; they come off here.
  if (val.size() >= 2 && (val[0] == '\'' || val[0] == '"')) val = val.substr(1, val.size() - 2);
  *out = val;
  return true;
}

#ifdef TSTENG_FMTCAT
std::string Pad8(std::string s) {
  // Brings a name to the form the token's fields are compared in: upper case and exactly 8 bytes,
  // filled with blanks or cut.
  for (char& c : s) c = (char)toupper((unsigned char)c);
  s.resize(8, ' ');
  return s;
}

// The receiving side of the format library's assignment: a claimed user
// must come with a token that deciphers to that user and group, unless the
// assignment asks for trust and carries no token.
int32_t CheckClaim(const char* text) {
  std::string user, group, token, trust;
  // Without a USER there is no claim to check, and the other options are not looked at.
  if (!BagValue(text, "USER", &user)) return 0;
  BagValue(text, "ACLGRP", &group);
  if (!BagValue(text, "TOKEN", &token)) {
    return BagValue(text, "TRUST", &trust) && strcasecmp(trust.c_str(), "YES") == 0
               ? 0
               : TSTENG_RC_CLAIM;
  }
  // The token comes as hexadecimal text, two digits to a byte, so any other length is refused
  // before decoding.
  if (token.size() != 2 * sizeof(PSTOKEN)) return TSTENG_RC_CLAIM;
  PSTOKEN tok;
  unsigned char* p = (unsigned char*)&tok;
  for (size_t i = 0; i < sizeof tok; i++) {
    unsigned v = 0;
    if (sscanf(token.c_str() + 2 * i, "%2X", &v) != 1) return TSTENG_RC_CLAIM;
    p[i] = (unsigned char)v;
  }
  PLAIN_PSTOKEN plain;
  if (actokplain(&tok, &plain) != 0) return TSTENG_RC_CLAIM;
  // A missing ACLGRP leaves group empty, which compares as 8 blanks.
  if (memcmp(plain.user, Pad8(user).data(), 8) != 0 || memcmp(plain.group, Pad8(group).data(), 8) != 0)
    return TSTENG_RC_CLAIM;
  return 0;
}
#endif

int32_t Assign(void* gcb, yhlibref* libref, const char*, char** phys, int32_t* physl, void* bag, int32_t*,
               XHEATTR**, void** usertok) {
  TSTENG_BLOCK* b = (TSTENG_BLOCK*)gcb;
  b->last_asgbits = xhasgbits();
  // A physical name of exactly FAIL asks for a refused assignment; it is answered before anything
  // is allocated.
  if (*physl == 4 && memcmp(*phys, "FAIL", 4) == 0) return TSTENG_RC_ASSIGN;
#ifdef TSTENG_FMTCAT
  if (int32_t rc = CheckClaim(bag ? ((Bag*)bag)->text : ""); rc != 0) {
    b->refusals++;
    return rc;
  }
#endif
  // The parentheses matter: they zero phys, so the plain memcpy of a given name below still ends
  // in a NUL.
  Lib* lib = new (std::nothrow) Lib();
  if (!lib) return (int32_t)0x80010003;
  std::string dbq, temp;
  const char* text = bag ? ((Bag*)bag)->text : "";
  BagValue(text, "TEMP", &temp);
  // The physical name comes from the first source that has one: the name passed in, else DBQ, else
  // the default. With DBQ=/x and TEMP=YES the first temporary library is /x/TEMP1.
  if (*physl == 0 && BagValue(text, "DBQ", &dbq) && !dbq.empty()) {
    if (strcasecmp(temp.c_str(), "YES") == 0) {
      lib->temp = true;
      snprintf(lib->phys, sizeof lib->phys, "%s/TEMP%d", dbq.c_str(), ++b->temps);
      b->temps_live++;
    } else {
      snprintf(lib->phys, sizeof lib->phys, "%s", dbq.c_str());
    }
  } else if (*physl == 0) {
    strcpy(lib->phys, "/tsteng/default");
  } else {
    // One byte of phys is held back for the terminating NUL, so a longer name is cut at 511 bytes.
    int32_t n = *physl < (int32_t)sizeof lib->phys - 1 ? *physl : (int32_t)sizeof lib->phys - 1;
    memcpy(lib->phys, *phys, (size_t)n);
  }
  lib->physl = (int32_t)strlen(lib->phys);
  *phys = lib->phys;
  *physl = lib->physl;
  // From here on the library belongs to the libref; Deassign is what deletes it and clears the
  // handle.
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
  // The temp flag is read before the delete, and the count of live temporary libraries falls only
  // for those that Assign counted.
  if (libref->lib_handle && ((Lib*)libref->lib_handle)->temp) b->temps_live--;
  delete (Lib*)libref->lib_handle;
  libref->lib_handle = nullptr;
  // An injected failure is reported after the library is already gone, so a caller must not use or
  // release the handle again.
  return b->fail_deassign.load();
}

bool Is(const TOKEN* k, const char* s) { return strcmp(k->spell, s) == 0; }

int32_t Parse(void* gcb, yhlibref*, TOKSTR* t, int32_t* used, void** bag) {
  TSTENG_BLOCK* b = (TSTENG_BLOCK*)gcb;
  b->parses++;
  // Tokens are looked up relative to the one before: name, then '=', then the value. *used tells
  // the caller how many belong to this option, 3 with a value and 1 without.
  TOKEN* name = yttkpk(t, nullptr, 0);
  bool known = Is(name, "ROOT") || Is(name, "USER") || Is(name, "PASSWORD") || Is(name, "TRACE") ||
               Is(name, "TEMPDIR") || Is(name, "DBQ") || Is(name, "TEMP");
#ifdef TSTENG_FMTCAT
  // The options of the format library's assignment.
  known = known || Is(name, "HOST") || Is(name, "SERV") || Is(name, "TRUST") || Is(name, "LOCKING") ||
          Is(name, "ACLGRP") || Is(name, "TOKEN");
#endif
  // Two refusals are told apart by code: this one for an unknown option, the one ending in 66 for
  // an option whose value is wrong or missing.
  if (name->type != TOK_WORD || !known) return (int32_t)0x80040065;
  char nm[TOK_MAXLEN];
  snprintf(nm, sizeof nm, "%s", name->spell);
  TOKEN* eq = yttkpk(t, name, 0);
  char val[TOK_MAXLEN] = "";
  if (eq->type == TOK_SINGLE && Is(eq, "=")) {
    // TRACE is a plain switch and takes no value.
    if (strcmp(nm, "TRACE") == 0) return (int32_t)0x80040066;
    TOKEN* v = yttkpk(t, eq, 0);
    if (v->type == TOK_END) return (int32_t)0x80040066;
    const char* v0 = v->spell[0] == '\'' || v->spell[0] == '"' ? v->spell + 1 : v->spell;
    // A password beginning with "bad", quoted or not, is the way for a test to get a refused
    // value.
    if (strcmp(nm, "PASSWORD") == 0 && strncasecmp(v0, "bad", 3) == 0) return (int32_t)0x80040066;
    snprintf(val, sizeof val, "%s", v->spell);
    *used = 3;
  } else {
    *used = 1;
  }
  // The bag is made at the first option and handed in again for the later ones. It starts zeroed,
  // so strlen finds an empty text, and it must come from calloc because FreeBag uses free.
  if (!*bag) *bag = calloc(1, sizeof(Bag));
  if (!*bag) return (int32_t)0x80010003;
  Bag* g = (Bag*)*bag;
  size_t have = strlen(g->text);
  // An option without a value is stored as "NAME=;", which BagValue finds as present but empty.
  // Text beyond the bag's 256 bytes is cut.
  snprintf(g->text + have, sizeof g->text - have, "%s=%s;", nm, val);
  return 0;
}

int32_t FreeBag(void* bag) {
  // This call is given no block pointer, so the count goes to gBlock directly.
  gBlock.bagfrees++;
  free(bag);
  return 0;
}

int32_t Derive(void* src, const char* newlibref, const char*, char** phys, int32_t* physl, int32_t,
               void** newhandle) {
  gBlock.derives++;
  Lib* s = (Lib*)src;
  Lib* lib = new (std::nothrow) Lib();
  if (!lib) return (int32_t)0x80010003;
  // A derived library is named after its source: /x with the new libref ABC gives /x/ABC. It has a
  // member list of its own that starts empty.
  snprintf(lib->phys, sizeof lib->phys, "%.*s/%.8s", (int)s->physl, s->phys, newlibref);
  lib->physl = (int32_t)strlen(lib->phys);
  *phys = lib->phys;
  *physl = lib->physl;
  *newhandle = lib;
  return 0;
}


// ------------------------------------------------------------ members

std::string Name(const U_SNAME& n) {
  // The length is clamped to the field's 32 bytes and trailing blanks are dropped, so blank-filled
  // and exact names meet as the same std::string in Find.
  int32_t l = n.len < 0 ? 0 : n.len > 32 ? 32 : n.len;
  while (l > 0 && n.name[l - 1] == ' ') l--;
  return std::string(n.name, (size_t)l);
}

std::string Type(const char* t) { return std::string(t, 8); }

Lib* LibOf(const FNAME3* fn) { return (Lib*)fn->lib.libhandle; }

// The member of that name and type (lib->mu held); null when none.
MemberP Find(Lib* lib, const std::string& name, const std::string& type) {
  for (auto& m : lib->members)
    if (m->name == name && m->type == type) return m;
  return nullptr;
}

// The member, made (or emptied) when `make`.
MemberP Get(Lib* lib, const FNAME3* fn, const char* type, bool make) {
  // Looking up and adding happen under one lock, so two opens of a new name cannot both add it.
  std::lock_guard<std::mutex> g(lib->mu);
  std::string nm = Name(fn->mem), ty = Type(type);
  MemberP m = Find(lib, nm, ty);
  if (make) {
    if (!m) {
      m = std::make_shared<Member>();
      m->name = nm;
      m->type = ty;
      lib->members.push_back(m);
    }
    // An existing member is emptied in place and not replaced, so streams already open on it see
    // the new content.
    m->bytes.clear();
  }
  return m;
}

typedef int32_t (*slot_t)();
template <class F>
slot_t Slot(F f) {
  // The entry table holds its slots in one common pointer type. The explicit F at each call makes
  // the compiler check the function against the slot's own signature before the type is cast away,
  // and the step through void (*)(void) avoids a warning about unlike function types.
  return reinterpret_cast<slot_t>(reinterpret_cast<void (*)(void)>(f));
}

int32_t Exist(void*, FNAME3* fn, WC_AUTH*) {
  Lib* lib = LibOf(fn);
  if (!lib) return (int32_t)0x80077707;
  std::lock_guard<std::mutex> g(lib->mu);
  // An absent member is answered with a code of its own, different from the one for a missing
  // library handle.
  return Find(lib, Name(fn->mem), Type(fn->type)) ? 0 : 0x00040011;
}

int32_t Delete(void*, FNAME3* fn, WC_AUTH*) {
  Lib* lib = LibOf(fn);
  std::lock_guard<std::mutex> g(lib->mu);
  std::string nm = Name(fn->mem), ty = Type(fn->type);
  for (size_t i = 0; i < lib->members.size(); i++)
    if (lib->members[i]->name == nm && lib->members[i]->type == ty) {
      lib->members.erase(lib->members.begin() + (long)i);
      return 0;
    }
  return (int32_t)0x80040013;
}

int32_t Rename(void*, FNAME3* o, FNAME3* n, WC_AUTH*) {
  Lib* lib = LibOf(o);
  std::lock_guard<std::mutex> g(lib->mu);
  MemberP m = Find(lib, Name(o->mem), Type(o->type));
  if (!m) return (int32_t)0x80040013;
  // The member keeps its identity and its content under the new name, and opens that hold it go on
  // undisturbed.
  m->name = Name(n->mem);
  return 0;
}

// A copy of the directory taken when it was opened, so members added or deleted during the reading
// neither appear nor upset the position.
struct Dir {
  std::vector<std::pair<std::string, std::string>> entries;
  size_t next = 0;
};

int32_t DirOpen(void*, yhlibref* libref, void** dptr) {
  Lib* lib = (Lib*)libref->lib_handle;
  Dir* d = new Dir();
  {
    std::lock_guard<std::mutex> g(lib->mu);
    for (auto& m : lib->members) d->entries.emplace_back(m->name, m->type);
  }
  gBlock.dir_opens++;
  *dptr = d;
  return 0;
}

int32_t DirRead(void* dptr, char* name, char* type) {
  Dir* d = (Dir*)dptr;
  // The injected failure waits until one entry has been delivered, so that it strikes in the
  // middle of a listing.
  if (d->next >= 1 && gBlock.dir_fail.load() != 0) return gBlock.dir_fail.load();
  // 0x00010001 is the engine's answer for nothing more to read, used in the same way by catalog
  // entries and data set rows.
  if (d->next >= d->entries.size()) return 0x00010001;
  auto& e = d->entries[d->next++];
  memset(name, ' ', 32);
  memcpy(name, e.first.data(), e.first.size() < 32 ? e.first.size() : 32);
  memcpy(type, e.second.data(), 8);
  return 0;
}

int32_t DirClose(void* dptr, int32_t) {
  gBlock.dir_closes++;
  delete (Dir*)dptr;
  return 0;
}

// ------------------------------------------------------------ byte streams

struct Stream {
  MemberP m;
  int64_t pos = 0;
};

int32_t BsOpen(void*, void** fd, XCOPSTR* opn) {
  Lib* lib = LibOf(&opn->fn);
  // A member without a name is a private work member, new at each open
  // (the SQL engine's dump file and overflow members), as the server's
  // engine makes it.
  MemberP m = Name(opn->fn.mem).empty() ? std::make_shared<Member>()
                                        : Get(lib, &opn->fn, opn->fn.type, (opn->mode & 0x2) != 0);
  if (!m) return TSTENG_RC_NOMEMBER;
  Stream* s = new Stream();
  s->m = m;
  gBlock.bs_opens++;
  *fd = s;
  return 0;
}

int32_t BsClose(void* fd, int32_t) {
  gBlock.bs_closes++;
  delete (Stream*)fd;
  return 0;
}

int32_t BsRead(void* fd, void* buf, int64_t* len) {
  if (int32_t rc = gBlock.fail_bsread.load()) return rc;
  Stream* s = (Stream*)fd;
  int64_t have = (int64_t)s->m->bytes.size() - s->pos;
  // BsPoint accepts any position, so the place to read from can lie behind the end; nothing is
  // left to read then.
  if (have < 0) have = 0;
  int64_t n = *len < have ? *len : have;
  memcpy(buf, s->m->bytes.data() + s->pos, (size_t)n);
  s->pos += n;
  bool shrt = n < *len;
  *len = n;
  // A short read still delivers its bytes. With 10 bytes stored, position 6 and 8 asked for, 4 are
  // copied, *len becomes 4 and the code is TSTENG_RC_SHORT, or 0 when short_ok is set.
  return shrt && !gBlock.short_ok.load() ? TSTENG_RC_SHORT : 0;
}

int32_t BsWrite(void* fd, const void* buf, int64_t* len) {
  if (int32_t rc = gBlock.fail_bswrite.load()) return rc;
  Stream* s = (Stream*)fd;
  // Writing replaces bytes in place and grows the member only when it passes the end. A gap left
  // by a point beyond the end is filled with zero bytes.
  if ((int64_t)s->m->bytes.size() < s->pos + *len) s->m->bytes.resize((size_t)(s->pos + *len));
  memcpy(&s->m->bytes[(size_t)s->pos], buf, (size_t)*len);
  s->pos += *len;
  return 0;
}

int32_t BsPoint(void* fd, int64_t pos) {
  {
    std::lock_guard<std::mutex> g(gRec);
    gBlock.last_point = pos;
  }
  ((Stream*)fd)->pos = pos;
  return 0;
}

int32_t BsNote(void* fd, int64_t* pos) {
  *pos = ((Stream*)fd)->pos;
  return 0;
}

// Goes through BsPoint so that last_point is recorded for both forms of the call.
int32_t BsPointD(void* fd, double pos) { return BsPoint(fd, (int64_t)pos); }

int32_t BsNoteD(void* fd, double* pos) {
  *pos = (double)((Stream*)fd)->pos;
  return 0;
}

int32_t BsForce(void*) { return 0; }

int32_t BsLock(void*, int32_t code) {
  gBlock.locks++;
  std::lock_guard<std::mutex> g(gRec);
  gBlock.last_lock = code;
  return 0;
}

// ------------------------------------------------------------ catalogs

struct Cat {
  std::string name;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, uint16_t>>>> entries;
};

// An open entry remembers its place by index and not by pointer, since adding entries can move the
// vector's elements. `next` is the record to read next, separate for each open.
struct Entry {
  Cat* cat;
  size_t index;
  size_t next = 0;
};

#ifdef TSTENG_FMTCAT
// Catalogs outlive their opens: kept by library physical name and catalog
// name for the life of the process, so that what one assignment writes
// another reads (and freed when the engine is unloaded).  Entries are
// guarded by gCats.
std::mutex gCats;
// The catalogs sit behind unique pointers so that the addresses handed out as file ids stay valid
// while this list grows.
std::vector<std::pair<std::string, std::unique_ptr<Cat>>> gCatList;
#endif

int32_t CatOpen(void*, yhlibref* libref, const char* name32, int32_t, int16_t, void** fid) {
  // The catalog name FAILCAT, ended by a blank, asks for a refused open, which is not counted.
  if (memcmp(name32, "FAILCAT ", 8) == 0) return TSTENG_RC_CAT;
  gBlock.cat_opens++;
#ifdef TSTENG_FMTCAT
  Lib* lib = (Lib*)libref->lib_handle;
  // The library's physical name is part of the key, so catalogs of one name in two libraries stay
  // apart, while two assignments of the same place share one.
  std::string key = std::string(lib ? lib->phys : "") + "|" + std::string(name32, 32);
  std::lock_guard<std::mutex> g(gCats);
  for (auto& kv : gCatList)
    if (kv.first == key) {
      *fid = kv.second.get();
      return 0;
    }
  auto c = std::make_unique<Cat>();
  c->name.assign(name32, 32);
  *fid = c.get();
  gCatList.push_back({key, std::move(c)});
  return 0;
#else
  (void)libref;
  // In this build a catalog belongs to its open: it starts empty, and CatClose deletes it with all
  // that was written.
  Cat* c = new Cat();
  c->name.assign(name32, 32);
  *fid = c;
  return 0;
#endif
}

int32_t CatClose(void* fid, int32_t) {
  gBlock.cat_closes++;
#ifndef TSTENG_FMTCAT
  delete (Cat*)fid;
#else
  (void)fid;
#endif
  return 0;
}

int32_t EntryOpen(void* fid, const char* obj, int16_t, int32_t opentype, const u_slabel*, int64_t,
                  void** mfid) {
#ifdef TSTENG_FMTCAT
  // gCats is taken before gRec here, and the lock on gRec is dropped again as soon as the name is
  // copied. Keep that order wherever both are needed.
  std::lock_guard<std::mutex> cats(gCats);
#endif
  Cat* c = (Cat*)fid;
  {
    std::lock_guard<std::mutex> g(gRec);
    memcpy(gBlock.last_object, obj, 40);
    gBlock.last_object[40] = '\0';
  }
  std::string key(obj, 40);
  size_t i = 0;
  while (i < c->entries.size() && c->entries[i].first != key) i++;
#ifdef TSTENG_FMTCAT
  // Reading (open type 1) needs the entry; writing (2) starts it anew.
  if (opentype == 1 && i == c->entries.size()) return TSTENG_RC_NOMEMBER;
  if (opentype == 2 && i < c->entries.size()) c->entries[i].second.clear();
#else
  (void)opentype;
#endif
  // An unknown name is added as an empty entry. Where the open type is not looked at, reading one
  // therefore succeeds, and the first EntryRead answers that there is nothing more.
  if (i == c->entries.size()) c->entries.push_back({key, {}});
  *mfid = new Entry{c, i};
  return 0;
}

int32_t EntryClose(void* mfid, int32_t) {
  gBlock.entry_closes++;
  delete (Entry*)mfid;
  return 0;
}

int32_t EntryRead(void* mfid, void* buf, int64_t* len, uint16_t* type) {
#ifdef TSTENG_FMTCAT
  std::lock_guard<std::mutex> cats(gCats);
#endif
  Entry* e = (Entry*)mfid;
  auto& recs = e->cat->entries[e->index].second;
  if (e->next >= recs.size()) return 0x00010001;
  auto& r = recs[e->next++];
  // The copy is cut to the caller's buffer but *len gets the full length: an 80 byte buffer for a
  // 100 byte record receives 80 bytes and the answer 100, which lets the caller see the cut.
  int64_t n = (int64_t)r.first.size() < *len ? (int64_t)r.first.size() : *len;
  memcpy(buf, r.first.data(), (size_t)n);
  *len = (int64_t)r.first.size();
  *type = r.second;
  return 0;
}

int32_t EntryWrite(void* mfid, const void* buf, int64_t len, uint16_t type) {
#ifdef TSTENG_FMTCAT
  std::lock_guard<std::mutex> cats(gCats);
#endif
  Entry* e = (Entry*)mfid;
  // Records are appended in the order written and keep their type, which EntryRead gives back.
  e->cat->entries[e->index].second.push_back({std::string((const char*)buf, (size_t)len), type});
  return 0;
}

// ------------------------------------------------------------ data sets

struct DataSet {
  Lib* lib;
  MemberP m;
  int32_t mode;
  std::string name;
  std::string type;
  std::vector<NAMESTR> cols;
  std::vector<std::string> colnames;
  XC_FID* view = nullptr;  // taken over
  std::vector<char> buf;
  std::vector<std::string> rows;
  // Changes: deleted rows stay in place as gaps (row ids never move);
  // the rows as opened, for an abandon close (an input or update open's
  // are copied at its first change: until then they are the rows, and a
  // test's open of millions of rows that changes none copies nothing);
  // adds, rewrites and deletes counted for the injected faults; a point by
  // id read exactly.
  std::vector<char> gone;
  std::vector<std::string> opened;
  bool opened_kept = true;  // false: the rows are still the rows as opened
  int32_t nadd = 0, nupd = 0, ndel = 0;
  bool pointed = false;
  int64_t noted = -1;  // the row yoenote named last
  bool shr_asked = false;  // row-level sharing written (item 27), granted by a reopen
  bool shr_granted = false;
  int64_t reclen = 0;
  int64_t next = 0;   // 0-based row the next get next reads
  int64_t cur = -1;   // the current row, -1 none
  NAMESTR** names = nullptr;  // the layer's description array
  std::vector<int32_t> order;  // the sort columns item 56 answered last
  XIKEYSTR simple;           // "C1"
  bool keys_made = false;
  // "BOTH": an index record with room for its second part.
  alignas(XIKEYSTR) char both[sizeof(XIKEYSTR) + sizeof(XIKLINK)];
};

// The data set whose index was selected last: a key positioning is not
// handed its data set.
DataSet* gKeyed = nullptr;

void Layout(DataSet* d) {
  int64_t pos = 0;
  for (auto& v : d->cols) {
    // Columns are packed without gaps: lengths of 8, 10 and 8 give offsets 0, 8 and 18 and a
    // record of 26 bytes. Hence values are moved with memcpy and not through typed pointers.
    v.npos = pos;
    pos += v.nlng;
  }
  d->reclen = pos;
  // At least one byte is kept, so a data set without columns still has a buffer address to hand
  // out.
  d->buf.assign((size_t)(pos < 1 ? 1 : pos), '\0');
}

std::string MakeRow(const DataSet* d, int64_t r) {
  std::string row((size_t)d->reclen, ' ');
  for (size_t k = 0; k < d->cols.size(); k++) {
    const NAMESTR& v = d->cols[k];
    if (v.ntype == 1) {
      // Numbers are the row times the column: row 3 has 3 in C1 and 9 in C3, and R3C2 filled with
      // blanks in the character column between them.
      double x = (double)r * (double)(k + 1);
      // C1 can be given chosen values instead, for the first nc1_values rows and no more than 16;
      // later rows fall back to the product.
      if (k == 0 && r >= 1 && r <= gBlock.nc1_values && r <= 16) x = gBlock.c1_values[r - 1];
      memcpy(&row[(size_t)v.npos], &x, 8);
    } else {
      // "R<r>C<k>", made without the formatted print (millions of rows
      // are made for some tests).
      const std::string t = "R" + std::to_string(r) + "C" + std::to_string(k + 1);
      const size_t len = t.size();
      memcpy(&row[(size_t)v.npos], t.data(), len < (size_t)v.nlng ? len : (size_t)v.nlng);
    }
  }
  return row;
}

int32_t DsOpen(void*, void** fd, XOPNSTR* opn) {
  TSTENG_BLOCK* b = &gBlock;
  {
    std::lock_guard<std::mutex> g(gRec);
    b->last_mode = opn->opnmode;
  }
  // The mode is recorded even for an open that is made to fail, but nothing is allocated and
  // ds_opens is not raised.
  if (b->fail_open.load() != 0) return b->fail_open.load();
  Lib* lib = LibOf(&opn->name);
  DataSet* d = new DataSet();
  d->lib = lib;
  d->mode = opn->opnmode;
  d->name = Name(opn->name.mem);
  d->type = Type(opn->name.type);
  if (opn->view_fid) {
    int64_t pos = -1;
    xcnote(opn->view_fid, &pos);
    {
      std::lock_guard<std::mutex> g(gRec);
      b->last_view_fid = opn->view_fid;
      b->last_view_pos = pos;
    }
    if (b->take_view.load()) {
      d->view = opn->view_fid;
      // Clearing the pointer tells the caller that the view's file now belongs to this open, and
      // DsClose closes it. Otherwise it stays with the caller.
      opn->view_fid = nullptr;
    }
  } else if (opn->opnmode & 0x2) {
    // An output is stored under the type DATA whatever type was asked for. Its columns come later,
    // through DefCols.
    d->m = Get(lib, &opn->name, "DATA    ", true);
  } else {
    d->m = Get(lib, &opn->name, opn->name.type, false);
    if (!d->m) {
      delete d;
      return TSTENG_RC_NOMEMBER;
    }
  }
  if (!(opn->opnmode & 0x2)) {
    // ncols 0 means the usual three columns. A negative one makes none here, and ColCount passes
    // the negative number on as its answer.
    int32_t n = b->ncols.load() ? b->ncols.load() : 3;
    int64_t pos = 0;
    d->cols.resize(n > 0 ? (size_t)n : 0);
    // The names get their final number of strings before name_p points into them; growing the
    // vector afterwards would leave those pointers dangling.
    d->colnames.resize(d->cols.size());
    for (size_t i = 0; i < d->cols.size(); i++) {
      NAMESTR& v = d->cols[i];
      memset(&v, 0, sizeof v);
      memcpy(v.nid, "NAME", 4);
      d->colnames[i] = "C" + std::to_string(i + 1);
      v.name_p = &d->colnames[i][0];
      v.namelen = (int16_t)d->colnames[i].size();
      // Columns alternate, starting with a number of 8 bytes, then a text of 10.
      v.ntype = i % 2 == 0 ? 1 : 2;
      v.nlng = v.ntype == 1 ? 8 : 10;
      v.npos = pos;
      v.nvar0 = (int32_t)i + 1;
      pos += v.nlng;
    }
    Layout(d);
    if (b->nrows.load() > 0) d->rows.reserve((size_t)b->nrows.load());
    for (int64_t r = 1; r <= b->nrows.load(); r++) d->rows.push_back(MakeRow(d, r));
    d->gone.assign(d->rows.size(), 0);
    // From here the rows count as unchanged, and Changing copies them when that ends. An output
    // keeps the initial true, so nothing is ever copied for it.
    d->opened_kept = false;
  }
  b->ds_opens++;
  *fd = d;
  return 0;
}

// Before a change of an open's rows: the rows as opened are kept.
void Changing(DataSet* d) {
  if (d->opened_kept) return;
  d->opened = d->rows;
  d->opened_kept = true;
}

// The rows a close leaves (the rows as opened after an abandon close of
// an engine that abandons changes), kept for the test: their count, and
// as many of their bytes as the block holds.
void KeepRows(DataSet* d, int32_t disp) {
  std::lock_guard<std::mutex> g(gRec);
  TSTENG_BLOCK* b = &gBlock;
  b->last_disp = disp;
  // Undoing needs both the abandon bit in the disposition and an engine set to abandon changes;
  // otherwise the changed rows are what remains.
  const bool undone = (disp & 1024) && b->abandon.load() > 0;
  std::string all;
  int32_t n = 0;
  // When nothing was changed there is no copy, and the rows themselves are still the ones as
  // opened.
  const std::vector<std::string>& rows = undone && d->opened_kept ? d->opened : d->rows;
  for (size_t i = 0; i < rows.size(); i++) {
    if (!undone && d->gone[i]) continue;
    // Bytes stop being gathered once the block's buffer would be full, while the count goes on
    // over all remaining rows.
    if (all.size() < sizeof b->last_rows) all += rows[i];
    n++;
  }
  b->last_nrows = n;
  b->last_reclen = (int32_t)d->reclen;
  memset(b->last_rows, 0, sizeof b->last_rows);
  memcpy(b->last_rows, all.data(), all.size() < sizeof b->last_rows ? all.size() : sizeof b->last_rows);
}

int32_t DsClose(void* fd, int32_t disp) {
  DataSet* d = (DataSet*)fd;
  // Must come before the delete below, as it reads the rows; outputs are left out.
  if (!(d->mode & 0x2)) KeepRows(d, disp);
  // An output closed with disposition 1 is not kept.
  if ((d->mode & 0x2) && (disp & 1) && d->m && d->lib) {
    std::lock_guard<std::mutex> g(d->lib->mu);
    auto& all = d->lib->members;
    for (size_t i = 0; i < all.size(); i++)
      if (all[i] == d->m) {
        all.erase(all.begin() + (long)i);
        break;
      }
  }
  if (d->view) xcclose(d->view, 0);
  gBlock.ds_closes++;
  {
    std::lock_guard<std::mutex> g(gRec);
    // Without this a later KeyPoint would write into a deleted data set.
    if (gKeyed == d) gKeyed = nullptr;
  }
  delete d;
  return 0;
}

int32_t DsReopen(void* fd, int32_t mode) {
  gBlock.reopens++;
  {
    std::lock_guard<std::mutex> g(gRec);
    gBlock.last_reopen = mode;
  }
  // A refused reopen leaves the mode and the sharing state of the open as they were.
  if (int32_t rc = gBlock.reopen_rc.load()) return rc;
  DataSet* d = (DataSet*)fd;
  d->mode = mode;
  // Row-level sharing takes three steps: Info item 27 asks for it, this reopen grants it, and item
  // 26 then answers with `grant` in place of shr1.
  if (d->shr_asked) d->shr_granted = true;
  return 0;
}

int32_t DsFix(void*, XOPNSTR*) {
  gBlock.fixes++;
  return 0;
}

int32_t ColCount(void* fd, int32_t* n) {
  gBlock.col_asks++;
  *n = (int32_t)((DataSet*)fd)->cols.size();
  int32_t want = gBlock.ncols.load();
  if (want < 0) *n = want;
  return 0;
}

int32_t ColList(void* fd, XONLIST* list, NAMESTR** names) {
  if (gBlock.fail_prjl.load() != 0) return gBlock.fail_prjl.load();
  DataSet* d = (DataSet*)fd;
  for (size_t i = 0; i < d->cols.size(); i++) {
    NAMESTR& v = d->cols[i];
    memset(list[i].name, ' ', 32);
    memcpy(list[i].name, v.name_p, (size_t)v.namelen);
    list[i].offset = v.npos;
    list[i].type = v.ntype;
    list[i].len = (uint32_t)v.nlng;
    // In lazy mode the descriptions are left out, and the layer fetches them one at a time through
    // Describe, which writes into this same array; so the array has to outlive this call.
    names[i] = gBlock.lazy.load() ? nullptr : &v;
  }
  d->names = names;
  return 0;
}

// Item 56 tells the member's stored sort order (the column list stays
// with the open), item 57 stores one: at most 128 columns of the data set,
// negative descending.  fail_order makes both answer it.
int32_t SortOrder(DataSet* d, int32_t item, XO_SORT_ORDER* so) {
  if (gBlock.fail_order.load() != 0) return gBlock.fail_order.load();
  std::lock_guard<std::mutex> g(gRec);
  Member& m = *d->m;
  if (item == 56) {
    // The list is copied into the open because so->list points into it; the answer stays valid
    // until item 56 is asked again or the data set closes, even if the member's order changes.
    d->order = m.order;
    memcpy(so->collate, m.collate.data(), 8);
    so->flags = m.soflags;
    so->count = (int32_t)d->order.size();
    so->list = d->order.empty() ? nullptr : d->order.data();
    return 0;
  }
  const int32_t ncols = (int32_t)d->cols.size();
  // Everything is checked before anything is stored, so a refused order leaves the old one in
  // place. With 3 columns the values 1 to 3 and -1 to -3 pass.
  if (so->count < 0 || so->count > 128 || (so->count > 0 && !so->list)) return XH_RC_BADARG;
  const auto* vars = static_cast<const int32_t*>(so->list);
  for (int32_t i = 0; i < so->count; ++i)
    if (vars[i] == 0 || vars[i] < -ncols || vars[i] > ncols) return XH_RC_BADARG;
  m.order.assign(vars, vars + so->count);
  m.collate.assign(so->collate, 8);
  m.soflags = so->flags & 0xFFFF;
  return 0;
}

// The thread count a reader asks for is counted and kept.
int32_t ThreadCount(void*, int32_t count) {
  gBlock.thcnts++;
  gBlock.last_thcnt = count;
  // A count below 1 is refused, but it has been recorded by then.
  return count < 1 ? XH_RC_BADARG : 0;
}

// Answers questions about an open by item number. Several items answer only when a setting in the
// block allows it; those and unknown items fall through to the end, where the request is recorded
// and refused.
int32_t Info(void* fd, int32_t item, void* where) {
  DataSet* d = (DataSet*)fd;
  if (item == 1) {
    INFOSTR* in = (INFOSTR*)where;
    memset(in, 0, sizeof *in);
    memcpy(in->libname, "TSTLIB  ", 8);
    in->memname.len = (int16_t)d->name.size();
    memset(in->memname.name, ' ', 32);
    memcpy(in->memname.name, d->name.data(), d->name.size());
    memcpy(in->memtype, "XXXXXXXX", 8);
    in->opnmode = d->mode;
    in->num_vars = (int32_t)d->cols.size();
    in->rid_len = gBlock.rid_len.load() ? gBlock.rid_len.load() : 16;
    memset(in->sortedby.collate, ' ', sizeof in->sortedby.collate);
    // The sort order reported here comes from the block's own settings, up to 4 columns, and not
    // from the member as with item 56.
    if (gBlock.nsort_in > 0 && gBlock.nsort_in <= 4) {
      in->sortedby.count = gBlock.nsort_in;
      in->sortedby.list = gBlock.sort_in;
    }
    return 0;
  }
  if (item == 57) {
    // The order set is kept for the tests (at most 4 columns), and stored
    // with the member when there is one.
    const XO_SORT_ORDER* so = (const XO_SORT_ORDER*)where;
    const bool small = so->count >= 0 && so->count <= 4 && (so->count == 0 || so->list);
    if (small) {
      std::lock_guard<std::mutex> g(gRec);
      if (so->count > 0) memcpy(gBlock.sort_out, so->list, (size_t)so->count * 4);
      gBlock.nsort_out = so->count;
    }
    if (d->m) return SortOrder(d, item, const_cast<XO_SORT_ORDER*>(so));
    return small ? 0 : (int32_t)0x8001000e;
  }
  if (item == 2) {
    // The number of rows held includes deleted ones, as these keep their places. With no rows
    // configured a fixed count is given.
    int64_t n = gBlock.nrows.load() != 0 ? (int64_t)d->rows.size() : TSTENG_NRECS;
    memcpy(where, &n, 8);
    return 0;
  }
  if (item == 9) {
    int32_t n = gBlock.rid_len.load() ? gBlock.rid_len.load() : 16;
    memcpy(where, &n, 4);
    return 0;
  }
  if (item == 26 && gBlock.shr1.load() >= 0) {
    XHSHRSTR f = {(int16_t)(d->shr_granted ? gBlock.grant.load() : gBlock.shr1.load()), 0};
    memcpy(where, &f, sizeof f);
    return 0;
  }
  if (item == 27 && gBlock.shr1.load() >= 0) {
    XHSHRSTR f;
    memcpy(&f, where, sizeof f);
    // This only notes the wish; nothing changes for the caller before DsReopen succeeds.
    d->shr_asked = f.shr1 == 2;
    return 0;
  }
  if (item == 61 && gBlock.abandon.load() >= 0) {
    int32_t a = gBlock.abandon.load();
    memcpy(where, &a, 4);
    return 0;
  }
  if (item == 44) {
    // A null address tells the layer to bring its own buffer, which Read then fills.
    char* p = gBlock.no_buf.load() ? nullptr : d->buf.data();
    memcpy(where, &p, sizeof p);
    return 0;
  }
  if (item == 4) {
    int32_t n = (int32_t)d->cols.size();
    memcpy(where, &n, 4);
    return 0;
  }
  if ((item == 56 || item == 57) && d->m) return SortOrder(d, item, static_cast<XO_SORT_ORDER*>(where));
  std::lock_guard<std::mutex> g(gRec);
  gBlock.last_info_item = item;
  gBlock.last_info_where = where;
  return TSTENG_RC_INFO;
}

int32_t DsOptions(void*, int32_t env, TOKSTR* t, int32_t* used, XOPNSTR* opn) {
  {
    std::lock_guard<std::mutex> g(gRec);
    gBlock.last_env = env;
  }
  TOKEN* name = yttkpk(t, nullptr, 0);
  // Takes FIRSTOBS=n or OBS=n, three tokens in all. An unknown name and a wrong value have the
  // same two codes as in Parse.
  if (name->type != TOK_WORD || !(Is(name, "FIRSTOBS") || Is(name, "OBS"))) return (int32_t)0x80040065;
  bool first = Is(name, "FIRSTOBS");
  TOKEN* eq = yttkpk(t, name, 0);
  if (eq->type != TOK_SINGLE || !Is(eq, "=")) return (int32_t)0x80040066;
  TOKEN* v = yttkpk(t, eq, 0);
  if (v->type != TOK_INT) return (int32_t)0x80040066;
  int64_t n = strtoll(v->spell, nullptr, 10);
  if (first)
    opn->firstobs = n;
  else
    opn->obs = n;
  *used = 3;
  return 0;
}

int32_t Zero(void*) { return 0; }

// ------------------------------------------------------------ records

int64_t RidRow(const char* rid) {
  int64_t n = 0;
  // A record id has 16 bytes: the first is a code, the last 8 hold the row number from 1. Num2Rid
  // writes it with code 0.
  memcpy(&n, rid + 8, 8);
  return n;
}

void KeepCode(char c) {
  std::lock_guard<std::mutex> g(gRec);
  gBlock.last_rid_code = c;
}

int32_t RecLen(void* fd, int64_t* lrecl) {
  *lrecl = ((DataSet*)fd)->reclen;
  return 0;
}

// Row i (0-based) into the caller's buffer (the layer's own) or the
// engine's.
int32_t Read(DataSet* d, int64_t i, char** rec) {
  if (i < 0 || i >= (int64_t)d->rows.size() || d->gone[(size_t)i]) {
    // A failed read loses the current row, so an update or delete after it is refused instead of
    // hitting the row before. `next` stays where it was.
    d->cur = -1;
    return 0x00010001;
  }
  d->cur = i;
  d->next = i + 1;
  // The caller's buffer is used only when the engine withholds its own and one was given; *rec
  // tells where the row ended up.
  char* to = gBlock.no_buf.load() && *rec ? *rec : d->buf.data();
  memcpy(to, d->rows[(size_t)i].data(), (size_t)d->reclen);
  *rec = to;
  return 0;
}

// The next row: after a point by id the row itself; otherwise deleted
// rows are passed.
int32_t ReadNext(DataSet* d, char** rec) {
  // With row 2 deleted, reading on from row 1 gives row 3, but a point at row 2 followed by a read
  // answers that there is no such row. The flag holds for a single read.
  if (!d->pointed)
    while (d->next >= 0 && d->next < (int64_t)d->rows.size() && d->gone[(size_t)d->next]) d->next++;
  d->pointed = false;
  return Read(d, d->next, rec);
}

int32_t GetNext(void* fd, char** rec) {
  gBlock.getns++;
  // The exchange clears the setting, so the failure strikes once. No row is used up, and the next
  // call reads the one that was due.
  if (int32_t fail = gBlock.fail_getn.exchange(0)) return fail;
  return ReadNext((DataSet*)fd, rec);
}

// Declines every WHERE clause: the layer or its caller tests the rows.
int32_t WhereSet(void*, XOWOP* where) {
  gBlock.wsets++;
  // Taking a clause away, a null pointer, is accepted, as there is none to remove.
  return where ? (int32_t)0x8001000b : 0;
}

int32_t KeepList(void*, int32_t count, int32_t*, NAMESTR**, XONLIST**) {
  gBlock.keeps++;
  gBlock.last_keep = count;
  return 0;
}

int32_t GetRid(void* fd, char* rid, char** rec) {
  gBlock.getrs++;
  KeepCode(rid[0]);
  DataSet* d = (DataSet*)fd;
  // The id's first byte picks the row: n the next, c the current, p the one before, and 0, # or @
  // the row whose number the id holds. The last group subtracts 1 to get from ids to the index.
  switch (rid[0]) {
    case 'n':
      return ReadNext(d, rec);
    case 'c':
      return Read(d, d->cur, rec);
    case 'p':
      // Read moves `next` along as well, so after stepping back a plain read returns to the row
      // just left. A deleted row in front is not passed over.
      return Read(d, d->cur - 1, rec);
    case 0:
    case '#':
    case '@':
      return Read(d, RidRow(rid) - 1, rec);
    default:
      return (int32_t)0x8001000e;
  }
}

int32_t Point(void* fd, char* rid) {
  gBlock.points++;
  KeepCode(rid[0]);
  DataSet* d = (DataSet*)fd;
  if (rid[0] == 'd') {
    // Code d goes back to the first row, which is how a reader starts again.
    d->next = 0;
    d->cur = -1;
    return d->rows.empty() ? (int32_t)0x80077708 : 0;
  }
  if (rid[0] == 0 || rid[0] == '#' || rid[0] == '@') {
    // Only the position is stored here; a number without a row is noticed by the read that
    // follows.
    d->next = RidRow(rid) - 1;
    d->pointed = true;
    return 0;
  }
  return (int32_t)0x8001000e;
}

int32_t Num2Rid(void*, int64_t n, char* rid) {
  gBlock.n2rds++;
  memset(rid, 0, 16);
  memcpy(rid + 8, &n, 8);
  return 0;
}

int32_t Rid2Num(void*, char* rid, int64_t* n) {
  *n = RidRow(rid);
  return 0;
}

int32_t Note(void* fd, char* rid) {
  DataSet* d = (DataSet*)fd;
  // Noted again, the current row seems to have moved on by note_skew.
  const int64_t skew = d->cur >= 0 && d->cur == d->noted ? gBlock.note_skew.load() : 0;
  d->noted = d->cur;
  return Num2Rid(fd, d->cur + 1 + skew, rid);
}

// The k-th change of its kind on an open fails when asked.
bool Fault(int32_t* count, const std::atomic<int32_t>& k) { return ++*count == k.load() && k.load() > 0; }

int32_t Add(void* fd, char* buf) {
  gBlock.adds++;
  DataSet* d = (DataSet*)fd;
  if (Fault(&d->nadd, gBlock.fail_add)) return TSTENG_RC_FAULT;
  // The order is the same in Add, Update and Del: the fault is tested first, then the rows are
  // saved, then changed, so a failed change leaves the data set as it was.
  Changing(d);
  d->rows.emplace_back(buf, (size_t)d->reclen);
  d->gone.push_back(0);
  // The new row becomes the current one, so it can be noted or updated at once. `next` is not
  // moved.
  d->cur = (int64_t)d->rows.size() - 1;
  return 0;
}

int32_t Update(void* fd, char* buf) {
  gBlock.upds++;
  DataSet* d = (DataSet*)fd;
  if (d->cur < 0) return (int32_t)0x8004002c;
  if (Fault(&d->nupd, gBlock.fail_upd)) return TSTENG_RC_FAULT;
  Changing(d);
  d->rows[(size_t)d->cur].assign(buf, (size_t)d->reclen);
  {
    std::lock_guard<std::mutex> g(gRec);
    // The log of rewritten rows, by number from 1, stops at 16 entries; further updates still take
    // effect.
    if (gBlock.nrewrites >= 0 && gBlock.nrewrites < 16) gBlock.rewrites[gBlock.nrewrites++] = d->cur + 1;
  }
  return 0;
}

int32_t Del(void* fd) {
  if (gBlock.no_delete.load()) return (int32_t)0x8001000b;
  gBlock.dels++;
  DataSet* d = (DataSet*)fd;
  if (d->cur < 0) return (int32_t)0x8004002c;
  if (Fault(&d->ndel, gBlock.fail_del)) return TSTENG_RC_FAULT;
  Changing(d);
  // The row is only marked, since removing it would shift the numbers of all rows behind it and
  // break ids noted earlier.
  d->gone[(size_t)d->cur] = 1;
  d->next = d->cur + 1;
  // There is no current row after a delete, so a second delete or an update needs a new read
  // first.
  d->cur = -1;
  return 0;
}

int32_t DefCols(void* fd, NAMESTR** cols, int32_t n, int64_t* length) {
  gBlock.defvs++;
  DataSet* d = (DataSet*)fd;
  d->cols.clear();
  d->colnames.clear();
  d->colnames.reserve((size_t)n);
  for (int32_t i = 0; i < n; i++) {
    d->cols.push_back(*cols[i]);
    d->colnames.emplace_back(cols[i]->name_p, (size_t)cols[i]->namelen);
  }
  // The copied descriptions still point at the caller's names. They are turned to this open's own
  // strings after the loop, when neither vector grows any more.
  for (size_t i = 0; i < d->cols.size(); i++) d->cols[i].name_p = &d->colnames[i][0];
  Layout(d);
  *length = d->reclen;
  return 0;
}

int32_t Load(void* fd, char** buf) {
  // Lends out the open's record buffer, which holds one row; the caller fills it and passes an
  // address to AddLoad.
  gBlock.loads++;
  *buf = ((DataSet*)fd)->buf.data();
  return 0;
}

int32_t AddLoad(void* fd, char** buf) {
  gBlock.adds++;
  DataSet* d = (DataSet*)fd;
  Changing(d);
  // The row is copied, so the buffer can be filled again at once. Unlike Add, this neither moves
  // the current row nor tests for an injected fault.
  d->rows.emplace_back(*buf, (size_t)d->reclen);
  d->gone.push_back(0);  // a row added to an open that changes rows
  std::lock_guard<std::mutex> g(gRec);
  size_t n = (size_t)d->reclen < sizeof gBlock.last_row ? (size_t)d->reclen : sizeof gBlock.last_row;
  memcpy(gBlock.last_row, *buf, n);
  return 0;
}

int32_t Describe(void* fd, int32_t varnum) {
  gBlock.prjds++;
  DataSet* d = (DataSet*)fd;
  // Column numbers start at 1. ColList must have run before, as it supplies the array to write
  // into.
  if (varnum < 1 || varnum > (int32_t)d->cols.size() || !d->names) return (int32_t)0x8001000e;
  d->names[varnum - 1] = &d->cols[(size_t)varnum - 1];
  return 0;
}

int32_t NameUpdate(void*, NAMESTR*) {
  gBlock.namus++;
  return 0;
}

void MakeKey(XIKEYSTR* k, const char* name, int32_t parts) {
  // Clearing the record also sets `next` to null, which ends the chain of indexes for the one that
  // is last.
  memset(k, 0, sizeof *k);
  memcpy(k->kid, "KEY ", 4);
  memset(k->kname, ' ', 32);
  memcpy(k->kname, name, strlen(name));
  k->knamel = (int16_t)strlen(name);
  k->keyparts = parts;
}

int32_t Indexes(void* fd, XIKEYSTR** list) {
  DataSet* d = (DataSet*)fd;
  *list = nullptr;
  // BOTH uses the third column, so fewer than three columns mean no indexes.
  if (!gBlock.indexes.load() || d->cols.size() < 3) return 0;
  // Made once: the layer may rename them.
  if (d->keys_made) {
    *list = (XIKEYSTR*)d->both;
    return 0;
  }
  d->keys_made = true;
  XIKEYSTR* both = (XIKEYSTR*)d->both;
  MakeKey(&d->simple, "C1", 1);
  // The key parts point into d->cols, so the columns must not be laid out anew once the indexes
  // have been handed out.
  d->simple.kl[0] = {&d->cols[0], nullptr, &d->simple, 1, 0};
  d->simple.keylen = 8;
  MakeKey(both, "BOTH", 2);
  *xikpart(both, 0) = {&d->cols[0], nullptr, both, 1, 0};
  *xikpart(both, 1) = {&d->cols[2], nullptr, both, 3, 8};
  // BOTH joins C1 at offset 0 and C3 at offset 8, two numbers of 8 bytes, so its key is 16 bytes
  // long. It heads the list and C1 follows.
  both->keylen = 16;
  both->next = &d->simple;
  *list = both;
  return 0;
}

int32_t IndexSet(void* fd, XIKEYSTR* key) {
  std::lock_guard<std::mutex> g(gRec);
  gBlock.last_key = key;
  // Remembered globally because KeyPoint is not told which data set it works on; the index
  // selected last wins.
  gKeyed = (DataSet*)fd;
  return 0;
}

// A key positioning reads the keyed data set from its first row again: its
// rows are in no key order, so every row follows and the caller tests them.
int32_t KeyPoint(XIKEYSTR*, void*, int32_t, void*, int32_t) {
  std::lock_guard<std::mutex> g(gRec);
  if (!gKeyed) return (int32_t)0x8001000e;
  gKeyed->next = 0;
  gKeyed->cur = -1;
  return 0;
}

int32_t Order(void*, int32_t kind, int32_t n, int32_t* vars, int32_t*) {
  // With ordr_take off the request is declined without a trace. With it on every request is
  // recorded, but only kind 6 is accepted.
  if (!gBlock.ordr_take.load()) return (int32_t)0x8001000b;
  std::lock_guard<std::mutex> g(gRec);
  ++gBlock.ordrs;
  gBlock.last_ordr_kind = kind;
  gBlock.last_ordr_n = n;
  gBlock.last_ordr_var = n > 0 && vars ? vars[0] : 0;
  return kind == 6 ? 0 : (int32_t)0x8001000b;
}
}  // namespace

// tstnoent exports its entry point under another name than the engine's.
#ifdef TSTENG_NOENTRY
#define TSTENG_ENTRY tstnoent_start
#else
#define TSTENG_ENTRY TSTENG_NAME
#endif

extern "C" __attribute__((visibility("default"))) void TSTENG_ENTRY(int32_t count, void** vec) {
  // Called by the program after loading: it fills the entry table, then hands out the table, the
  // attributes and the block through vec. Slots not named here keep the zero of static storage.
  gBlock.entries++;
  memcpy(gBlock.tag, "TSTENG", 7);
  // The incoming pointers have to be saved before vec[0] to vec[2] are overwritten below. At most
  // 10 are kept, or fewer when count says so.
  for (int i = 0; i < 10 && i < count; i++) gBlock.vec[i] = vec[i];
  gEntries.yhelasg = Assign;
  gEntries.yheldas = Deassign;
  gEntries.yhelpar = Parse;
  gEntries.yhelpfr = FreeBag;
  gEntries.yhedlasg = Derive;
  gEntries.ydexist = Slot<ydexist_t>(Exist);
  gEntries.ydedel = Slot<ydedel_t>(Delete);
  gEntries.ydernm = Slot<ydernm_t>(Rename);
  gEntries.ydedopn = Slot<ydedopn_t>(DirOpen);
  gEntries.ydedrd = Slot<ydedrd_t>(DirRead);
  gEntries.ydedcls = Slot<ydedcls_t>(DirClose);
  gEntries.yceopen = Slot<yceopen_t>(BsOpen);
  gEntries.yceclos = Slot<yceclos_t>(BsClose);
  gEntries.yceread = Slot<yceread_t>(BsRead);
  gEntries.ycewrit = Slot<ycewrit_t>(BsWrite);
  gEntries.ycepnt = Slot<ycepnt_t>(BsPoint);
  gEntries.ycenote = Slot<ycenote_t>(BsNote);
  gEntries.ycepntd = Slot<ycepntd_t>(BsPointD);
  gEntries.ycenotd = Slot<ycenotd_t>(BsNoteD);
  gEntries.yceforc = Slot<yceforc_t>(BsForce);
  gEntries.ycelock = Slot<ycelock_t>(BsLock);
  gEntries.yleopen = Slot<yleopen_t>(CatOpen);
  gEntries.yleclos = Slot<yleclos_t>(CatClose);
  gEntries.ylemopn = Slot<ylemopn_t>(EntryOpen);
  gEntries.ylemcls = Slot<ylemcls_t>(EntryClose);
  gEntries.ylemrd = Slot<ylemrd_t>(EntryRead);
  gEntries.ylemwt = Slot<ylemwt_t>(EntryWrite);
  gEntries.yoeopen = Slot<yoeopen_t>(DsOpen);
  gEntries.yoeclos = Slot<yoeclos_t>(DsClose);
  gEntries.yoeropn = Slot<yoeropn_t>(DsReopen);
  gEntries.yoefix = Slot<yoefix_t>(DsFix);
  gEntries.yoepars = Slot<yoepars_t>(DsOptions);
  gEntries.yveprji = Slot<yveprji_t>(ColCount);
  gEntries.yveprjl = Slot<yveprjl_t>(ColList);
  gEntries.yveprjf = Slot<yveprjf_t>(Zero);
  gEntries.yoeinfo = Slot<yoeinfo_t>(Info);
  gEntries.yosthcnt = Slot<yosthcnt_t>(ThreadCount);
  gEntries.yoeforc = Slot<yoeforc_t>(Zero);
  gEntries.yveprje = Slot<yveprje_t>(RecLen);
  gEntries.yoegetn = Slot<xofp_getn_t>(GetNext);
  gEntries.yoegetr = Slot<xofp_getr_t>(GetRid);
  gEntries.yoepnt = Slot<xofp_pnt_t>(Point);
  gEntries.yoewset = Slot<yoewset_t>(WhereSet);
  gEntries.yoekeep = Slot<yoekeep_t>(KeepList);
  gEntries.yoen2rd = Slot<yoen2rd_t>(Num2Rid);
  gEntries.yoerd2n = Slot<yoerd2n_t>(Rid2Num);
  gEntries.yoenote = Slot<yoenote_t>(Note);
  gEntries.yoeadd = Slot<yoeadd_t>(Add);
  gEntries.yoeupd = Slot<yoeupd_t>(Update);
  gEntries.yoedel = Slot<yoedel_t>(Del);
  gEntries.yoeload = Slot<yoeload_t>(Load);
  gEntries.yoeaddl = Slot<xofp_add_t>(AddLoad);
  gEntries.yvedefv = Slot<yvedefv_t>(DefCols);
  gEntries.yveprjd = Slot<yveprjd_t>(Describe);
  gEntries.yvenamu = Slot<yvenamu_t>(NameUpdate);
  gEntries.yieobtn = Slot<yieobtn_t>(Indexes);
  gEntries.yieset = Slot<yieset_t>(IndexSet);
  gEntries.yiepnt = Slot<yiepnt_t>(KeyPoint);
  gEntries.yoeordr = Slot<yoeordr_t>(Order);
  gAttr.max_physname = 512;
  // vec[0] to vec[2] are answers, while vec[3] is read as the address of the caller's return code
  // and written through.
  vec[0] = &gEntries;
  vec[1] = &gAttr;
  vec[2] = &gBlock;
#ifdef TSTENG_FAIL
  *(int32_t*)vec[3] = TSTENG_RC_ENTRY;
#else
  *(int32_t*)vec[3] = 0;
#endif
}
