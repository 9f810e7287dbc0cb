// Statement dispatch: every statement other than a prepared query runs
// through exectail, which hands it to the part of the engine that carries
// out its kind; sqldexec runs a statement text of the engine's own on the
// connection of a statement in progress.  The two small helpers of the
// native driver live here too: preparse_string, which blanks redundant
// parentheses around sub-queries before parsing (option PREPARSE), and
// SaveLibref, which records a libref a LIBREF statement assigned.
//
// Locking: none here.  exectail runs on its caller's thread; the abort
// jump buffer it installs is the thread's own.
#pragma once

#include <cstdint>

// Rewrites the NUL-terminated `text` in place: parentheses that directly
// enclose a SELECT (only parentheses and white space between them and the
// keyword) are replaced by blanks with their partners, all of them around
// the first SELECT of a prepared text (or of an executed text beginning
// with CREATE), all but one around every other SELECT.  Quoted text is
// passed over unchanged.  The scan stops at an unbalanced ")".
void preparse_string(char* text, int execute);
