// Locale files: case tables ("CEI_<cei>/<locale>.case") and sort sequences
// ("SORTSEQ/<name>.sort") found along RYXO_NLSPATH, with the built-in Latin
// case tables as the fallback when no case file is found.
//
// A file holds tables, each a header line "NAME:256" and 256 values
// separated by commas (strtol base 0, low 8 bits kept, an empty field is 0).
// A file that is found but faulty is an error; the built-in tables are then
// not consulted.  These routines run under the NLS block's lock.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "hsnls.h"
#include "zstr.h"
#include "op.h"

#define NLS_PATHMAX 1024   // full path of a locale file, with its NUL
#define NLS_FTAILMAX 256   // relative path, without its NUL
#define NLS_LINEBUF 256
#define NLS_TABSIZE 256

namespace {

const char* const kStem = "hsnlsloc";

// Tokenizer state over one file.
struct PSTATE {
  const char* filepath;
  FILE* fp;
  char* linebuf;
  int bufsize;
  char* cp;     // next character; null: read a new line
  char* cpmax;  // end of the text of the line
};
typedef PSTATE pstate_t;

bool IsWhite(char c) { return isspace((unsigned char)c) != 0; }

// What one kind of file provides.
struct FileKind {
  const char* names[2];     // header names accepted (null: unused)
  hs_int32_t badheader;     // header without colon, bad count, read error
  hs_int32_t badname;       // any other name
  hs_int32_t missing;       // file ended without every table
  const char* missingtext;  // what the missing-table line says
};

const FileKind kCaseFile = {{"TO_LOWER", "TO_UPPER"},
                            HS_RC_NLSCASEFILE,
                            HS_RC_NLSCASEFILE,
                            HS_RC_NLSCASEFILE,
                            "Failed to provide both TO_UPPER & TO_LOWER"};
const FileKind kSortFile = {{"SORTSEQ", nullptr},
                            HS_RC_NLSSORTFILE,
                            HS_RC_NLSCASEFILE,
                            HS_RC_NLSSORTFILE,
                            "Failed to provide SORTSEQ"};

void LogFileError(pstate_t* ctx, hs_int32_t rc) {
  hsprint("NLSERROR: File=%s Line=%s Error=%s\n", ctx->filepath, ctx->linebuf, hsstrer(rc));
}

// The value of RYXO_NLSPATH: the option, else the environment variable.
// Returns the length, 0 when unset or empty.
int NlsPath(char* buf, int bufsize, const char** path) {
  *path = nullptr;
  char* blk = opgtgbl();
  if (blk) {
    int32_t vl = 0;
    if (opgetop(blk, "RYXO_NLSPATH", buf, &vl, bufsize - 1) == OP_OK && vl >= 0 && vl < bufsize) {
      buf[vl] = '\0';
      *path = buf;
      return vl;
    }
  }
  const char* env = getenv("RYXO_NLSPATH");
  if (!env) return 0;
  *path = env;
  return (int)strlen(env);
}

// Reads the header of a table: "NAME:COUNT" with the count exactly 256.
// Stores which of the kind's names it is (0 or 1) in *which.
hs_int32_t ParseHeader(const FileKind& kind, char* tok, int* which) {
  char* colon = strchr(tok, ':');
  if (!colon) return kind.badheader;
  char* count = colon + 1;
  char* end = nullptr;
  errno = 0;
  long n = strtol(count, &end, 0);
  if (end == count || *end != '\0' || errno != 0 || n != NLS_TABSIZE) return kind.badheader;
  size_t namelen = (size_t)(colon - tok);
  for (int i = 0; i < 2; i++) {
    const char* nm = kind.names[i];
    if (nm && strlen(nm) == namelen && strncasecmp(tok, nm, namelen) == 0) {
      *which = i;
      return 0;
    }
  }
  return kind.badname;
}

// Reads every table of a file of the given kind into tabs[0] and tabs[1]
// (the second only when the kind names two).  On failure nothing is left
// allocated and both are null.
hs_int32_t LoadTables(const FileKind& kind, FILE* nlsfp, const char* nlsfile, hs_nlsttab_t* tabs[2]);

}  // namespace

extern "C" {

hs_int32_t OpenNLSFile(const char* ftail, FILE** ofile, char* opath) {
  *ofile = nullptr;
  char optval[NLS_FTAILMAX + 1];
  const char* path = nullptr;
  int pathlen = NlsPath(optval, (int)sizeof optval, &path);
  if (!path || pathlen == 0) return 0;
  size_t taillen = strlen(ftail);
  int start = 0;
  while (start < pathlen) {
    const char* elem = path + start;
    const char* colon = (const char*)memchr(elem, ':', (size_t)(pathlen - start));
    int elen = colon ? (int)(colon - elem) : pathlen - start;
    bool slash = elen > 0 && elem[elen - 1] == '/';
    // The directory, a slash, the relative path and the NUL must fit.
    if (elen == 0 || (size_t)elen + (slash ? 0 : 1) + taillen + 1 > NLS_PATHMAX) {
      hsprint("NLSERROR: Invalid RYXO_NLSPATH: %.*s\n", pathlen, path);
      return HS_RC_NLSPATH;
    }
    char full[NLS_PATHMAX];
    snprintf(full, sizeof full, "%.*s%s%s", elen, elem, slash ? "" : "/", ftail);
    FILE* fp = fopen(full, "re");
    if (fp) {
      memcpy(opath, full, strlen(full) + 1);
      *ofile = fp;
      return 0;
    }
    start += elen + 1;  // a trailing colon adds no element
  }
  return 0;
}

}  // extern "C"

namespace {

// Returns the next token, or null at the end of the file or on a read error.
// With separators, a token ends before the first of them; otherwise, or when
// none follows on the line, at the end of the line without its trailing
// white space.  Lines of only white space are skipped.
char* NextTok(pstate_t* ctx, const char* toksep) {
  if (!ctx->cp) {
    for (;;) {
      if (!fgets(ctx->linebuf, ctx->bufsize, ctx->fp)) return nullptr;
      char* end = ctx->linebuf + strlen(ctx->linebuf);
      while (end > ctx->linebuf && IsWhite(end[-1])) *--end = '\0';
      char* p = ctx->linebuf;
      while (p < end && IsWhite(*p)) p++;
      if (p < end) {
        ctx->cp = p;
        ctx->cpmax = end;
        break;
      }
    }
  }
  char* tok = ctx->cp;
  while (tok < ctx->cpmax && IsWhite(*tok)) tok++;
  if (toksep) {
    char* q = tok;
    while (q < ctx->cpmax && !strchr(toksep, *q)) q++;
    if (q < ctx->cpmax) {
      *q = '\0';
      char* next = q + 1;
      char* rest = next;
      while (rest < ctx->cpmax && IsWhite(*rest)) rest++;
      // A separator at the end of the line ends the line.
      ctx->cp = rest < ctx->cpmax ? next : nullptr;
      return tok;
    }
  }
  ctx->cp = nullptr;
  return tok;
}

// 0 when the stream is at its end, else `errcode`.
hs_int32_t CheckError(FILE* fp, hs_int32_t errcode) { return feof(fp) ? 0 : errcode; }

// Reads `tsize` comma-separated values into a new table.
hs_int32_t LoadByteTable(pstate_t* ctx, int tsize, hs_nlsttab_t** otable) {
  *otable = nullptr;
  hs_nlsttab_t* tab = (hs_nlsttab_t*)malloc((size_t)tsize);
  hs_int32_t rc = 0;
  if (!tab) {
    rc = HS_RC_NOMEM;
  } else {
    for (int i = 0; i < tsize; i++) {
      char* tok = NextTok(ctx, ",");
      if (!tok) {
        rc = HS_RC_NLSVALUE;
        break;
      }
      char* end = nullptr;
      long v = strtol(tok, &end, 0);
      if (*end != '\0') {
        rc = HS_RC_NLSVALUE;
        break;
      }
      tab[i] = (hs_nlsttab_t)((unsigned long)v & 0xFF);
    }
  }
  if (rc) {
    LogFileError(ctx, rc);
    free(tab);
    return rc;
  }
  *otable = tab;
  return 0;
}

hs_int32_t LoadTables(const FileKind& kind, FILE* nlsfp, const char* nlsfile, hs_nlsttab_t* tabs[2]) {
  char linebuf[NLS_LINEBUF];
  linebuf[0] = '\0';
  pstate_t ctx = {nlsfile, nlsfp, linebuf, NLS_LINEBUF, nullptr, linebuf};
  int ntabs = kind.names[1] ? 2 : 1;
  tabs[0] = tabs[1] = nullptr;
  hs_int32_t rc = 0;
  for (;;) {
    char* tok = NextTok(&ctx, nullptr);
    if (!tok) {
      rc = CheckError(nlsfp, kind.badheader);
      if (rc) break;
      if (tabs[0] && (ntabs == 1 || tabs[1])) break;
      hsprint("NLSERROR: File=%s: Error=%s\n", nlsfile, kind.missingtext);
      rc = kind.missing;
      break;
    }
    int which = 0;
    rc = ParseHeader(kind, tok, &which);
    if (rc) break;
    hs_nlsttab_t* tab = nullptr;
    rc = LoadByteTable(&ctx, NLS_TABSIZE, &tab);
    if (rc) break;
    free(tabs[which]);  // a later table of the same name replaces it
    tabs[which] = tab;
  }
  if (rc) {
    LogFileError(&ctx, rc);
    free(tabs[0]);
    free(tabs[1]);
    tabs[0] = tabs[1] = nullptr;
  }
  return rc;
}

hs_int32_t LoadCaseTables(FILE* nlsfp, const char* nlsfile, const hs_nlsttab_t** lctab,
                          const hs_nlsttab_t** uctab) {
  hs_nlsttab_t* tabs[2];
  hs_int32_t rc = LoadTables(kCaseFile, nlsfp, nlsfile, tabs);
  *lctab = tabs[0];
  *uctab = tabs[1];
  return rc;
}

hs_int32_t LoadSortseq(FILE* nlsfp, const char* nlsfile, const hs_nlsttab_t** sortseq) {
  hs_nlsttab_t* tabs[2];
  hs_int32_t rc = LoadTables(kSortFile, nlsfp, nlsfile, tabs);
  *sortseq = tabs[0];
  return rc;
}

// Steps shared by both loaders: the encoding must be single-byte, the name
// fit for a file name; then the file is searched.  `*fp` is null when none
// opened.
hs_int32_t FindLocaleFile(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, bool casefile, const char* name,
                          int name_l, FILE** fp, char* path) {
  *fp = nullptr;
  QKNLS_ENCODING_ATTRIB attr;
  memset(&attr, 0, sizeof attr);
  if (!nlsgcb || !nlsgcb->nlsh || nlsgcb->nlsh->describeEncoding(nlsgcb->nlsh, encoding, &attr) != 0) {
    HS_NLSASSERT(kStem);
    return HS_RC_NLSENC;
  }
  if (attr.method != QKNLS_METHOD_SBCS) {
    HS_NLSASSERT(kStem);
    return HS_RC_NLSENC;
  }
  // The name goes into a path: refuse what could leave the directory.
  if (name_l < 0 || name_l > HS_NLS_LOCALE_MAX || (name_l > 0 && !name) || !hsnlsnameok(name, name_l)) {
    hsprint("NLSERROR: Locale name not valid in a file name: length=%d\n", name_l);
    return HS_RC_NLSNAME;
  }
  char ftail[NLS_FTAILMAX + 1];
  const char* nm = name_l > 0 ? name : "";
  if (casefile)
    snprintf(ftail, sizeof ftail, "CEI_%d/%.*s.%s", (int)attr.cei, name_l, nm, "case");
  else
    snprintf(ftail, sizeof ftail, "SORTSEQ/%.*s.%s", name_l, nm, "sort");
  return OpenNLSFile(ftail, fp, path);
}

}  // namespace

extern "C" {

int hsnlsnameok(const char* name, int len) {
  if (len < 0 || (len > 0 && !name)) return 0;
  for (int i = 0; i < len; i++) {
    unsigned char c = (unsigned char)name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '@' || c == '.';
    if (!ok) return 0;
    if (c == '.' && i + 1 < len && name[i + 1] == '.') return 0;
  }
  return 1;
}

hs_int32_t hsnlsldlcuc(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                       const hs_nlsttab_t** lctab, const hs_nlsttab_t** uctab) {
  FILE* fp = nullptr;
  char path[NLS_PATHMAX];
  hs_int32_t rc = FindLocaleFile(nlsgcb, encoding, true, locale, locale_l, &fp, path);
  if (rc) return rc;
  if (fp) {
    rc = LoadCaseTables(fp, path, lctab, uctab);
    fclose(fp);
    return rc;
  }
  for (const HS_NLSCASE& c : NLSCASETAB) {
    if (c.encoding == encoding && (!c.locale || zstrcom(c.locale, -1, locale, locale_l) == 0)) {
      *lctab = c.lctab;
      *uctab = c.uctab;
      return 0;
    }
  }
  return HS_RC_NLSNODATA;
}

hs_int32_t hsnlsldsortseq(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* seqnam, int seqnam_l,
                          const hs_nlsttab_t** sortseq) {
  FILE* fp = nullptr;
  char path[NLS_PATHMAX];
  hs_int32_t rc = FindLocaleFile(nlsgcb, encoding, false, seqnam, seqnam_l, &fp, path);
  if (rc) return rc;
  if (!fp) return HS_RC_NLSNODATA;  // there are no built-in sort sequences
  rc = LoadSortseq(fp, path, sortseq);
  fclose(fp);
  return rc;
}

}  // extern "C"
