// List links of table storage: every list of the store (libraries, path
// files, table control blocks, opens, codecs, member locks) is a ring of
// DA_LIST links through a head.  A head whose links point to itself is
// empty; an object on a list has its link as first member, so a link is
// also the object.
//
// Locking: none here; each list is guarded by the lock its owner names.
#pragma once

struct DA_LIST {
  DA_LIST* next;
  DA_LIST* prev;
};

inline void DaListInit(DA_LIST* h) { h->next = h->prev = h; }
inline bool DaListEmpty(const DA_LIST* h) { return h->next == h; }
inline void DaListPushHead(DA_LIST* h, DA_LIST* e) {
  e->next = h->next;
  e->prev = h;
  h->next->prev = e;
  h->next = e;
}
inline void DaListPushTail(DA_LIST* h, DA_LIST* e) {
  e->prev = h->prev;
  e->next = h;
  h->prev->next = e;
  h->prev = e;
}
// Takes e off its list; e is then an empty ring of its own.
inline void DaListUnlink(DA_LIST* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = e->prev = e;
}
