// Stand-in index types for the framework and build tests: every entry and
// every type operation records its call in ixtest::Log(); results can be
// set per component ("m" the main component's type, "g" the global one's).
#pragma once

#include <string>

#include "hsnum.h"
#include "ixtest.h"

namespace ixfake {

using ixtest::Log;

// Gives tests a table of index types that do no indexing but log what they are asked to do. An
// opening function picks one of two static Type objects by component name, logs the call and
// either returns the code set there or hands out the operations with that object as their private
// pointer. The operations then find their name and result codes through this pointer. A test sets
// those codes after SetUp, which resets both objects, and before it calls the code under test.
struct Type {
  std::string name;
  hs_int32_t openrc = 0;   // create, append open, read open
  hs_int32_t addrc = 0;
  hs_int32_t finrc = 0;
  hs_int32_t slotrc = 0;   // every other slot
  // Zero counts as a value to report; a negative number leaves the caller's highobs as it was.
  hs_obsno_t highobs = -1; // what finish reports, -1: leave it
  bool fill = true;        // fill the slots
};
// Returns a reference, so a test changes the very object that later calls consult.
inline Type& Main() {
  static Type t;
  return t;
}
inline Type& Glob() {
  static Type t;
  return t;
}

// Logs a key as a whole number: a key built from 12.0 gives "12", and any fraction is dropped.
// hsrsdbl converts the bytes in place, so it works on a copy and the caller's key stays intact.
inline std::string K(const void* key) {
  if (!key) return "null";
  double d;
  unsigned char b[8];
  memcpy(b, key, 8);
  hsrsdbl(b, 8);
  memcpy(&d, b, 8);
  return std::to_string((long long)d);
}

// p is the Type that FillSpec stored. The call is logged before the result is returned, so a
// failing add still shows up in the log.
inline hs_int32_t Add(void* p, const void* key, hs_obsno_t obs, int32_t thr) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":add " + K(key) + " " + std::to_string(obs) + " " +
                  std::to_string(thr));
  return t->addrc;
}
inline hs_int32_t Srtadd(void* p, const void* key, hs_obsno_t obs, int32_t thr) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":srtadd " + K(key) + " " + std::to_string(obs) + " " +
                  std::to_string(thr));
  return t->addrc;
}
inline hs_int32_t Bucketadd(void* p, const void* key, hs_obsno_t obs, int32_t thr) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":bucketadd " + K(key) + " " + std::to_string(obs) + " " +
                  std::to_string(thr));
  return t->addrc;
}
// Logs highobs as it came in, before any override, so a test can check both what the caller passed
// and what it does with the answer. The counts 11 and 2 are fixed so that a test can recognise
// them.
inline hs_int32_t Finish(void* p, DA_KEYSTAT* st) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":finish " + std::to_string(st->highobs));
  if (t->highobs >= 0) st->highobs = t->highobs;
  st->numvals = 11;
  st->nummiss = 2;
  return t->finrc;
}
inline hs_int32_t Abort(void* p) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":abort");
  return t->slotrc;
}
inline hs_int32_t Del(void* p, const void* key, hs_obsno_t obs) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":del " + K(key) + " " + std::to_string(obs));
  return t->slotrc;
}
inline hs_int32_t Update(void* p, const void* o, const void* n, hs_obsno_t obs) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":update " + K(o) + " " + K(n) + " " + std::to_string(obs));
  return t->slotrc;
}
// Receives the whole operations structure instead of the private pointer, so the Type comes from
// ix_private. A null header is accepted and logged as "nohdr".
inline hs_int32_t Flush(IX_HEADER_D* h, DA_IDX*, IX_SPECIFIC_T* s, DA_FID*, U_SNAME*) {
  Type* t = (Type*)s->ix_private;
  Log().push_back(t->name + ":flush " + (h ? std::to_string(h->type) + "/" +
                                                 std::to_string(h->state)
                                           : std::string("nohdr")));
  return t->slotrc;
}
inline hs_int32_t Trntbl(void* p, hs_trntbl_t* tbl, int32_t dir) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":trntbl " + std::to_string(dir) + " " + std::to_string(tbl[65]));
  // Entry 65 was logged above with its incoming value. It changes only in the read direction, so a
  // test can tell whether the table read was passed on.
  if (dir == IX_READ_TRNTBL) tbl[65] = 'a';
  return t->slotrc;
}
inline hs_int32_t Find(void* p, const void* key, hs_obsno_t obs, hs_obsno_t* found) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":find " + K(key) + " " + std::to_string(obs));
  // Row 77 is stored even when slotrc makes the call fail; a null found is skipped.
  if (found) *found = 77;
  return t->slotrc;
}
inline hs_int32_t Trunc(void* p, hs_obsno_t obs) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":trunc " + std::to_string(obs));
  return t->slotrc;
}

inline void FillSpec(Type* t, IX_SPECIFIC_T* s) {
  // With fill off, the opening function still returns 0 but the caller's structure stays
  // untouched.
  if (!t->fill) return;
  *s = IX_SPECIFIC_T{t, Add, Srtadd, Bucketadd, Finish, Abort, Del, Update, Flush, Trntbl, Find,
                     Trunc};
}
// The type whose component this is (the global one's is "aux").
inline Type* Of(DA_IDX* iid) {
  // The cast relies on pub being the first member of MemComp, so iid must be the handle of such a
  // component. Names other than "aux" select the main type.
  return ((ixtest::MemComp*)iid)->name == "aux" ? &Glob() : &Main();
}

inline hs_int32_t Btrcr(IX_HEADER_D* h, DA_FID*, DA_IDX* iid, uint32_t opts, int32_t dlen,
                        IX_SPECIFIC_T* s) {
  Type* t = Of(iid);
  Log().push_back(t->name + ":btrcr " + std::to_string(h->type) + " " + std::to_string(opts) +
                  " " + std::to_string(dlen));
  // A set openrc ends the call after logging, with neither the header written nor the operations
  // filled in.
  if (t->openrc) return t->openrc;
  DAPWRITE(iid, h, (int32_t)sizeof *h, 0);
  FillSpec(t, s);
  return 0;
}
inline hs_int32_t Hycreat(IX_HEADER_D* h, DA_FID*, U_SNAME*, DA_IDX* iid, uint32_t opts,
                          IX_SPECIFIC_T* s, int32_t maxthreads) {
  Type* t = Of(iid);
  Log().push_back(t->name + ":hycreat " + std::to_string(h->type) + " " + std::to_string(opts) +
                  " " + std::to_string(maxthreads));
  if (t->openrc) return t->openrc;
  DAPWRITE(iid, h, (int32_t)sizeof *h, 0);
  FillSpec(t, s);
  return 0;
}
// Unlike the create entries, the append entries write no header; they log the type of the one they
// are given.
inline hs_int32_t Btrap(IX_HEADER_D* h, DA_IDX* iid, IX_SPECIFIC_T* s, DA_FID*, U_SNAME*,
                        uint32_t opts) {
  Type* t = Of(iid);
  Log().push_back(t->name + ":btrap " + std::to_string(h->type) + " " + std::to_string(opts));
  if (t->openrc) return t->openrc;
  FillSpec(t, s);
  return 0;
}
inline hs_int32_t Hyapnd(IX_HEADER_D* h, DA_IDX* iid, IX_SPECIFIC_T* s, DA_FID*, U_SNAME*,
                         uint32_t opts, int32_t) {
  Type* t = Of(iid);
  Log().push_back(t->name + ":hyapnd " + std::to_string(h->type) + " " + std::to_string(opts));
  if (t->openrc) return t->openrc;
  FillSpec(t, s);
  return 0;
}

// Read side: initseg puts the rows named by the term's value (a row
// number) and the next two into the term's list.
inline hs_int32_t Initseg(IX_INDEX_T*, IX_SEGOP_T* term, int32_t, int32_t) {
  hs_obsno_t r;
  memcpy(&r, term->value, 8);
  Log().push_back("initseg " + std::to_string(r));
  // A value of 5 adds rows 5, 6 and 7.
  for (hs_obsno_t i = r; i < r + 3; i++) ixadnum(term->list, i, 1024);
  return 0;
}
inline hs_int32_t Close(IX_INDEX_T* ix) {
  Log().push_back("typeclose");
  // The component is closed first, because its handle is reached through ix, which the next call
  // frees.
  ix->iid->mt.closeidx(ix->iid, DA_IDXCLEAN);
  ixfreeindex(ix);
  return 0;
}
inline hs_int32_t Btrof(IX_INDEX_T* ix, IX_HEADER_D* h, DA_IDX* iid) {
  Type* t = Of(iid);
  Log().push_back(t->name + ":btrof " + std::to_string(h->type));
  if (t->openrc) return t->openrc;
  ix->fp.close = Close;
  ix->fp.initseg = Initseg;
  return 0;
}
// Sets the close function alone, whereas Btrof also sets initseg.
inline hs_int32_t Hyopen(DA_FID*, U_SNAME*, ix_openopt_t opts, IX_INDEX_T* ix, IX_HEADER_D* h,
                         DA_IDX* iid, int32_t maxthreads) {
  Type* t = Of(iid);
  Log().push_back(t->name + ":hyopen " + std::to_string(h->type) + " " + std::to_string(opts) +
                  " " + std::to_string(maxthreads));
  if (t->openrc) return t->openrc;
  ix->fp.close = Close;
  return 0;
}
inline hs_int32_t Hydynfin(void* p, DA_KEYSTAT* st) {
  Type* t = (Type*)p;
  Log().push_back(t->name + ":dynfin");
  // Reports a fixed 5 and ignores Type::highobs, which sets it apart from Finish.
  st->highobs = 5;
  return t->finrc;
}

// The entries are matched by position, so their order must follow the members of IX_TYPETAB.
inline const IX_TYPETAB kTab = {Btrcr, Btrap, Btrof, Hycreat, Hyapnd, Hyopen, Hydynfin};

// Puts the stand-ins in place for one test.
class TypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log().clear();
    // Both objects are static and outlive a test; assigning a new Type also puts the result codes
    // and fill back to their defaults.
    Main() = Type{"m"};
    Glob() = Type{"g"};
    ixtypetab = &kTab;
  }
  void TearDown() override { ixtypetab = &ixtypedefault; }
};

}  // namespace ixfake
