// The planner's singly linked list of untyped elements.
//
// A list is a plain head pointer (`sqllist`, null when empty) held by the
// caller; its nodes come zero-filled from the statement's memory (sqlmem)
// and go back to the statement's pool one by one.  The elements belong to
// the caller: nothing here copies or frees them, except through a release
// routine the caller hands to `destroy`.
//
// Callers never name the routines: sqllsti fills an operations table and
// every call goes through it.  There is no tail pointer and no count: every
// operation walks from the front.  Running out of statement memory never
// returns; the statement is abandoned (sqlmxit).  A list belongs to one
// statement on one thread; nothing is locked.
#pragma once

#include <cstdint>

struct SQL_GCB;

struct SQLLIST_NODE {
  void* datapointer;  // the element
  SQLLIST_NODE* next;
};
typedef SQLLIST_NODE* sqllist;

// Release routine: (control block, pointer).  destroy hands it each node.
typedef void (*fd_fptr)(SQL_GCB* gcb, void* p);
// Visit routine: (element) -> -1 stops a walk.
typedef int32_t (*pd_fptr)(void* p);
// Comparison: (key, element) -> 0 when they are equal.
typedef int32_t (*cd_fptr)(const void* key, const void* element);

// Results: 0 success, -1 failure.
struct sqllstf {
  int32_t (*init)(sqllist* p_L);
  void (*destroy)(SQL_GCB* gcb, sqllist* p_L, fd_fptr p_func_free);
  int32_t (*isempty)(sqllist L);
  int32_t (*insertf)(SQL_GCB* gcb, sqllist* p_L, void* data);
  int32_t (*insertb)(SQL_GCB* gcb, sqllist* p_L, void* data);
  // Links an existing node after prev_node (first when prev_node is null).
  int32_t (*inserta)(SQL_GCB* gcb, sqllist* p_L, SQLLIST_NODE* prev_node, SQLLIST_NODE* node);
  // deletef leaves *p_data alone on an empty list; deleteb clears it.
  int32_t (*deletef)(SQL_GCB* gcb, sqllist* p_L, void** p_data);
  int32_t (*deleteb)(SQL_GCB* gcb, sqllist* p_L, void** p_data);
  int32_t (*deletea)(SQL_GCB* gcb, sqllist* p_L, SQLLIST_NODE* node);
  int32_t (*traverse)(sqllist L, pd_fptr p_trav_f);
  int32_t (*find_key)(sqllist L, const void* key, cd_fptr p_cmp_f, SQLLIST_NODE** p_keynode);
  // The first node when lastreturn is null, else the node after it.
  SQLLIST_NODE* (*iterator)(sqllist L, SQLLIST_NODE* lastreturn);
  int32_t (*length)(sqllist L);
};

// Fills the thirteen slots.
void sqllsti(sqllstf* listfcb);
