// The planner's list container, reached through the table sqllsti fills.
#include "sqllist.h"

#include "sqlgcb.h"
#include "sqxstr.h"
#include "xm.h"

namespace {

// Overwrites *p_L without reading it, so the caller must pass an empty link; handing in the
// address of a tail's next field both creates the node and attaches it.
int32_t allocate_node(SQL_GCB* gcb, sqllist* p_L, void* data) {
  auto* n = static_cast<SQLLIST_NODE*>(sqlmem(gcb, sizeof(SQLLIST_NODE), 0));
  n->datapointer = data;
  n->next = nullptr;
  *p_L = n;
  return 0;
}

// Nulls only the variable it is given, so any list link to the node must be redirected separately.
void free_node(SQL_GCB* gcb, sqllist* p_L) {
  xmfree(gcb->sqlpool, *p_L, sizeof(SQLLIST_NODE));
  *p_L = nullptr;
}

int32_t init_list(sqllist* p_L) {
  *p_L = nullptr;
  return 0;
}

void destroy_list(SQL_GCB* gcb, sqllist* p_L, fd_fptr p_func_free) {
  SQLLIST_NODE* n = *p_L;
  while (n) {
    // The link is read first because free_node gives the node's memory back.
    SQLLIST_NODE* next = n->next;
    // The callback receives the node itself, not its datapointer as in traverse_list.
    if (p_func_free) p_func_free(gcb, n);
    free_node(gcb, &n);
    n = next;
  }
  *p_L = nullptr;
}

int32_t empty_list(sqllist L) { return L == nullptr ? 1 : 0; }

int32_t insert_front(SQL_GCB* gcb, sqllist* p_L, void* data) {
  SQLLIST_NODE* n = nullptr;
  allocate_node(gcb, &n, data);
  n->next = *p_L;
  *p_L = n;
  return 0;
}

int32_t insert_back(SQL_GCB* gcb, sqllist* p_L, void* data) {
  // Walking the links rather than the nodes lets an empty list, where the link is the head itself,
  // need no special case.
  sqllist* at = p_L;
  while (*at) at = &(*at)->next;
  return allocate_node(gcb, at, data);
}

int32_t insert_arb(SQL_GCB*, sqllist* p_L, SQLLIST_NODE* prev_node, SQLLIST_NODE* node) {
  if (!node) return -1;
  // A null prev_node means the front of the list.
  if (!prev_node) {
    node->next = *p_L;
    *p_L = node;
  } else {
    node->next = prev_node->next;
    prev_node->next = node;
  }
  return 0;
}

int32_t delete_arb(SQL_GCB* gcb, sqllist* p_L, SQLLIST_NODE* node) {
  if (!*p_L) return -1;
  if (*p_L == node) {
    *p_L = node->next;
  } else {
    SQLLIST_NODE* prev = *p_L;
    while (prev->next && prev->next != node) prev = prev->next;
    // The walk reached the tail without meeting node, so nothing is unlinked or freed.
    if (!prev->next) return -1;
    prev->next = node->next;
  }
  free_node(gcb, &node);
  return 0;
}

int32_t delete_front(SQL_GCB* gcb, sqllist* p_L, void** p_data) {
  if (!*p_L) return -1;
  *p_data = (*p_L)->datapointer;
  return delete_arb(gcb, p_L, *p_L);
}

int32_t delete_back(SQL_GCB* gcb, sqllist* p_L, void** p_data) {
  if (!*p_L) {
    *p_data = nullptr;
    return -1;
  }
  SQLLIST_NODE* last = *p_L;
  while (last->next) last = last->next;
  *p_data = last->datapointer;
  // Walks the list a second time to find the predecessor.
  return delete_arb(gcb, p_L, last);
}

// A loop rather than one call per node: the walk order and the stop are
// the same, and a long list cannot exhaust the thread's stack.
int32_t traverse_list(sqllist L, pd_fptr p_trav_f) {
  for (SQLLIST_NODE* n = L; n; n = n->next)
    if (p_trav_f(n->datapointer) == -1) return -1;
  return 0;
}

// p_keynode is written only on a match.
int32_t find_key(sqllist L, const void* key, cd_fptr p_cmp_f, SQLLIST_NODE** p_keynode) {
  for (SQLLIST_NODE* n = L; n; n = n->next)
    if (p_cmp_f(key, n->datapointer) == 0) {
      *p_keynode = n;
      return 0;
    }
  return -1;
}

// A null lastreturn starts at the head, so passing back the null that ends a walk restarts it.
SQLLIST_NODE* list_iterator(sqllist L, SQLLIST_NODE* lastreturn) {
  return lastreturn ? lastreturn->next : L;
}

int32_t length(sqllist L) {
  int32_t n = 0;
  for (; L; L = L->next) ++n;
  return n;
}

}  // namespace

// The table holds no list state, so one filled table serves many lists.
void sqllsti(sqllstf* f) {
  f->init = init_list;
  f->destroy = destroy_list;
  f->isempty = empty_list;
  f->insertf = insert_front;
  f->insertb = insert_back;
  f->inserta = insert_arb;
  f->deletef = delete_front;
  f->deleteb = delete_back;
  f->deletea = delete_arb;
  f->traverse = traverse_list;
  f->find_key = find_key;
  f->iterator = list_iterator;
  f->length = length;
}
