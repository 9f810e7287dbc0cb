// The user symbols that WHERE clauses and SQL statements may name after an
// at sign: RYXOUSR, RYXOGRP and RYXOSPEC of a token; the registration of
// the request core's hooks in the layers below it.
#include <cstring>

#include "qvmain.h"
#include "qvtbl.h"
#include "vggen.h"
#include "wh.h"

namespace {

bool Is(const char* sym, int symlen, const char* name) {
  int n = (int)strlen(name);
  return symlen == n && memcmp(sym, name, (size_t)n) == 0;
}

// A name of 8 characters: its length before the first blank.
int NameLen(const char* name) {
  int n = 0;
  while (n < 8 && name[n] != ' ') ++n;
  return n;
}

}  // namespace

extern "C" {

int32_t qvosymb(const char* sym, int symlen, char* buf, int* len, const PSTOKEN* token) {
  bool user = Is(sym, symlen, "RYXOUSR");
  if (user || Is(sym, symlen, "RYXOGRP")) {
    if (*len < 8) return QV_RC_SYMBUF;
    int32_t rc = user ? acupdcr(token, buf) : acupdcg(token, buf);
    if (rc != 0) return rc;
    *len = NameLen(buf);
    return 0;
  }
  if (Is(sym, symlen, "RYXOSPEC")) {
    if (*len < 5) return QV_RC_SYMBUF;
    int special = 0;
    int32_t rc = acupspc(token, &special);
    if (rc != 0) return rc;
    const char* v = (special & AC_SPECIAL) ? "TRUE" : "FALSE";
    *len = (int)strlen(v);
    memcpy(buf, v, (size_t)*len);
    return 0;
  }
  return 1;
}

int32_t qvosymb1(const char* sym, int symlen, char* buf, int* len, QVDGCB* gcb) {
  return qvosymb(sym, symlen, buf, len, &gcb->user_token);
}

// The resolver of the '@' literals of WHERE clauses (whsymbhook): qvosymb1
// for a connection; without one (gcb null) qvosymb for a token of nobody.
static int32_t qvwhsymb(const char* sym, int symlen, char* buf, int* len, QVDGCB* gcb) {
  if (gcb) return qvosymb1(sym, symlen, buf, len, gcb);
  PSTOKEN none;
  memset(&none, 0, sizeof none);
  return qvosymb(sym, symlen, buf, len, &none);
}

// Written once: qvinit runs again for every connection block, while other
// threads read the hooks.
void qvhooks(void) {
  if (vgfpehook != qvfpehook) vgfpehook = qvfpehook;
  if (whsymbhook != qvwhsymb) whsymbhook = qvwhsymb;
  whhooks();
}

}  // extern "C"
