// Helpers of the WHERE tests: reading an encoded clause and rendering the
// tree as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "tkwhere.h"
#include "wh.h"

namespace whtest {

using testkit::WhEncode;
using testkit::WhEnvelope;
using testkit::WhName;
using testkit::WhNode;
using testkit::WhNum;
using testkit::WhOp;
using testkit::WhText;

// A "0009" envelope.
inline WhEnvelope V9() {
  WhEnvelope e;
  e.ver = 9;
  return e;
}

// A node of a code and nothing else.
inline WhNode Leaf(int32_t code) {
  WhNode n;
  n.code = code;
  return n;
}

// a = b.
inline WhNode Eq(WhNode a, WhNode b) { return WhOp(SQL_CEQ, {std::move(a), std::move(b)}); }

// Pairs on the pool's free list.
inline int64_t FreePairs() {
  int64_t chunks = 0, nfree = 0;
  wh_poolstat(&chunks, &nfree);
  return nfree;
}

// Every pair the pool took is on its free list.
inline bool AllFree() {
  int64_t chunks = 0, nfree = 0;
  wh_poolstat(&chunks, &nfree);
  return nfree == chunks * 20;
}

// The text of a tree.
inline std::string Say(SQLOP* tree) {
  WH_HANDLE h{};
  h.tree = tree;
  char* text = nullptr;
  hs_int32_t rc = whsayit(&h, &text);
  EXPECT_TRUE(rc == 0 || rc == 1) << std::hex << rc;
  std::string s = text ? text : "";
  free(text);
  return s;
}

// A tree read from bytes, released with the object.
struct Tree {
  SQLOP* root = nullptr;
  hs_int32_t rc = 0;
  WH_HANDLE h{};
  Tree() = default;
  // Without a connection (wh_getatree) or, with `gcb`, as a WHERE clause.
  explicit Tree(const std::string& bytes, QVDGCB* gcb = nullptr, bool handle = false) {
    if (handle || gcb)
      rc = get_whclause(gcb, bytes.data(), (int64_t)bytes.size(), &h, &root);
    else
      rc = wh_getatree(bytes.data(), (int64_t)bytes.size(), &root);
  }
  ~Tree() { EXPECT_EQ(free_tree(&root, nullptr), 0); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  std::string Text() { return Say(root); }
};

// Starts the node pool once per test program.
class WhEnv : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(whgblinit(), 0); }
};

}  // namespace whtest
