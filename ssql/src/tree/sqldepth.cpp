// The depth of a statement tree, measured without recursion: the walks of
// the later stages recurse along the tree, so a tree deeper than they may
// go is refused before they run (after the parse, and again once views
// and the passes have changed it).
#include <vector>

#include "sqldepth.h"

bool sqltoodeep(const SQLOP* root, int32_t limit) {
  struct Frame {
    const SQLOP* node;
    const SQLOP* blk;  // the block holding child `i`
    int32_t i;
  };
  if (!root || limit < 1) return root != nullptr;
  std::vector<Frame> stack;
  stack.reserve(64);
  stack.push_back({root, root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.node->code <= SQL_LFHI || f.i >= f.node->u.node.narg) {
      stack.pop_back();
      continue;
    }
    if (f.i > 0 && f.i % SQL_NARG == 0) f.blk = f.blk->u.node.ext;
    const SQLOP* kid = f.blk ? f.blk->u.node.arg[f.i % SQL_NARG] : nullptr;
    ++f.i;
    if (!f.blk) f.i = f.node->u.node.narg;
    if (!kid) continue;
    if ((int32_t)stack.size() >= limit) return true;
    stack.push_back({kid, kid, 0});
  }
  return false;
}
