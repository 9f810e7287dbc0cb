// The parser's debug print of a tree: one line a node, indented by depth,
// with the node's code name and its leaf value.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sqlgcb.h"
#include "sqlp.h"

// The search leaves out the table's last entry; a code found nowhere before it prints as UNKN.
const char* SQLPcodeprt(int code) {
  for (int i = 0; i < SQL_NNODENAME - 1; ++i)
    if (nodename[i].code == code) return nodename[i].name;
  return "UNKN";
}

// Stops at len, at a zero byte or after 63 characters, then drops trailing blanks. The result is
// the thread's one buffer, so the next call overwrites it: use or copy it first.
const char* prtstr(int n, const char* s, int len) {
  thread_local char buf[64];  // each thread prints its own trees
  (void)n;
  int i = 0;
  for (; i < len && i < (int)sizeof buf - 1 && s[i]; ++i) buf[i] = s[i];
  while (i > 0 && buf[i - 1] == ' ') --i;
  buf[i] = 0;
  return buf;
}

void SQLPtreeprt(FILE* fp, const char* msg, const SQLOP* tree, int level) {
  if (msg && *msg) fprintf(fp, "SQLPtreeprt[%s]:\n", msg);
  int ind = 3 * level;
  // Null and any other address below 4096 are taken as no node, so a small number in a child slot
  // prints as empty instead of being followed.
  if ((uintptr_t)tree <= 4095) {
    fprintf(fp, "%*s<empty>\n", ind, "");
    return;
  }
  const SQLOP* t = tree;
  // Codes below 36 are printed as leaves, and their u.node fields are not touched; the rest are
  // walked through their children.
  if (t->code < 36) {
    fprintf(fp, "%*s%s", ind, "", SQLPcodeprt(t->code));
    switch (t->code) {
      case 1: case 4: case 8: case 9: case 26:
        fprintf(fp, " %s", prtstr(0, t->u.vleaf.name, 32));
        break;
      case 2: {
        double v = t->u.nleaf.nbr;
        switch (t->u.nleaf.datetype) {
          case 1: fprintf(fp, " %g DATE", v); break;
          case 2: fprintf(fp, " %.2f TIME", v); break;
          case 3: fprintf(fp, " %e DATETIME", v); break;
          default:
            // Whole values print as integers, others with an exponent: 5 gives 5, 2.5 gives
            // 2.500000e+00. The finite test comes first to keep infinities and NaN away from the
            // cast.
            if (std::isfinite(v) && v == (double)(long)v)
              fprintf(fp, " %ld", (long)v);
            else
              fprintf(fp, " %e", v);
        }
        break;
      }
      case 3: case 10:
        // The precision bounds the read, which matters because leaf texts carry no terminator.
        fprintf(fp, " [%*.*s]", t->u.cleaf.leng, t->u.cleaf.leng, t->u.cleaf.c ? t->u.cleaf.c : "");
        break;
      case 27:
        fprintf(fp, " [%*.*s]", t->u.lleaf.leng, t->u.lleaf.leng, t->u.lleaf.c ? t->u.lleaf.c : "");
        break;
      case 7: {
        char lib[9];
        // The library name must be copied out before prtstr runs for the member name, since both
        // results use the same buffer. Eight characters and the terminator fit exactly.
        memcpy(lib, prtstr(0, t->u.tleaf.lib, 8), sizeof lib);
        fputc(' ', fp);
        if (lib[0]) fprintf(fp, "[%s].", lib);
        fprintf(fp, "%s", prtstr(0, t->u.tleaf.mem, t->u.tleaf.memlen));
        if (t->u.tleaf.optlen > 0 && t->u.tleaf.opt) fprintf(fp, " opt=[%.*s]", t->u.tleaf.optlen, t->u.tleaf.opt);
        break;
      }
      case 14: {
        const SQLSYM* s = t->u.symleaf.sym;
        if (s)
          fprintf(fp, " %s var[%d] tag[%d] type[%d] leng[%d] symtype[%d]", prtstr(0, s->name, 32), s->var, s->tag,
                  s->type, s->leng, s->symtype);
        break;
      }
      case 16:
        fprintf(fp, " (jds=%d flags=%d tagfrom=%d)", t->u.jtag.jds, t->u.jtag.flags, t->u.jtag.tagfrom);
        break;
      case 19:
        fprintf(fp, " %*s%d.%d", t->u.fmt.namelen, prtstr(0, t->u.fmt.name, t->u.fmt.namelen), t->u.fmt.wid,
                t->u.fmt.ndec);
        break;
      case 23:
        fprintf(fp, " DICTIONARY.%s", prtstr(0, t->u.sob.mem, 8));
        break;
      default:
        break;
    }
    fputc('\n', fp);
    return;
  }
  fprintf(fp, "%*s%s\n", ind, "", SQLPcodeprt(t->code));
  const SQLOP* b = t;
  // Moves to the next extension block at each multiple of SQL_NARG, the same layout SQLPsetnode
  // builds.
  for (int i = 0; i < t->u.node.narg; ++i) {
    if (i > 0 && i % SQL_NARG == 0) {
      b = b->u.node.ext;
      // narg promises more children than the chain holds; the print reports it and gives up on
      // this node only.
      if (!b) {
        fprintf(fp, "SQLPtreeprt: unexpected NULL tree node for arg # %d\n", i);
        return;
      }
    }
    SQLPtreeprt(fp, nullptr, b->u.node.arg[i % SQL_NARG], level + 1);
  }
}
