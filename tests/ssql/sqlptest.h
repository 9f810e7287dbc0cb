// Helpers of the parser tests: a token-stream reader over the lexer and a
// compact printed form of parse trees.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sqltest.h"
#include "sqlp.h"
#include "sqlpint.h"
#include "sqlstr.h"

namespace sqlptest {

// Returns null for a token without a case here. TokText depends on that null and prints such a
// token as its number, so a token missing from the list still shows up in a test's output.
inline const char* TokName(int t) {
  switch (t) {
    case SQLPT_END: return "END";
    case SQLPT_BADCHAR: return "BADCHAR";
    case SQLPT_SELECT: return "SELECT";
    case SQLPT_FROM: return "FROM";
    case SQLPT_COMMA: return "COMMA";
    case SQLPT_SEMICOLON: return "SEMICOLON";
    case SQLPT_LPAREN: return "LPAREN";
    case SQLPT_RPAREN: return "RPAREN";
    case SQLPT_NAME: return "NAME";
    case SQLPT_TWOPARTNAME: return "TWOPARTNAME";
    case SQLPT_NAMESTAR: return "NAMESTAR";
    case SQLPT_DICTIONARY: return "DICTIONARY";
    case SQLPT_STRING: return "STRING";
    case SQLPT_REFSTRING: return "REFSTRING";
    case SQLPT_INTEGER: return "INTEGER";
    case SQLPT_REALNUM: return "REALNUM";
    case SQLPT_MISSINGVAL: return "MISSINGVAL";
    case SQLPT_DOTNAME: return "DOTNAME";
    case SQLPT_FORMATSPEC: return "FORMATSPEC";
    case SQLPT_DATELIT: return "DATELIT";
    case SQLPT_TIMELIT: return "TIMELIT";
    case SQLPT_DATETIMELIT: return "DATETIMELIT";
    case SQLPT_LEFT: return "LEFT";
    case SQLPT_JOIN: return "JOIN";
    case SQLPT_DATA: return "DATA";
    case SQLPT_SOUNDSLIKE: return "SOUNDSLIKE";
    case SQLPT_EQ: return "EQ";
    case SQLPT_NE: return "NE";
    case SQLPT_GE: return "GE";
    case SQLPT_LE: return "LE";
    case SQLPT_LT: return "LT";
    case SQLPT_GT: return "GT";
    case SQLPT_OR: return "OR";
    case SQLPT_AND: return "AND";
    case SQLPT_CONTAINS: return "CONTAINS";
    case SQLPT_CONCAT: return "CONCAT";
    case SQLPT_POWER: return "POWER";
    case SQLPT_STAR: return "STAR";
    case SQLPT_MINUS: return "MINUS";
    case SQLPT_PLUS: return "PLUS";
    case SQLPT_SLASH: return "SLASH";
    case SQLPT_CREATE: return "CREATE";
    case SQLPT_INDEX: return "INDEX";
    case SQLPT_ON: return "ON";
    case SQLPT_LBRACKET: return "LBRACKET";
    case SQLPT_RBRACKET: return "RBRACKET";
    default: return nullptr;
  }
}

// Cuts blanks at the end only, so blanks inside or in front stay. A field that is all blanks gives
// an empty string, which Tree uses to tell whether a table has a library.
inline std::string Trim(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One token as NAME(value); keywords without a value print their name.
inline std::string TokText(int t) {
  // The token's value is read from the global control block, not from an argument. Call this
  // directly after the sqlplex call that returned t, because the next token may overwrite lval.
  const SQLPGCB& g = sqlpgcb;
  const char* name = TokName(t);
  std::string s = name ? name : std::to_string(t);
  char num[64];
  switch (t) {
    case SQLPT_INTEGER:
      snprintf(num, sizeof num, "(%llu)", (unsigned long long)g.lval.u);
      return s + num;
    case SQLPT_REALNUM:
      // Seventeen significant digits identify a double exactly, so 0.1 prints as
      // 0.10000000000000001 and a test comparing the text compares the whole value.
      snprintf(num, sizeof num, "(%.17g)", g.lval.d);
      return s + num;
    case SQLPT_MISSINGVAL:
      // A nonzero value is a character: 'A' prints as MISSINGVAL(A). Zero would put a NUL byte
      // into the string, so it is printed as the digit 0.
      return g.lval.u ? s + "(" + std::string(1, (char)g.lval.u) + ")" : s + "(0)";
    case SQLPT_TWOPARTNAME:
    case SQLPT_NAMESTAR:
      // Both parts are read at their full width of 48 bytes and lose their blank padding, which
      // leaves NAME parts readable as TWOPARTNAME(a,b).
      return s + "(" + Trim(g.lval.str2[0].buf, 48) + "," + Trim(g.lval.str2[1].buf, 48) + ")";
    case SQLPT_DICTIONARY:
      return s + "(" + Trim(g.lval.str2[0].buf, 48) + "," + Trim(g.lval.str2[1].buf, 48) + ")";
    case SQLPT_NAME:
    case SQLPT_DOTNAME:
    case SQLPT_STRING:
    case SQLPT_REFSTRING:
    case SQLPT_FORMATSPEC:
    case SQLPT_DATELIT:
    case SQLPT_TIMELIT:
    case SQLPT_DATETIMELIT:
      // The text is taken by its length, so it needs no closing NUL and keeps its trailing blanks,
      // unlike the two-part names above.
      return s + "(" + std::string(sqlp_text(&g.lval.str), (size_t)g.lval.str.len) + ")";
    default:
      return s;
  }
}

// The tokens of `text` up to the end, or up to a refusal (then the last
// entry is "refused 0x...").
inline std::vector<std::string> Lex(const char* text, int grammar = SQLP_GRAM_RYXO, int allowlong = 0) {
  // The lexer keeps its state in this global block, so the fields set here must not carry over
  // from an earlier run. The text itself is not copied and has to stay valid until this function
  // returns.
  SQLPGCB& g = sqlpgcb;
  g.inputbuf = g.start = text;
  g.grammar = grammar;
  g.errloc = -1;
  g.aborting = g.bypasskw = 0;
  g.allowlongids = allowlong;
  g.sqlpchar = -1;
  g.helpcnt = g.firstcode = 0;
  g.fixlabel = g.fixformat = nullptr;
  sqlplex_reset();
  std::vector<std::string> out;
  for (;;) {
    int t;
    try {
      // A refusal arrives as an exception. The tokens read before it stay in the result, and the
      // refusal becomes the last entry.
      t = sqlplex();
    } catch (const SqlpRefusal& r) {
      char buf[32];
      snprintf(buf, sizeof buf, "refused 0x%08X", (unsigned)r.errnum);
      out.push_back(buf);
      return out;
    }
    // The end token is not listed, so a vector without a "refused" entry means that the whole text
    // was read.
    if (t == SQLPT_END) return out;
    out.push_back(TokText(t));
  }
}

inline const char* CodeName(int code) {
  static const struct {
    int code;
    const char* name;
  } kNames[] = {
      {0, "NULL"},   {1, "NAME"},   {2, "LITN"},   {3, "LITC"},   {4, "FNAM"},   {5, "STAR"},
      {7, "TABL"},   {8, "WNAM"},   {9, "ANAM"},   {10, "LABL"},  {15, "BYNM"},  {16, "JTAG"},
      {19, "FMT"},   {23, "SOBT"},  {26, "XNAM"},  {27, "EXTQ"},  {51, "VDOT"},  {52, "ALIA"},
      {96, "ILVW"},  {97, "EXTR"},  {100, "UNIO"}, {101, "UALL"}, {102, "XCPT"}, {103, "XALL"},
      {104, "NSCT"}, {105, "NALL"}, {106, "OTRU"}, {124, "JOIN"}, {127, "SORT"}, {128, "OTRJ"},
      {150, "SLCT"}, {151, "SELU"}, {180, "OBJ"},  {181, "FROM"}, {182, "GRP"},  {184, "SALL"},
      {185, "SANY"}, {200, "EXST"}, {220, "LOR"},  {221, "LAND"}, {222, "LNOT"}, {241, "IN"},
      {242, "NIN"},  {243, "BETW"}, {244, "NBTW"}, {245, "LIKE"}, {246, "NLKE"}, {247, "CONT"},
      {249, "ISNL"}, {250, "NTNL"}, {255, "SDX"},  {260, "CEQ"},  {261, "CNE"},  {262, "CLT"},
      {263, "CLE"},  {264, "CGT"},  {265, "CGE"},  {280, "AADD"}, {281, "ASUB"}, {282, "AMUL"},
      {283, "ADIV"}, {284, "ANEG"}, {285, "APOW"}, {300, "CONC"}, {312, "CASE"}, {313, "WHEN"},
      {320, "FLST"}, {322, "FDIS"}, {380, "SET"},  {501, "ASGN"}, {506, "ORDR"}, {540, "ASC"},
      {541, "DESC"}, {561, "COLL"}, {600, "SSEL"}, {601, "SDRP"}, {602, "SALT"}, {603, "SCRE"},
      {604, "SDES"}, {605, "SUPD"}, {606, "SDEL"}, {607, "SINS"}, {609, "SVAL"}, {614, "SCON"},
      {615, "SDIS"}, {616, "SEXE"}, {617, "SOPT"}, {618, "BPAR"}, {619, "EPAR"}, {620, "LIBR"},
      {621, "FILR"}, {622, "VORP"}, {623, "TEBC"}, {624, "TEBS"}, {625, "TEBD"}, {626, "TEBI"},
      {627, "TEHA"}, {628, "TEHD"}, {629, "TEXD"}, {630, "TEXA"}, {631, "TEAP"}, {650, "DTBL"},
      {651, "DVEW"}, {652, "DIND"}, {653, "CDEF"}, {654, "CDCH"}, {655, "CDIN"}, {656, "CDDE"},
      {657, "CTBL"}, {658, "CVEW"}, {660, "CNNL"}, {661, "CDRL"}, {662, "CLKE"}, {663, "CAS"},
      {666, "USET"}, {668, "IVAL"}, {669, "CUNX"}, {670, "CIND"}, {671, "CDDT"}, {672, "ALTA"},
      {673, "ALTD"}, {675, "LTBL"}, {676, "CPTB"}, {677, "CNTB"},
  };
  // The first match wins, and a code missing from the table gives "?". Tree still prints such a
  // node's children if it is an inner node.
  for (const auto& n : kNames)
    if (n.code == code) return n.name;
  return "?";
}

// A node holds SQL_NARG children itself and continues in a chain of ext blocks. Child number
// SQL_NARG + 1 is found by one step along the chain and then arg[1]. If the chain ends early the
// result is null, the same as for an empty slot.
inline const SQLOP* Child(const SQLOP* n, int i) {
  const SQLOP* b = n;
  for (int k = i / SQL_NARG; k > 0 && b; --k) b = b->u.node.ext;
  return b ? b->u.node.arg[i % SQL_NARG] : nullptr;
}

// Leaves print as CODE:value, inner nodes as CODE[child, ...] with "-" for
// an empty slot.
inline std::string Tree(const SQLOP* n) {
  if (!n) return "-";
  std::string s = CodeName(n->code);
  char buf[64];
  switch (n->code) {
    case 1: case 4: case 8: case 9: case 26:
      return s + ":" + std::string(n->u.vleaf.name, (size_t)n->u.vleaf.namelen);
    case 2:
      // A missing value is stored as a NaN, whose printed form varies between C libraries. It is
      // written as a dot instead, giving LITN:. in the tree.
      if (std::isnan(n->u.nleaf.nbr))
        snprintf(buf, sizeof buf, ":.");
      else
        snprintf(buf, sizeof buf, ":%g", n->u.nleaf.nbr);
      s += buf;
      if (n->u.nleaf.datetype) s += "/dt" + std::to_string(n->u.nleaf.datetype);
      return s;
    case 3: case 10:
      return s + ":'" + std::string(n->u.cleaf.c, (size_t)n->u.cleaf.leng) + "'";
    case 27:
      return s + ":'" + std::string(n->u.lleaf.c, (size_t)n->u.lleaf.leng) + "'";
    case 7: {
      std::string lib = Trim(n->u.tleaf.lib, 8);
      // Member T of library WORK prints as TABL:WORK.T, and a blank library drops the dot as well.
      // Data set options follow in square brackets.
      s += ":" + (lib.empty() ? "" : lib + ".") + std::string(n->u.tleaf.mem, (size_t)n->u.tleaf.memlen);
      if (n->u.tleaf.optlen > 0) s += "[" + std::string(n->u.tleaf.opt, (size_t)n->u.tleaf.optlen) + "]";
      return s;
    }
    case 16:
      return s + ":" + std::to_string(n->u.jtag.jds);
    case 19:
      // The format name is bounded by namelen. A name F with width 8 and 2 decimals prints as
      // FMT:F8.2.
      snprintf(buf, sizeof buf, ":%.*s%d.%d", n->u.fmt.namelen, n->u.fmt.name, n->u.fmt.wid, n->u.fmt.ndec);
      return s + buf;
    case 23:
      return s + ":" + std::string(n->u.sob.mem, (size_t)n->u.sob.memlen);
    default:
      break;
  }
  // Codes up to SQL_LFHI are leaves. Those without a case above must stop here, since the union
  // then holds no child list and reading narg from it would give garbage.
  if (n->code <= SQL_LFHI) return s;
  s += "[";
  // Empty slots count too and print as "-", so a child's position in the text is its slot number:
  // CEQ[NAME:x, LITN:1].
  for (int i = 0; i < n->u.node.narg; ++i) {
    if (i) s += ", ";
    s += Tree(Child(n, i));
  }
  return s + "]";
}

// One parse and what it gave.
struct Parsed {
  int rc = 0;
  SQLOP* tree = nullptr;
  // The start values of more and errloc remain visible if a parse does not set them.
  int more = -1;
  std::string errtext;
  int errloc = -2;
  std::vector<std::string> lines;  // logged lines
};

// A statement's control block handed to the parser.
class ParserTest : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    // The base class has to run first, because it provides the gcb that is initialised here.
    SQLPinit(gcb);
  }
  // Parses `text` (null: go on in the previous text).
  Parsed Parse(const char* text, int grammar = SQLP_GRAM_RYXO) {
    Parsed p;
    if (text) {
      // The closing NUL is copied too. The copy lives in the fixture because a later
      // Parse(nullptr) goes on in it; a new text replaces it and ends the life of pointers into
      // the old one.
      buf_.assign(text, text + strlen(text) + 1);
    }
    // The hook has to exist before the parser runs, as it collects the lines logged during the
    // call.
    HookLines hook;
    char* qptr = nullptr;
    p.rc = SQLPparse(gcb, text ? buf_.data() : nullptr, &p.tree, &p.more, &qptr, &p.errloc, grammar);
    if (qptr) p.errtext = qptr;
    p.lines = hook.Texts();
    return p;
  }
  std::string ParseTree(const char* text, int grammar = SQLP_GRAM_RYXO) {
    Parsed p = Parse(text, grammar);
    // The expectation does not end the test, so after a failed parse the tree is still printed, as
    // "-" if there is none.
    EXPECT_EQ(p.rc, 0) << text << "\n" << p.errtext;
    return Tree(p.tree);
  }
  std::vector<char> buf_;
};

// A line matches if it contains the text anywhere, so tests can leave out prefixes and variable
// parts of a message.
inline bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace sqlptest
