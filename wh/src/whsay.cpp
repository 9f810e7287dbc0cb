// WHERE clause text and tree listing: a tree rendered in the clause
// language of the clients (for audit records, the planner's trace and the
// range clauses of cluster members), and the sideways graph of a tree that
// the planner writes to its trace stream.
//
// The text goes to log lines and audit records, so it never carries a
// control byte: a literal holding one is written as a hexadecimal literal
// ('0A41'x) and a name shows it as \xHH.
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "daidx.h"
#include "wh.h"

namespace {

// Text builder.
struct WHSAY {
  // putit keeps len below alc, so the zero that ends the text has room even after the last byte.
  int64_t alc;   // bytes allocated for txt
  int64_t len;   // bytes used
  char* txt;
  // Reused from one literal to the next; whsayit frees it when the whole text is done, whatever
  // the outcome.
  char* work;    // assembles a quoted literal; grows as needed
  int64_t worksize;
};

// How sayit writes one operator: its text, where that text goes among the children, and whether
// the whole expression is put in parentheses.
struct OPREP {
  char spell[16];
  int16_t code;
  int16_t where;  // 0 between children, 1 after each, 2 before each, 3 special
  int16_t paren;
};

// Operators not listed here, such as the IN, BETWEEN and function call nodes, fall to the last
// entry, whose where of 3 sends sayit to its switch. That entry must stay at index 38, because
// Entry returns it by position.
const OPREP oprep[39] = {
    {" or ", SQL_LOR, 0, 1},
    {" and ", SQL_LAND, 0, 1},
    {"not ", SQL_LNOT, 2, 1},
    {" is null ", SQL_ISNL, 1, 1},
    {" is not null ", SQL_NTNL, 1, 1},
    {", ", SQL_SET, 0, 1},
    {", ", SQL_STNX, 0, 1},
    {"=", SQL_CEQ, 0, 1},
    {" not = ", SQL_CNE, 0, 1},
    {"<", SQL_CLT, 0, 1},
    {"<=", SQL_CLE, 0, 1},
    {">", SQL_CGT, 0, 1},
    {">=", SQL_CGE, 0, 1},
    {"=:", SQL_CTEQ, 0, 1},
    {" not =: ", SQL_CTNE, 0, 1},
    {"<:", SQL_CTLT, 0, 1},
    {"<=:", SQL_CTLE, 0, 1},
    {">:", SQL_CTGT, 0, 1},
    {">=:", SQL_CTGE, 0, 1},
    {" =* ", SQL_SDX, 0, 0},
    {" not =* ", SQL_NSDX, 0, 0},
    {"+", SQL_AADD, 0, 1},
    {"-", SQL_ASUB, 0, 1},
    {"*", SQL_AMUL, 0, 1},
    {"/", SQL_ADIV, 0, 1},
    {"<>", SQL_MAX, 0, 1},
    {"><", SQL_MIN, 0, 1},
    {"**", SQL_APOW, 0, 1},
    {"-", SQL_ANEG, 2, 0},
    {"||", SQL_CONC, 0, 1},
    {" thru ", SQL_RANB, 0, 0},
    {" thru ^", SQL_RANL, 0, 0},
    {" ^thru ", SQL_RANH, 0, 0},
    {" ^thru ^", SQL_RANN, 0, 0},
    {" like ", SQL_LIKE, 0, 0},
    {" not like ", SQL_NLKE, 0, 0},
    {" contains ", SQL_CONT, 0, 0},
    {" not contains ", SQL_NCON, 0, 0},
    {"            ", 29999, 3, 0},
};

// Each string is eight characters plus the ending zero. The listing depends on that width: one
// marker and eight characters put an operator's bar nine columns past its indent.
struct CODENAME {
  char string[9];
  int16_t code;
};

const CODENAME codetable[79] = {
    {"-NULL---", 0},   {"-NAME = ", 1},   {"-LITN = ", 2},   {"-LITC = ", 3},
    {"-FNAM = ", 4},   {"-STAR---", 5},   {"-USER---", 6},   {"-TABL---", 7},
    {"-WNAM---", 8},   {"-ANAM---", 9},   {"-LABL---", 10},  {"-HNAM---", 11},
    {"-SUBQ---", 12},  {"-SUBP---", 13},  {"-SYM----", 14},  {"-BYNM---", 15},
    {"-JTAG---", 16},  {"-UNDO---", 17},  {"-CLR----", 18},  {"-FMT----", 19},
    {"-NTGR---", 20},  {"-FUNC = ", 21},  {"-DREF---", 22},  {"-SOBT---", 23},
    {"-SAY----", 24},  {"-EXTL---", 25},  {"-XNAM---", 26},  {"-EXTQ---", 27},
    {"-SETN---", 30},  {"-SETC---", 31},  {"-SAME---", 70},  {"-LOR----", 220},
    {"-LAND---", 221}, {"-LNOT---", 222}, {"-INOT---", 240}, {"-IN-----", 241},
    {"-NIN----", 242}, {"-BETW---", 243}, {"-NBTW---", 244}, {"-LIKE---", 245},
    {"-NLKE---", 246}, {"-CONT---", 247}, {"-NCON---", 248}, {"-ISNL---", 249},
    {"-NTNL---", 250}, {"-TIN----", 251}, {"-TNIN---", 252}, {"-SDX----", 255},
    {"-NSDX---", 256}, {"-CEQ----", 260}, {"-CNE----", 261}, {"-CLT----", 262},
    {"-CLE----", 263}, {"-CGT----", 264}, {"-CGE----", 265}, {"-CTEQ---", 270},
    {"-CTNE---", 271}, {"-CTLT---", 272}, {"-CTLE---", 273}, {"-CTGT---", 274},
    {"-CTGE---", 275}, {"-AADD---", 280}, {"-ASUB---", 281}, {"-AMUL---", 282},
    {"-ADIV---", 283}, {"-ANEG---", 284}, {"-APOW---", 285}, {"-APOS---", 286},
    {"-CONC---", 300}, {"-MIN----", 305}, {"-MAX----", 306}, {"-FLST---", 320},
    {"-FTRN---", 324}, {"-RANB---", 360}, {"-RANL---", 361}, {"-RANH---", 362},
    {"-RANN---", 363}, {"-SET----", 380}, {"-STNX---", 383},
};

const int kSetShown = 25;  // values of a set written before "<n more>"
const char kHex[] = "0123456789ABCDEF";

// Bytes from 0x80 up do not count as control bytes, so the clause text passes them through
// unchanged. ListChar has a stricter test of its own.
bool Control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A missing value is a NaN whose top 16 bits are all ones. The test reads the bits, since
// comparing a NaN with anything by value tells nothing about which NaN it is.
bool IsMissing(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return (b >> 48) == 0xFFFF;
}

// Appends n bytes and ends the text with a zero again. Growth leaves 80 bytes to spare: with alc
// 80, len 70 and n 20, 91 bytes are needed and 180 are allocated. If realloc fails, the old text
// still belongs to the builder and whsayit frees it.
hs_int32_t putit(WHSAY* b, const char* s, int64_t n) {
  if (n <= 0) return 0;
  if (b->len + n + 1 > b->alc) {
    int64_t alc = b->alc + n + 80;
    char* t = (char*)realloc(b->txt, (size_t)alc);
    if (!t) return WH_RC_NOMEM;
    b->txt = t;
    b->alc = alc;
  }
  memcpy(b->txt + b->len, s, (size_t)n);
  b->len += n;
  b->txt[b->len] = '\0';
  return 0;
}

hs_int32_t Puts(WHSAY* b, const char* s) { return putit(b, s, (int64_t)strlen(s)); }

// %g keeps six significant digits, so 1234567 is written as 1.23457e+06.
hs_int32_t PutNumber(WHSAY* b, double d) {
  if (IsMissing(d)) return Puts(b, ".");
  char buf[48];
  snprintf(buf, sizeof buf, "%g", d);
  return Puts(b, buf);
}

// A name without trailing blanks; control bytes as \xHH.
hs_int32_t PutName(WHSAY* b, const char* name, int n) {
  n = vzstrip(name, n);
  hs_int32_t rc = 0;
  for (int i = 0; rc == 0 && i < n; i++) {
    unsigned char c = (unsigned char)name[i];
    if (Control(c)) {
      char e[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      // The four characters have no ending zero, so they go through putit with a length and not
      // through Puts.
      rc = putit(b, e, 4);
    } else {
      rc = putit(b, name + i, 1);
    }
  }
  return rc;
}

// Makes the work buffer hold at least need bytes. Its address may change, so saychar takes the
// pointer only after this call.
hs_int32_t Work(WHSAY* b, int64_t need) {
  if (need <= b->worksize) return 0;
  char* w = (char*)realloc(b->work, (size_t)need);
  if (!w) return WH_RC_NOMEM;
  b->work = w;
  b->worksize = need;
  return 0;
}

// A literal quoted: in single quotes, or in double quotes when it holds a
// single quote (doubling its double quotes); in hexadecimal when it holds
// a control byte.
hs_int32_t saychar(WHSAY* b, const char* s, int64_t n) {
  // A negative length or a null pointer is written as an empty literal, ''.
  if (n < 0 || (n > 0 && !s)) n = 0;
  bool squote = false, dquote = false, ctl = false;
  for (int64_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    squote |= c == '\'';
    dquote |= c == '"';
    ctl |= Control(c);
  }
  // The hexadecimal form is the longest: two digits a byte, two quotes and the x. The two bytes 41
  // 0A become '410A'x, which is 2 * 2 + 3 = 7 characters.
  hs_int32_t rc = Work(b, 2 * n + 3);
  if (rc != 0) return rc;
  char* w = b->work;
  int64_t k = 0;
  if (ctl) {
    w[k++] = '\'';
    for (int64_t i = 0; i < n; i++) {
      unsigned char c = (unsigned char)s[i];
      w[k++] = kHex[c >> 4];
      w[k++] = kHex[c & 15];
    }
    w[k++] = '\'';
    w[k++] = 'x';
  } else {
    char q = squote ? '"' : '\'';
    w[k++] = q;
    for (int64_t i = 0; i < n; i++) {
      // Double quotes are doubled only when they are also the enclosing quote: a'b"c becomes
      // "a'b""c", while a"b stays 'a"b'.
      if (squote && dquote && s[i] == '"') w[k++] = '"';
      w[k++] = s[i];
    }
    w[k++] = q;
  }
  return putit(b, w, k);
}

// Never returns null: a code without an entry gets the special one, so sayit need not check the
// result.
const OPREP* Entry(int code) {
  for (const OPREP& o : oprep)
    if (o.code == code) return &o;
  return &oprep[38];
}

hs_int32_t sayit(WHSAY* b, SQLOP* node);

hs_int32_t sayleaf(WHSAY* b, SQLOP* node) {
  switch (node->code) {
    case SQL_NULL:
      return 0;
    case SQL_NAME:
    case SQL_FNAM:
    case SQL_WNAM:
    case SQL_ANAM:
      return PutName(b, node->u.vleaf.name, node->u.vleaf.namelen);
    case SQL_FUNC:
      return PutName(b, node->u.func.name, node->u.func.namelen);
    case SQL_STAR:
      return Puts(b, "*");
    case SQL_USER:
      return Puts(b, "USER");
    case SQL_LITN:
      return PutNumber(b, node->u.nleaf.nbr);
    case SQL_LITC:
    case SQL_LABL:
      return saychar(b, node->u.cleaf.c, node->u.cleaf.leng);
    case SQL_FMT: {
      const SQLOP_FMT* f = &node->u.fmt;
      // A format without a name is written as F. Width 8 with 2 decimals gives F8.2, and a format
      // named DATE of width 9 with no decimals gives DATE9. with its dot, which is written in
      // every case.
      hs_int32_t rc = vzstrip(f->name, f->namelen) > 0 ? PutName(b, f->name, f->namelen)
                                                      : Puts(b, "F");
      char buf[16];
      if (rc == 0 && f->wid > 0) {
        snprintf(buf, sizeof buf, "%d", f->wid);
        rc = Puts(b, buf);
      }
      if (rc == 0) rc = Puts(b, ".");
      if (rc == 0 && f->ndec != 0) {
        snprintf(buf, sizeof buf, "%d", f->ndec);
        rc = Puts(b, buf);
      }
      return rc;
    }
    case SQL_SETN:
    case SQL_SETC: {
      const SQLOP_SETLEAF* s = &node->u.setleaf;
      hs_int32_t rc = 0;
      for (int32_t i = 0; rc == 0 && i < s->num && s->p; i++) {
        // A set of 30 values shows 25, each followed by a comma, and then <5 more>.
        if (i == kSetShown) {
          char buf[32];
          snprintf(buf, sizeof buf, "<%d more>", s->num - i);
          return Puts(b, buf);
        }
        if (node->code == SQL_SETN) {
          rc = PutNumber(b, ((const double*)s->p)[i]);
        } else {
          // Strings lie in slots of len + 1 bytes: with len 8, member 3 starts at byte 27. The
          // multiplication is done in 64 bits so that a large set does not overflow, and strnlen
          // stops at len if the slot has no zero before that.
          const char* str = (const char*)s->p + (int64_t)i * (s->len + 1);
          rc = saychar(b, str, (int64_t)strnlen(str, (size_t)s->len));
        }
        if (rc == 0) rc = Puts(b, ",");
      }
      return rc;
    }
    default: {
      hs_int32_t rc = Puts(b, "??leaf??");
      // 1 marks an unknown leaf. Callers go on only while the code is 0, so the text ends here
      // with its parentheses left open, but whsayit still hands it out along with the 1.
      return rc != 0 ? rc : 1;
    }
  }
}

hs_int32_t saybetw(WHSAY* b, SQLOP* node) {
  hs_int32_t rc = sayit(b, get_child(node, 0));
  if (rc == 0) rc = Puts(b, node->code == SQL_NBTW ? " not between " : " between ");
  if (rc == 0) rc = sayit(b, get_child(node, 1));
  if (rc == 0) rc = Puts(b, " and ");
  if (rc == 0) rc = sayit(b, get_child(node, 2));
  return rc;
}

hs_int32_t sayin(WHSAY* b, SQLOP* node) {
  hs_int32_t rc = sayit(b, get_child(node, 0));
  const char* op = " ??? ";
  switch (node->code) {
    case SQL_IN: op = " in ("; break;
    case SQL_NIN: op = " not in ("; break;
    case SQL_TIN: op = " in: ("; break;
    case SQL_TNIN: op = " not in: ("; break;
    default: break;
  }
  if (rc == 0) rc = Puts(b, op);
  SQLOP* list = node->u.node.narg > 1 ? get_child(node, 1) : nullptr;
  // The members of an operator node are written here one by one, because passing the list itself
  // to sayit would add the second pair of parentheses that the set entries ask for. A leaf, such
  // as a packed value set, goes to sayit whole.
  if (rc == 0 && list && list->code > SQL_LFHI) {
    for (int32_t i = 0; rc == 0 && i < list->u.node.narg; i++) {
      if (i > 0) rc = Puts(b, ", ");
      if (rc == 0) rc = sayit(b, get_child(list, i));
    }
  } else if (rc == 0) {
    rc = sayit(b, list);
  }
  if (rc == 0) rc = Puts(b, ")");
  return rc;
}

// Child 0 names the function and the arguments start at child 1, so a node with three children is
// written as f(a, b).
hs_int32_t sayfunc(WHSAY* b, SQLOP* node) {
  SQLOP* f = get_child(node, 0);
  hs_int32_t rc = 0;
  if (f && f->code == SQL_FUNC)
    rc = PutName(b, f->u.func.name, f->u.func.namelen);
  else if (f && f->code <= SQL_LFHI && f->code != SQL_NULL)
    rc = PutName(b, f->u.vleaf.name, f->u.vleaf.namelen);
  if (rc == 0) rc = Puts(b, "(");
  for (int32_t i = 1; rc == 0 && i < node->u.node.narg; i++) {
    if (i > 1) rc = Puts(b, ", ");
    if (rc == 0) rc = sayit(b, get_child(node, i));
  }
  if (rc == 0) rc = Puts(b, ")");
  return rc;
}

// Walks the tree depth first, appending as it goes; the first code other than 0 stops all levels.
// Leaves must be turned away before narg is read, since leaves keep other members of the union u.
hs_int32_t sayit(WHSAY* b, SQLOP* node) {
  if (!node) return Puts(b, "/* NULL */");
  if (node->code <= SQL_LFHI) return sayleaf(b, node);
  const OPREP* o = Entry(node->code);
  hs_int32_t rc = o->paren ? Puts(b, "(") : 0;
  int32_t n = node->u.node.narg;
  // An infix operator goes between all children, so an OR of three gives (a or b or c). A prefix
  // or postfix one is repeated for each child.
  for (int32_t i = 0; rc == 0 && o->where != 3 && i < n; i++) {
    if (o->where == 0 && i > 0) rc = Puts(b, o->spell);
    if (rc == 0 && o->where == 2) rc = Puts(b, o->spell);
    if (rc == 0) rc = sayit(b, get_child(node, i));
    if (rc == 0 && o->where == 1) rc = Puts(b, o->spell);
  }
  if (rc == 0 && o->where == 3) {
    switch (node->code) {
      case SQL_IN:
      case SQL_NIN:
      case SQL_TIN:
      case SQL_TNIN:
        rc = sayin(b, node);
        break;
      case SQL_BETW:
      case SQL_NBTW:
        rc = saybetw(b, node);
        break;
      case SQL_FLST:
        rc = sayfunc(b, node);
        break;
      default:
        // Unlike an unknown leaf, an unknown operator leaves the code at 0, so the rest of the
        // tree is still written.
        rc = Puts(b, "?special?");
        break;
    }
  }
  if (rc == 0 && o->paren) rc = Puts(b, ")");
  return rc;
}

// ----------------------------------------------------------------- listing
const int kPrefix = 255;
// An operator at indent 245 sets pfx[254], the last byte before the ending zero at 255. The root
// starts at 1 and each level adds 10, so 25 levels fit (the last at 241) and the next, at 251,
// prints the overflow line.
const int kMaxIndent = 245;

// At most 32 bytes of the name are read, whatever length the node claims.
void ListName(FILE* fp, const char* name, int n) {
  if (n < 0) n = 0;
  if (n > 32) n = 32;
  for (int i = 0; i < n; i++) {
    unsigned char c = (unsigned char)name[i];
    if (Control(c))
      fprintf(fp, "\\x%c%c", kHex[c >> 4], kHex[c & 15]);
    else
      fputc(c, fp);
  }
}

// One byte outside 0x20 to 0x7E turns the whole literal into hexadecimal, so the bytes 41 FF are
// listed as ['41FF'X].
void ListChar(FILE* fp, const char* s, int n) {
  if (n < 0 || !s) n = 0;
  bool printable = true;
  for (int i = 0; i < n; i++)
    if ((unsigned char)s[i] < 0x20 || (unsigned char)s[i] > 0x7E) printable = false;
  if (printable) {
    // The precision n limits how much is read, so the string needs no ending zero.
    fprintf(fp, "['%*.*s']", n, n, s);
    return;
  }
  fputs("['", fp);
  for (int i = 0; i < n; i++) fprintf(fp, "%02X", (unsigned char)s[i]);
  fputs("'X]", fp);
}

// Leaves the bracket open: the caller closes it, after adding the kind of a date or time literal
// if there is one.
void ListNumber(FILE* fp, double d) {
  if (IsMissing(d))
    fputs("[.", fp);
  else
    fprintf(fp, "[%g", d);
}

// The index that covers a column wholly, from the parent's planning record.
void ListIndex(FILE* fp, SQLOP* parent) {
  if (!parent || !parent->nodeinfo) return;
  const wh_node_t* w = (const wh_node_t*)parent->nodeinfo;
  // Other states print nothing. For index number 2 named N over A and B the text is " <2>INDEX N
  // (A,B)".
  if (w->idx.status != WH_XST_ALL) return;
  if (w->idx.idxnum != 0)
    fprintf(fp, " <%d>", w->idx.idxnum);
  else
    fputs(" ", fp);
  const DA_KEYSTR* k = w->idx.xkeystr;
  if (!k) return;
  if (k->name) {
    fputs("INDEX ", fp);
    ListName(fp, k->name->name, k->name->len);
    fputs(" ", fp);
  }
  for (int32_t i = 0; k->nstrs && i < k->nvar; i++) {
    const DA_NAMESTR* ns = k->nstrs[i];
    fputs(i == 0 ? "(" : ",", fp);
    if (ns && ns->name) ListName(fp, ns->name, ns->name_l);
  }
  if (k->nvar > 0) fputs(")", fp);
}

// Finishes the line that print_treenode began with the prefix and code name. Leaf kinds without a
// case add only the newline.
void ListLeaf(FILE* fp, SQLOP* node, SQLOP* parent) {
  switch (node->code) {
    case SQL_NAME:
    case SQL_FNAM:
      fputs("[", fp);
      ListName(fp, node->u.vleaf.name, node->u.vleaf.namelen);
      fputs("]", fp);
      ListIndex(fp, parent);
      break;
    case SQL_LITN: {
      static const char* const kinds[4] = {"", " DATE", " TIME", " DATETIME"};
      // A datetype outside 1 to 3 is listed as a plain number, which also keeps the index into
      // kinds in range.
      int32_t t = node->u.nleaf.datetype;
      ListNumber(fp, node->u.nleaf.nbr);
      fprintf(fp, "%s]", t >= 1 && t <= 3 ? kinds[t] : "");
      break;
    }
    case SQL_LITC:
      ListChar(fp, node->u.cleaf.c, node->u.cleaf.leng);
      break;
    case SQL_FMT:
      fputs("[", fp);
      ListName(fp, node->u.fmt.name, node->u.fmt.namelen);
      fprintf(fp, "%d.%d]", node->u.fmt.wid, node->u.fmt.ndec);
      break;
    case SQL_FUNC:
      fputs("[", fp);
      ListName(fp, node->u.func.name, node->u.func.namelen);
      fputs("()]", fp);
      break;
    case SQL_SETN:
    case SQL_SETC: {
      const SQLOP_SETLEAF* s = &node->u.setleaf;
      for (int32_t i = 0; i < s->num && s->p; i++) {
        if (i == kSetShown) {
          fprintf(fp, "<%d more>", s->num - i);
          break;
        }
        if (node->code == SQL_SETN) {
          ListNumber(fp, ((const double*)s->p)[i]);
          fputs("]", fp);
        } else {
          const char* str = (const char*)s->p + (int64_t)i * (s->len + 1);
          ListChar(fp, str, (int)strnlen(str, (size_t)s->len));
        }
      }
      break;
    }
    default:
      break;
  }
  fputs("\n", fp);
}

// Draws the tree on its side: child 0 above the operator's line, the other children below it, each
// level ten columns further right. All levels share the one pfx buffer, which holds the bars of
// the operators still open to the left.
void print_treenode(FILE* fp, SQLOP* node, SQLOP* parent, int indent, char marker, char* pfx) {
  if (indent > kMaxIndent) {
    fputs(" ... overflow in print_treenode ...\n", fp);
    return;
  }
  if (!node) {
    fprintf(fp, "%.*s%c-empty-\n", indent, pfx, marker);
    return;
  }
  const char* name = treecode(node->code);
  if (node->code <= SQL_LFHI) {
    fprintf(fp, "%.*s%c%s", indent, pfx, marker, name);
    ListLeaf(fp, node, parent);
    return;
  }
  int32_t n = node->u.node.narg;
  int col = indent + 9;  // where the operator's bar runs down
  if (n > 0) print_treenode(fp, get_child(node, 0), node, indent + 10, '/', pfx);
  fprintf(fp, "%.*s%c%s|\n", indent, pfx, marker, name);
  for (int32_t i = 1; i < n; i++) {
    bool last = i == n - 1;
    // The bar runs through the lines of this child's subtree only if another sibling follows
    // below; under the last child the column is blank.
    pfx[col] = last ? ' ' : '|';
    print_treenode(fp, get_child(node, i), node, indent + 10, last ? '\\' : '-', pfx);
  }
  // Blanked again so that subtrees drawn later do not show this operator's bar.
  pfx[col] = ' ';
}

}  // namespace

extern "C" {

// The pointer belongs to the handle, or is a constant when there is no text, so the caller must
// not free it.
const char* whsay(WH_HANDLE* wh) {
  return wh && wh->treetext ? wh->treetext : "<null tree>";
}

hs_int32_t whsayit(WH_HANDLE* wh, char** text) {
  if (!text) return WH_RC_INVALID;
  *text = nullptr;
  WHSAY b = {};
  b.txt = (char*)malloc(80);
  if (!b.txt) return WH_RC_NOMEM;
  b.alc = 80;
  // An SQL_NULL leaf as the root appends nothing, so the text must already be a valid empty
  // string.
  b.txt[0] = '\0';
  hs_int32_t rc = sayit(&b, wh ? wh->tree : nullptr);
  free(b.work);
  if (rc != 0 && rc != 1) {
    free(b.txt);
    return rc;
  }
  *text = b.txt;
  return rc;
}

// Listed codes give constant strings. Another code from 0 to 561 is formatted to the same eight
// characters, 32 as -CODE032, in a buffer of the calling thread that its next unlisted code
// overwrites.
const char* treecode(int code) {
  if (code < 0 || code > 561) return "-BADCODE-";
  for (const CODENAME& c : codetable)
    if (c.code == code) return c.string;
  static thread_local char buf[16];
  snprintf(buf, sizeof buf, "-CODE%03d", code % 1000);
  return buf;
}

// forcedbt matters only for WH_IXT_GBT; the other kinds ignore it.
const char* whidxtype(int kind, int forcedbt) {
  switch (kind) {
    case WH_IXT_SHY:
    case WH_IXT_SBM:
      return "SBM";
    case WH_IXT_SBT:
      return "SBT";
    case WH_IXT_GBT:
      return forcedbt ? "FBT" : "GBT";
    default:
      return "???";
  }
}

void tree_print(const char* heading, SQLOP* tree, FILE* fp) {
  if (!fp) return;
  if (heading)
    fprintf(fp, "%s\n", heading);
  else
    fputs("TREE GRAPH :\n", fp);
  if (!tree) {
    fputs(" --<empty>\n", fp);
    fflush(fp);
    return;
  }
  char pfx[kPrefix + 1];
  // print_treenode prints the first indent bytes of this buffer before each marker, so it must
  // start as all blanks.
  memset(pfx, ' ', kPrefix);
  pfx[kPrefix] = '\0';
  // The root's indent comes to 1, which puts its bar in column 10 and its children at indent 11.
  print_treenode(fp, tree, nullptr, -9 + 10, '-', pfx);
  fflush(fp);
}

}  // extern "C"
