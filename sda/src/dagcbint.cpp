// Interim: the storage options that the store's global block will hold,
// read from the option block on each use until the block does.
#include <cstring>

#include "dafcbint.h"
#include "op.h"

namespace {

// A character option of at most 8 characters, blank padded; the default
// when unset or longer.
void NameOption(const char* option, const char* dflt, char* out) {
  memcpy(out, dflt, 8);
  char* blk = opgtgbl();
  if (!blk) return;
  char value[64];
  int32_t len = 0;
  if (opgetop(blk, option, value, &len, (int32_t)sizeof value) != 0 || len < 0 || len > 8) return;
  memset(out, ' ', 8);
  memcpy(out, value, (size_t)len);
}

int32_t FlagOption(const char* option) {
  char* blk = opgtgbl();
  if (!blk) return 0;
  int32_t v = 0;
  int32_t len = (int32_t)sizeof v;
  return opgetop(blk, option, &v, &len) == 0 ? v : 0;
}

}  // namespace

extern "C" {

void dagcbdefxc(char* defcompress, char* defencrypt) {
  if (defcompress) NameOption("DEFCOMPRESS", "RYXORLC2", defcompress);
  if (defencrypt) NameOption("DEFENCRYPT", "RYXOCRYP", defencrypt);
}

int32_t dagcbnlstc(void) { return FlagOption("NLSTRANSCODE"); }
int32_t dagcbdirectio(void) { return FlagOption("DPFDIRECTIO"); }

}  // extern "C"
