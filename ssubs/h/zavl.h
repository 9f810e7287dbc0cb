// Intrusive balanced binary trees: the threaded AVL tree (zavl) and the
// plain balanced tree (ztre).  Callers put the node header at the start of
// their own records; the key lies at a caller-given byte offset in the same
// record.  Nothing here allocates or recurses.
//
// Threaded AVL tree: a link with bit 0 clear points to a child; with bit 0
// set it is a thread to the in-order predecessor (llink) or successor
// (rlink), the thread beyond either end being the value 1.  Records must be
// at least 2-byte aligned.  A tree is a pointer to its root, null when empty.
//
// Locking: none.  A tree belongs to one thread at a time, or to a lock held
// by its owner.
#pragma once

#include <cstdint>

#include "skb.h"

struct AVLTREE {
  AVLTREE* llink;
  AVLTREE* rlink;
  int16_t bal;  // -1 left higher, 0 even, +1 right higher
};
typedef AVLTREE zavlS;
typedef AVLTREE* zavlP;

// The plain tree's node: links are plain pointers, null at the leaves.
struct TREE {
  TREE* llink;
  TREE* rlink;
  int16_t bal;
};
typedef TREE tree_t;

// Compare of the plain tree: (new record, node record, len, off) giving a
// negative value, 0 or a positive value.
typedef int (*ztrecmp_t)(const void* now, const void* node, int len, int off);

extern "C" {

// ----------------------------------------------------- threaded AVL tree
// Keys compared by the builder's `cmp` over `n` bytes at `off`.  Insert
// returns `now`, or the node already holding an equal key (then `now` is
// not linked in).  Remove unlinks and returns the node with the key at
// `nowKey`, or returns null.
zavlP zavl_add_skb(zavlP* headptr, zavlP now, int off, skb_key_t* skbkey, int n);
zavlP zavl_find_skb(zavlP root, const void* nowKey, int off, skb_key_t* skbkey, int n);
zavlP zavl_rem_skb(zavlP* headptr, const void* nowKey, int off, skb_key_t* skbkey, int n);

// Keys that are arrays of `n` unsigned 32-bit integers at `off`, compared
// element by element (all keys equal for n <= 0).
zavlP zavl_add_uinta(zavlP* headptr, zavlP now, int off, int n);
zavlP zavl_find_uinta(zavlP root, const void* nowKey, int off, int n);
zavlP zavl_rem_uinta(zavlP* headptr, const void* nowKey, int off, int n);

// In-order walks; null at the ends, for an empty tree or a null node.
zavlP zavl_first_node(zavlP root);
zavlP zavl_last_node(zavlP root);
zavlP zavl_next_node(zavlP node);
zavlP zavl_prev_node(zavlP node);

// Turns the tree into a doubly linked list in key order and returns its
// first node: llink is the previous and rlink the next node, both with bit
// 0 set (mask it off); the ends are 1.  The tree is consumed.
zavlP zavl2list(zavlP root);

// ---------------------------------------------------- plain balanced tree
// Inserts `now` ordered by `func`, or without one by the typed compare of
// `len` (> 0 bytes, < 0 doubles) at `off`; returns `now` or the node
// already holding an equal key.
tree_t* ztrebdf(tree_t** headptr, tree_t* now, int len, int off, ztrecmp_t func);
// As ztrebdf with zcomoff for `type` 0 (32-bit integers) and -2 (doubles
// with missing values), the typed compare otherwise.
tree_t* ztrebld(tree_t** headptr, tree_t* now, int type, int off);
// The node whose key equals that of the record `now`, or null.
tree_t* ztrefdf(tree_t** headptr, const tree_t* now, int len, int off, ztrecmp_t func);
tree_t* ztrefnd(tree_t** headptr, const tree_t* now, int type, int off);
// Flattens the tree into an ascending list through llink, ending with a
// null llink, and stores its first node in *headptr.  The tree is consumed.
void ztrelst(tree_t** headptr);

}  // extern "C"
