// Locales of the NLS library stand-in.  A locale is known when its name has
// the form language[_TERRITORY][.codeset][@modifier] with an ISO 639-1
// language code (two letters), a territory of two letters or three digits, a
// codeset of letters, digits, "-" and "_" and a modifier of letters and
// digits; "C" and "POSIX" are known too.  The canonical spelling has the
// language in lower case and the territory in upper case: a name known only
// under its canonical spelling gets QK_RC_LOCALEWARN with the handle.
#include <cstdlib>
#include <cstring>

#include "qknlsint.h"

namespace qknls {

namespace {

const char kLanguages[] =
    "aa ab ae af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy "
    "da de dv dz ee el en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu "
    "hy hz ia id ie ig ii ik io is it iu ja jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky la lb "
    "lg li ln lo lt lu lv mg mh mi mk ml mn mr ms mt my na nb nd ne ng nl nn no nr nv ny oc oj om "
    "or os pa pi pl ps pt qu rm rn ro ru rw sa sc sd se sg si sk sl sm sn so sq sr ss st su sv sw "
    "ta te tg th ti tk tl tn to tr ts tt tw ty ug uk ur uz ve vi vo wa wo xh yi yo za zh zu";

const int32_t kNameMax = 63;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

bool KnownLanguage(char a, char b) {
  for (size_t i = 0; i + 1 < sizeof kLanguages - 1; i += 3)
    if (kLanguages[i] == a && kLanguages[i + 1] == b) return true;
  return false;
}

// Checks the form of `name` and writes its canonical spelling.
bool Canonical(const char* name, char* canon) {
  if (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0) {
    strcpy(canon, name);
    return true;
  }
  size_t n = strlen(name);
  if (n < 2 || !IsAlpha(name[0]) || !IsAlpha(name[1])) return false;
  canon[0] = Lower(name[0]);
  canon[1] = Lower(name[1]);
  if (!KnownLanguage(canon[0], canon[1])) return false;
  size_t i = 2;
  if (i < n && name[i] == '_') {
    canon[i++] = '_';
    size_t start = i;
    while (i < n && (IsAlpha(name[i]) || IsDigit(name[i]))) i++;
    size_t len = i - start;
    bool alpha = len == 2 && IsAlpha(name[start]) && IsAlpha(name[start + 1]);
    bool digits = len == 3 && IsDigit(name[start]) && IsDigit(name[start + 1]) && IsDigit(name[start + 2]);
    if (!alpha && !digits) return false;
    for (size_t k = start; k < i; k++) canon[k] = Upper(name[k]);
  }
  if (i < n && name[i] == '.') {
    canon[i++] = '.';
    size_t start = i;
    while (i < n && (IsAlpha(name[i]) || IsDigit(name[i]) || name[i] == '-' || name[i] == '_')) {
      canon[i] = name[i];
      i++;
    }
    if (i == start) return false;
  }
  if (i < n && name[i] == '@') {
    canon[i++] = '@';
    size_t start = i;
    while (i < n && (IsAlpha(name[i]) || IsDigit(name[i]))) {
      canon[i] = name[i];
      i++;
    }
    if (i == start) return false;
  }
  canon[i] = '\0';
  return i == n;
}

void DestroyLocale(void* self) { free(self); }

}  // namespace

QKStatus LocaleLookup(QK_EXT_S*, const QKChar* name, int32_t nchars, uint32_t flags, QKNLS_LOCALE** loc) {
  if (loc) *loc = nullptr;
  if (nchars < 0 || (nchars > 0 && !name)) return QK_RC_BADARG;
  if (nchars > kNameMax) return QK_RC_UNKLOCALE;
  char ascii[kNameMax + 1];
  for (int32_t i = 0; i < nchars; i++) {
    if (name[i] < 0x21 || name[i] > 0x7E) return QK_RC_UNKLOCALE;
    ascii[i] = (char)name[i];
  }
  ascii[nchars] = '\0';
  char canon[kNameMax + 1];
  if (!Canonical(ascii, canon)) return QK_RC_UNKLOCALE;
  if ((flags & 1) && loc) {
    QKNLS_LOCALE* l = (QKNLS_LOCALE*)calloc(1, sizeof(QKNLS_LOCALE));
    if (!l) return QK_RC_NOMEM;
    l->gen.destroy = DestroyLocale;
    strcpy(l->name, canon);
    *loc = l;
  }
  return strcmp(ascii, canon) == 0 ? 0 : QK_RC_LOCALEWARN;
}

}  // namespace qknls
