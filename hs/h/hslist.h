// Shared types of host support: list links and counted names.
//
// Every list of the server is a ring of HS_LIST links through a head; a head
// whose links point to itself is empty.  An object on a list usually has its
// link as first member, so a link is also the object.  The server core calls
// its links QV_LIST and table storage DA_LIST: the same type.
//
// The ring's links are checked where they are used (HS_ASSERT): a neighbour
// that does not point back means a list corrupted by a stale or foreign
// element.
//
// Locking: none here; each list is guarded by the lock its owner names.
#pragma once

#include <cstdint>

#include "hscheck.h"

struct HS_LIST {
  HS_LIST* next;
  HS_LIST* prev;
};
typedef HS_LIST hs_list_t;

inline void hslinit(HS_LIST* head) { head->next = head->prev = head; }
inline bool hslempty(const HS_LIST* head) { return head->next == head; }
inline void hslinshead(HS_LIST* head, HS_LIST* e) {
  HS_ASSERT(head->next->prev == head);
  e->next = head->next;
  e->prev = head;
  head->next->prev = e;
  head->next = e;
}
inline void hslinstail(HS_LIST* head, HS_LIST* e) {
  HS_ASSERT(head->prev->next == head);
  e->prev = head->prev;
  e->next = head;
  head->prev->next = e;
  head->prev = e;
}
// Takes e off its list; e is then an empty ring of its own.
inline void hslunlink(HS_LIST* e) {
  HS_ASSERT(e->prev->next == e && e->next->prev == e);
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = e->prev = e;
}

// A counted name: a 16-bit length and 32 characters, blank-padded.
#define U_SNAMELEN 32
struct U_SNAME {
  int16_t len;
  char name[U_SNAMELEN];
};
static_assert(sizeof(U_SNAME) == 34);
