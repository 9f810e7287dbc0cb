// Shared by the code generator's stream, declaration and emission sources.
#pragma once

#include <csetjmp>

#include "vg.h"
#include "vv.h"

// The code generator's process block (slot 6), or null before wginit.
inline VGGCB* wggcb() { return static_cast<VGGCB*>(vvgvgcb(6)); }

// The out-of-memory rule of the WG calls: the client's jump buffer when one
// is registered, else the status to return.
inline int32_t wgnomem(VGSEGHD* root) {
  if (root->err_jbuf) longjmp(*root->err_jbuf, WG_RC_NOMEM);
  return WG_RC_NOMEM;
}
