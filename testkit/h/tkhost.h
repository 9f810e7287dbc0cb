// Test support: host support started for a test, with NLS loaded
// (header-only; the tests link every module).
#pragma once

#include <gtest/gtest.h>

#include "hs.h"

namespace testkit {

// Starts host support, hanging it in a global block of the tests' own when
// there is none yet, and loads NLS once.  Call it under
// ASSERT_NO_FATAL_FAILURE so that a failed load ends the set-up.
inline void StartHostNls() {
  hsgblinit();
  if (!HSGCB) {
    static HS_GCB block;
    HSGCB = &block;
  }
  if (!HSGCB->nlsgcb) {
    ASSERT_EQ(hsnlsinit(), 0);
  }
}

}  // namespace testkit
