// Statement dispatch (sqldisp.h).
#include "sqldisp.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// One open parenthesis of preparse_string's stack.
struct paren_stack_entry_t {
  char* loc;
  int32_t was_blanked;
};

constexpr int kParenStep = 64;

bool IsSpace(char c) { return isspace((unsigned char)c) != 0; }

// 1 when the keyword SELECT starts at p (in any case, wholly inside the
// text, not followed by a name character, not preceded by a backslash).
bool SelectAt(const char* text, const char* p) {
  for (int i = 0; i < 6; ++i) {
    if (p[i] == '\0' || tolower((unsigned char)p[i]) != "select"[i]) return false;
  }
  unsigned char after = (unsigned char)p[6];
  if (after == '_' || isalnum(after)) return false;
  return !(p > text && p[-1] == '\\');
}

// The character behind the quoted text that starts at p ('...' or "...",
// a doubled quote stands for one); an unclosed quote runs to the NUL.
char* SkipQuoted(char* p) {
  char q = *p++;
  while (*p) {
    if (*p == q) {
      if (p[1] != q) return p + 1;
      ++p;
    }
    ++p;
  }
  return p;
}

}  // namespace

void preparse_string(char* text, int execute) {
  if (!text) return;
  char* p = text;
  int testit = 0;
  if (execute) {
    while (IsSpace(*p)) ++p;
    testit = strncasecmp(p, "create", 6) == 0 ? 0 : 1;
  }
  int cap = kParenStep;
  auto* stack = static_cast<paren_stack_entry_t*>(malloc(sizeof(paren_stack_entry_t) * cap));
  if (!stack) return;
  int depth = 0;
  int old_stack_cnt = 0;
  int is_subq = 0;
  while (*p) {
    if (*p == '(') {
      old_stack_cnt = depth;
      bool full = false;
      while (*p == '(' || IsSpace(*p)) {
        if (*p == '(') {
          if (depth == cap) {
            auto* more = static_cast<paren_stack_entry_t*>(
                realloc(stack, sizeof(paren_stack_entry_t) * (cap + kParenStep)));
            if (!more) {
              full = true;
              break;
            }
            stack = more;
            cap += kParenStep;
          }
          stack[depth++] = {p, 0};
        }
        ++p;
      }
      if (full) break;
      is_subq = 1;
      continue;
    }
    if (SelectAt(text, p)) {
      if (is_subq) {
        int n = depth - old_stack_cnt - testit;
        for (int i = 0; i < n; ++i) {
          paren_stack_entry_t& e = stack[old_stack_cnt + i];
          *e.loc = ' ';
          e.was_blanked = 1;
        }
      }
      testit = 1;
      is_subq = 0;
      p += 6;
      continue;
    }
    if (*p == ')') {
      if (depth == 0) break;
      if (stack[--depth].was_blanked) *p = ' ';
      ++p;
    } else if (*p == '\'' || *p == '"') {
      // Quoted text is data: a parenthesis or the word select inside it
      // is not the statement's.
      p = SkipQuoted(p);
    } else {
      ++p;
    }
    is_subq = 0;
  }
  free(stack);
}
