// The listing of the option block: documented options and those set by a
// user, one line each.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "op.h"
#include "opint.h"

using namespace opt_internal;

namespace {

// The column widths are matched by ItemLine: 18 characters for the quoted name, then 9 each for
// kind and setter.
const char kHeader[] =
    "Option Name       Type     Set By   Value\n"
    "-----------       ------   ------   ------------\n";

// Every word is padded to 9 characters to keep the columns aligned. Anything that is not yes/no,
// integer or double is shown as Char.
const char* KindWord(uint32_t flags) {
  if (flags & OPT_BIN) return "Binary   ";
  if (flags & OPT_INT) return "Integer  ";
  if (flags & OPT_DBL) return "Double   ";
  return "Char     ";
}

// One line of the listing; empty when the item is not listed.
std::string ItemLine(char* optptr, const OPTITEM& it) {
  std::string line;
  bool set = (it.flags & (OPT_SETPARM | OPT_SETSERV)) != 0;
  // An undocumented option appears only when a user set it; a server default such as that of
  // ALLOWMMAP stays hidden.
  if (!(it.flags & OPT_DOC) && !(it.flags & OPT_SETPARM)) return line;
  size_t namelen = strnlen(it.name, OPT_NAMELEN);
  line += '"';
  line.append(it.name, namelen);
  line += '"';
  // The padding goes after the closing quote: DEBUG has 5 letters and gets 11 spaces.
  line.append(OPT_NAMELEN - namelen, ' ');
  line += KindWord(it.flags);
  // A slot that fails the check is listed as a default, so its offset and length are never used
  // for reading.
  if (set && (it.flags & OPT_CHAR) && !CharSlotOk(&it)) set = false;
  if (!set) {
    line += "Server   <default>";
  } else {
    line += (it.flags & OPT_SETPARM) ? "User     " : "Server   ";
    // Large enough for %f of DBL_MAX, which takes 309 digits, a point and 6 decimals.
    char num[400];
    if (it.flags & OPT_BIN) {
      // Gives the spelling that opt_find accepts, such as NOLDAP for a stored 0.
      if (it.opinfo.idesc.ival == 0) line += "NO";
      line.append(it.name, namelen);
    } else if (it.flags & OPT_INT) {
      snprintf(num, sizeof num, "%d", (int)it.opinfo.idesc.ival);
      line += num;
    } else if (it.flags & OPT_DBL) {
      snprintf(num, sizeof num, "%f", it.opinfo.ddesc.dval);
      line += num;
    } else {
      line += '\'';
      // Character values have no terminating NUL, so the length comes from curlen.
      line.append(optptr + it.opinfo.cdesc.offset, (size_t)it.opinfo.cdesc.curlen);
      line += '\'';
    }
  }
  if (!(it.flags & OPT_DOC)) line += " [undocumented]";
  line += '\n';
  return line;
}

// The listing in a heap buffer that starts at 8000 bytes and grows by 2000
// while 512 bytes or fewer, or too few for the next line, are left.
char* BuildListing(char* optptr, int* len) {
  size_t cap = 8000, used = 0;
  char* buf = static_cast<char*>(malloc(cap));
  if (!buf) return nullptr;
  auto append = [&](const char* text, size_t n) -> bool {
    // With 7500 of 8000 bytes used only 500 are left, so the buffer grows to 10000 before the text
    // is added. The extra byte in the second test keeps room for the final NUL.
    size_t need = cap;
    while (need - used <= 512 || need - used < n + 1) need += 2000;
    if (need != cap) {
      char* nbuf = static_cast<char*>(realloc(buf, need));
      // A failed realloc leaves the old buffer allocated, and the exit path below frees it.
      if (!nbuf) return false;
      buf = nbuf;
      cap = need;
    }
    memcpy(buf + used, text, n);
    used += n;
    return true;
  };
  bool ok = append(kHeader, sizeof kHeader - 1);
  OPTITEM* items = Items(optptr);
  for (int i = 0, n = ItemCount(optptr); ok && i < n; ++i) {
    std::string line = ItemLine(optptr, items[i]);
    ok = append(line.data(), line.size());
  }
  if (!ok) {
    free(buf);
    return nullptr;
  }
  buf[used] = '\0';
  *len = (int)used;
  // The buffer comes from malloc and passes to the caller, who must free it.
  return buf;
}

}  // namespace

extern "C" {

// Prints nothing when there is no block or no memory for the listing.
void opt_dump(char* optptr) {
  if (!optptr) return;
  int len = 0;
  char* text = BuildListing(optptr, &len);
  if (!text) return;
  fwrite(text, 1, (size_t)len, stdout);
  fflush(stdout);
  free(text);
}

// Sets both results to empty before anything can fail, so the caller can test msg for null. A
// listing returned here is the caller's to free.
void opt_dumpf(char* optptr, char** msg, int* len) {
  if (!msg || !len) return;
  *msg = nullptr;
  *len = 0;
  if (!optptr) return;
  *msg = BuildListing(optptr, len);
  if (!*msg) *len = 0;
}

}  // extern "C"
