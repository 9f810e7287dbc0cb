// ISPLINK(text, values...): the dialog-manager interface is not part of the
// server; it always gives 256 and leaves the result as it was.
#include "fnc.h"

extern "C" rctype fncispl(FNCPAR*, double*) { return FNC_BADARG; }
