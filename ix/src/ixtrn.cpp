// Translation tables and the key makers of the build layer.
#include <cstring>

#include "hsnum.h"
#include "ixbld.h"

extern "C" {

// Provides 256-entry byte translation tables and joins typed parts into one key. The table
// routines fill, test, compare, apply and invert a table; the key makers append each part directly
// behind the last and return how many parts they finished, so a result below n tells the caller
// which part was refused.
int hsttsiz(void) { return 256; }

void hsttdfl(hs_trntbl_t* t) {
  for (int i = 0; i < 256; i++) t[i] = (hs_trntbl_t)i;
}

int hsttntv(const hs_trntbl_t* t) {
  for (int i = 0; i < 256; i++)
    if (t[i] != (hs_trntbl_t)i) return 0;
  return 1;
}

int hsttcmp(const hs_trntbl_t* t1, const hs_trntbl_t* t2) { return memcmp(t1, t2, 256) ? 1 : 0; }

int hsttrans(const hs_trntbl_t* t, void* bytes, int n) {
  unsigned char* b = (unsigned char*)bytes;
  for (int i = 0; i < n; i++) b[i] = t[b[i]];
  return 0;
}

// Swaps index and value: source[65] = 97 gives dest[97] = 65. If source repeats a value, the
// highest index wins and values it lacks leave their dest entries unset.
void hsttinv(hs_trntbl_t* dest, const hs_trntbl_t* source) {
  for (int i = 0; i < 256; i++) dest[source[i]] = (hs_trntbl_t)i;
}

int ixmkkey(const ix_var_t* parts, int n, void* key) {
  unsigned char* out = (unsigned char*)key;
  int done = 0;
  for (; done < n; done++) {
    const ix_var_t* p = &parts[done];
    if ((p->type != IX_CHARACTER && p->type != IX_NUMERIC) || p->length < 0) break;
    memcpy(out, p->value, (size_t)p->length);
    if (p->type == IX_NUMERIC) hscsdbl(out, p->length);
    out += p->length;
  }
  return done;
}

int ixgetkey(const void* row, const ix_varoff_t* parts, int n, void* key) {
  const unsigned char* r = (const unsigned char*)row;
  unsigned char* out = (unsigned char*)key;
  int done = 0;
  for (; done < n; done++) {
    const ix_varoff_t* p = &parts[done];
    if ((p->type != IX_CHARACTER && p->type != IX_NUMERIC) || p->length < 0 || p->offset < 0)
      break;
    if (p->type == IX_NUMERIC && p->length != 8) break;
    memcpy(out, r + p->offset, (size_t)p->length);
    // Converted in the key, so the row keeps its own bytes.
    if (p->type == IX_NUMERIC) hscsdbl(out, p->length);
    out += p->length;
  }
  return done;
}

}  // extern "C"
