// A table engine (the server's own, ZAVADIZ, unless the test names
// another) loaded in process, after what the worker's start makes ready: host support, the thread
// service, national-language support, the grouping's thread key, table
// storage (its trace off) and a library control block of the test's own;
// and all of it ended again.  Shared by the fixtures of this program that
// run statements or table requests over the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dagcb.h"
#include "hs.h"
#include "hsnls.h"
#include "vv.h"
#include "whgs.h"
#include "xdskit.h"
#include "xh.h"

namespace zavkit {

// The engine `engine` (its name, at most 8 characters) the only one
// allowed and loaded (*held), the library block installed (*saved: the
// one it replaced, *gcb: the test's).
inline void Start(XHETBL** held, void** saved, XH_GCB** gcb, const std::string& engine = "ZAVADIZ") {
  ASSERT_EQ(hsgblinit(), 0);
  ASSERT_EQ(vvinit(), 0);
  if (!HSGCB->nlsgcb) {
    ASSERT_EQ(hsnlsinit(), 0);
  }
  ASSERT_EQ(gsinit(), 0);
  ASSERT_EQ(dainit(), 0);
  datrace(0);
  setenv("ENGINEPATH", xdskit::EngineDir().c_str(), 1);
  setenv("ENGINELIST", engine.c_str(), 1);
  ASSERT_LE(engine.size(), 8u);
  ASSERT_EQ(yheload((engine + std::string(8 - engine.size(), ' ')).c_str(), held), 0);
  ASSERT_NO_FATAL_FAILURE(xdskit::OwnLibBlock(saved, gcb));
}

// Undoes Start: every library left in the block deassigned (none may hold
// a member open), the saved block put back, the engine unloaded.
inline void Stop(XHETBL* held, void* saved, XH_GCB* gcb) {
  xdskit::DropLibBlock(saved, gcb, true);
  yheunld(held);
  unsetenv("ENGINEPATH");
  unsetenv("ENGINELIST");
  daterm();
  vvterm();
}

}  // namespace zavkit
