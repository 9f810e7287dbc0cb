// The request trace's formatters of the decoded request bodies, one per
// request id (qvtrace.h).  Each writes the field lines of its body under
// TRACELOCK after the heading; `detail` is the level's detail bits
// (QV_TRC_IMPORTANT, QV_TRC_FULL).  64-bit fields are written in full.
// Keys and passwords print as "xxxxxxxx"; statement and option texts are
// masked before they are written.
#include <cctype>
#include <cstdint>

#include "hspwmask.h"
#include "qvcl.h"
#include "qvlib.h"
#include "qvlogint.h"
#include "qvoper.h"
#include "qvproto.h"
#include "qvsql.h"
#include "qvtbl.h"

namespace {

using qvlog::Cnt;
using qvlog::Out;
using qvlog::OutMasked;
using qvlog::Txt;
using qvlog::ValueDump;

// The cast checks nothing, so p has to point at the body that belongs to the request id; this
// holds for each formatter below that reads its body. Lower detail shows the names and the library
// path, and full detail adds the other paths, the ACL fields and the flags. A line left out for
// zero length tells the reader that the field was empty.
void hs_yhelasg_log(const void* p, int detail) {
  const DS_YHELASG* b = static_cast<const DS_YHELASG*>(p);
  // The limit of a fixed-width name is passed as the * argument here and written into the format
  // in hs_ydexist_log; both bound the read in the same way. libname and user end after 8
  // characters at the latest, domain after 32.
  Out("  libname                     = %.*s\n", 8, b->libname);
  Out("  domain                      = %.*s\n", 32, b->domain);
  Out("  os user id                  = %.*s\n", 8, b->user);
  // phys is not looked at when physlen is zero, so a body without a path may leave the pointer
  // unset. Keep the test in front of any new text that comes as a length and a pointer.
  if (b->physlen != 0) Out("  library name                = %.*s\n", Cnt(b->physlen), Txt(b->phys));
  if (detail & QV_TRC_FULL) {
    if (b->indxlen != 0) Out("  index path                  = %.*s\n", Cnt(b->indxlen), Txt(b->indxpath));
    if (b->datalen != 0) Out("  data path                   = %.*s\n", Cnt(b->datalen), Txt(b->datapath));
    if (b->metalen != 0) Out("  meta path                   = %.*s\n", Cnt(b->metalen), Txt(b->metapath));
    Out("  bufsize                     = %lld\n", (long long)b->bufsize);
    Out("  create flag                 = %lld\n", (long long)b->create);
    Out("  default acl                 = %lld\n", (long long)b->acldef);
    // acllen belongs to acllist and aclresl to aclres. The names are close, and a crossed pair
    // would cut one text and read past the end of the other.
    if (b->acllen != 0) Out("  acl list                    = %.*s\n", Cnt(b->acllen), Txt(b->acllist));
    if (b->aclresl != 0) Out("  resource name               = %.*s\n", Cnt(b->aclresl), Txt(b->aclres));
    Out("  owner                       = %.8s\n", b->owner);
    Out("  async libname               = %lld\n", (long long)b->async);
    Out("  backup yes                  = %lld\n", (long long)b->backup);
  }
}

// The parameter detail is there because the table's entries share one signature, and the cast to
// void keeps the compiler from warning about it. The entry is therefore the same at each level of
// detail, as in the later formatters that cast detail away.
void hs_yheldas_log(const void* p, int detail) {
  const DS_YHELDAS* b = static_cast<const DS_YHELDAS*>(p);
  (void)detail;
  Out("  lib id                      = %lld\n", (long long)b->libid);
}

void hs_ydexist_log(const void* p, int detail) {
  const DS_YDEXIST* b = static_cast<const DS_YDEXIST*>(p);
  // The precision bounds the read, so a name that fills all 32 bytes needs no zero byte, and a
  // shorter one ends at its zero byte. The same goes for the 8 bytes of memtype.
  Out("  memname                     = %.32s\n", b->memname);
  Out("  memtype                     = %.8s\n", b->memtype);
  if (!(detail & QV_TRC_FULL)) {
    Out("  lib id                      = %lld\n", (long long)b->libid);
  }
}

void hs_ydedopn_log(const void* p, int detail) {
  const DS_YDEDOPN* b = static_cast<const DS_YDEDOPN*>(p);
  (void)detail;
  Out("  lib id                      = %lld\n", (long long)b->libid);
}

void hs_ydedrd_log(const void* p, int detail) {
  const DS_YDEDRD* b = static_cast<const DS_YDEDRD*>(p);
  (void)detail;
  Out("  dir id                      = %lld\n", (long long)b->id);
  // This is the number of pairs as it stands in the body; the pairs themselves are not listed.
  Out("  memname/type pair           = %lld\n", (long long)b->numpair);
}

void hs_ydecls_log(const void* p, int detail) {
  const DS_YDECLS* b = static_cast<const DS_YDECLS*>(p);
  (void)detail;
  Out("  dir id                      = %lld\n", (long long)b->id);
}

void hs_ydedel_log(const void* p, int detail) {
  const DS_YDEDEL* b = static_cast<const DS_YDEDEL*>(p);
  (void)detail;
  Out("  lib id                      = %lld\n", (long long)b->libid);
  Out("  memname                     = %.32s\n", b->memname);
  Out("  memtype                     = %.8s\n", b->memtype);
}

// One lib id line stands over both pairs of name and type, the o- pair before the n- pair. The
// entry shows no second library.
void hs_ydernm_log(const void* p, int detail) {
  const DS_YDERNM* b = static_cast<const DS_YDERNM*>(p);
  (void)detail;
  Out("  lib id                      = %lld\n", (long long)b->libid);
  Out("  o-name                      = %.32s\n", b->oname);
  Out("  om-type                     = %.8s\n", b->omtype);
  Out("  n-name                      = %.32s\n", b->nname);
  Out("  n-type                      = %.8s\n", b->ntype);
}

void hs_yoeopen_log(const void* p, int detail) {
  const DS_YOEOPEN* b = static_cast<const DS_YOEOPEN*>(p);
  Out("  lib id                      = %lld\n", (long long)b->libid);
  Out("  memname                     = %.32s\n", b->memname);
  Out("  memtype                     = %.8s\n", b->memtype);
  // The mode is written in hexadecimal without a 0x prefix, and %x takes an unsigned int, hence
  // the cast. hs_yoeropn_log and hs_yceopen_log write their opnmode in decimal, so a mode of 16
  // reads 10 here and 16 there.
  Out("  open mode                   = %x\n", (unsigned)b->opnmode);
  // The four lines above identify the open at each level of detail. The sizes, the ACL, sort,
  // index and WHERE settings and the client's data below wait for full detail.
  if (detail & QV_TRC_FULL) {
    Out("  blocksize                   = %lld\n", (long long)b->blocksize);
    Out("  segment size                = %lld\n", (long long)b->segsize);
    Out("  ioblocksize                 = %lld\n", (long long)b->ioblocksize);
    Out("  data partsize               = %lld\n", (long long)b->datasize);
    Out("  sys-id                      = %lld\n", (long long)b->sysid);
    Out("  task id                     = %lld\n", (long long)b->taskid);
    Out("  type                        = %.8s\n", b->type);
    if (b->labell != 0) Out("  label                       = %.*s\n", Cnt(b->labell), Txt(b->label));
    Out("  user                        = %.8s\n", b->user);
    // Both dates are written as plain numbers with six decimals, the default of %f, and not as
    // calendar dates. A value of 1.5 prints as 1.500000.
    Out("  create date                 = %f\n", (double)b->cdate);
    Out("  mod date                    = %f\n", (double)b->mdate);
    Out("  bufno                       = %lld\n", (long long)b->bufno);
    Out("  async index (1=yes)         = %lld\n", (long long)b->async);
    Out("  sort type                   = %lld\n", (long long)b->sorttype);
    Out("  (1=zrcmp1)                  = %lld\n", (long long)b->compress);
    Out("  memmap option               = %lld\n", (long long)b->memmap);
    Out("  use unix domain sock        = %lld\n", (long long)b->afunix);
    Out("  ACL default attr            = %lld\n", (long long)b->acldef);
    if (b->acllen != 0) Out("  acllist                     = %.*s\n", Cnt(b->acllen), Txt(b->acllist));
    Out("  (1=verbose)                 = %lld\n", (long long)b->verbose);
    Out("  (1=dont use index)          = %lld\n", (long long)b->noindex);
    Out("  (1=dont keep BY obs order)  = %lld\n", (long long)b->noequals);
    Out("  first obs # in range        = %lld\n", (long long)b->firstobs);
    Out("  last obs # in range         = %lld\n", (long long)b->lastobs);
    Out("  rank type to create         = %lld\n", (long long)b->ranktype);
    Out("  language value              = %.4s\n", b->lang);
    Out("  language type               = %lld\n", (long long)b->ltype);
    Out("  save rej uniq recs to file  = %lld\n", (long long)b->uniqsave);
    Out("  disk compression name       = %.8s\n", b->diskcomp);
    // The length comes from the body, while the key line after it is a constant that reads the
    // same for a length of 0 as for any other. To learn whether a key came with the request, look
    // at the length.
    Out("  encyrp key length           = %lld\n", (long long)b->ekeylen);
    // The compiler joins HS_PWMASK to the text on either side, so the macro has to be a string
    // literal. The result is a format string, in which a percent sign from the mask would count as
    // a conversion.
    Out("  encryp key                  = " HS_PWMASK "\n");  // never the key itself
    Out("  where flag                  = %lld\n", (long long)b->whflag);
    Out("  free bytes                  = %lld\n", (long long)b->compfree);
    Out("  client sysname              = %.8s\n", b->sysname);
    Out("  where eval thread count     = %lld\n", (long long)b->whthreads);
    Out("  eval2 method                = %lld\n", (long long)b->wheval2);
    Out("  eval1 method                = %lld\n", (long long)b->wheval1);
    Out("  owner                       = %.8s\n", b->effuser);
    Out("  group                       = %.8s\n", b->effgrp);
    // The doubled sign prints as one %, which is why the text is one column wider in the source
    // than its neighbours and still lines up with them in the trace.
    Out("  %% seg ratio                 = %lld\n", (long long)b->maxsegratio);
    // The vector is printed as text of up to 40 bytes. A zero byte inside it ends the text early,
    // so a short line does not mean that the rest of the vector is empty.
    Out("  40-byte reqvec              = %.40s\n", b->dsreqv);
    Out("  (added for PBV)             = %lld\n", (long long)b->rangecnt);
  }
}

// Two name fields are printed: nname, up to 32 characters, at each level, and name, cut at 4, at
// full detail. Variable type, number, position and length also come at each level, so a column's
// layout can be followed without full detail.
void hs_yvedefv_log(const void* p, int detail) {
  const DS_YVEDEFV* b = static_cast<const DS_YVEDEFV*>(p);
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  varname                     = %.32s\n", b->nname);
  Out("  var type                    = %lld\n", (long long)b->ntype);
  Out("  nvar0                       = %lld\n", (long long)b->nvar0);
  Out("  pos                         = %lld\n", (long long)b->npos);
  Out("  len                         = %lld\n", (long long)b->nlng);
  if (detail & QV_TRC_FULL) {
    Out("  length of obs               = %lld\n", (long long)b->obslen);
    Out("  # of namestr structs        = %lld\n", (long long)b->nvar);
    Out("  name                        = %.4s\n", b->name);
    Out("  ryxo flags                  = %lld\n", (long long)b->ryxoflag);
    // nform and niform are bounded by the fixed 32 and not by nfl or nifl, which are printed as
    // numbers of their own.
    Out("  nform                       = %.32s\n", b->nform);
    Out("  nfl                         = %lld\n", (long long)b->nfl);
    Out("  nfd                         = %lld\n", (long long)b->nfd);
    Out("  niform                      = %.32s\n", b->niform);
    Out("  nifl                        = %lld\n", (long long)b->nifl);
    Out("  nifd                        = %lld\n", (long long)b->nifd);
  }
}

void hs_yoeload_log(const void* p, int detail) {
  const DS_YOELOAD* b = static_cast<const DS_YOELOAD*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
}

// By their labels nobs is how many observations there are and numobs is where they start, so 100
// and 501 stand for observations 501 to 600. The two names are easily swapped, and the compiler
// would not notice.
void hs_yoeadd_log(const void* p, int detail) {
  const DS_YOEADD* b = static_cast<const DS_YOEADD*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  number of obs               = %lld\n", (long long)b->nobs);
  Out("  starting obs #              = %lld\n", (long long)b->numobs);
  Out("  eof flag                    = %lld\n", (long long)b->eof);
}

void hs_yoeclos_log(const void* p, int detail) {
  const DS_YOECLOS* b = static_cast<const DS_YOECLOS*>(p);
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  if (detail & QV_TRC_FULL) {
    Out("  disp flag                   = %lld\n", (long long)b->disp);
    Out("  sort order                  = %.8s\n", b->collate);
    Out("  # of vars                   = %lld\n", (long long)b->nvars);
    // varslen is the length of the list's text and nvars the number of variables. The first one
    // bounds the print; nvars would cut the list wherever a variable takes more than one
    // character.
    if (b->varslen != 0) Out("  var0 list                   = %.*s\n", Cnt(b->varslen), Txt(b->vars));
    Out("  ds type                     = %.8s\n", b->type);
    if (b->labell != 0) Out("  dslabell                    = %.*s\n", Cnt(b->labell), Txt(b->label));
  }
}

// The labels in parentheses say when obscount and mode have a meaning. Nothing here tests for
// those cases, so both lines are printed each time and have to be read with that in mind.
void hs_yoeforc_log(const void* p, int detail) {
  const DS_YOEFORC* b = static_cast<const DS_YOEFORC*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  (obs count for obs reclen=0)= %lld\n", (long long)b->obscount);
  Out("  (new open mode for ropn)    = %lld\n", (long long)b->mode);
}

void hs_yoeadd_status_log(const void* p, int detail) {
  const DS_YOEADD_STATUS* b = static_cast<const DS_YOEADD_STATUS*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
}

void hs_yoeget_log(const void* p, int detail) {
  const DS_YOEGET* b = static_cast<const DS_YOEGET*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
}

void hs_yoeget_term_log(const void* p, int detail) {
  const DS_YOEGET_TERM* b = static_cast<const DS_YOEGET_TERM*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
}

// By its label epos is the end of the range that firstobs begins. hs_yoeopen_log prints such a
// range from firstobs and lastobs.
void hs_yoeget_start_log(const void* p, int detail) {
  const DS_YOEGET_START* b = static_cast<const DS_YOEGET_START*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  starting obs #              = %lld\n", (long long)b->firstobs);
  Out("  ending obs #                = %lld\n", (long long)b->epos);
}

void hs_yiedef_log(const void* p, int detail) {
  const DS_YIEDEF* b = static_cast<const DS_YIEDEF*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  keyname                     = %.32s\n", b->keyname);
  Out("  flag byte                   = %lld\n", (long long)b->flags);
  // This is a count only. The parts of the key are not listed, whereas hs_yoeordr_log walks its
  // array of variables.
  Out("  # of parts                  = %lld\n", (long long)b->varnum);
}

void hs_yiedef_status_log(const void* p, int detail) {
  const DS_YIEDEF_STATUS* b = static_cast<const DS_YIEDEF_STATUS*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
}

void hs_yieobtn_log(const void* p, int detail) {
  const DS_YIEOBTN* b = static_cast<const DS_YIEOBTN*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
}

void hs_yiedrop_log(const void* p, int detail) {
  const DS_YIEDROP* b = static_cast<const DS_YIEDROP*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  index name                  = %.32s\n", b->keyname);
}

void hs_yoeordr_log(const void* p, int detail) {
  const DS_YOEORDR* b = static_cast<const DS_YOEORDR*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  # of vars                   = %lld\n", (long long)b->varnum);
  // A null nvar0 ends the loop before the first line, even when varnum is positive, and a varnum
  // of zero or less gives no lines either. With varnum 2 and the values 3 and 0 it writes nvar0[0]
  // = 3 and nvar0[1] = 0. The array must hold at least varnum entries, since nothing else bounds
  // the walk, and each entry adds a line to the trace.
  for (int32_t i = 0; b->nvar0 && i < b->varnum; i++)
    Out("      nvar0[%d]                = %d\n", (int)i, (int)b->nvar0[i]);
}

void hs_yoewset_log(const void* p, int detail) {
  const DS_YOEWSET* b = static_cast<const DS_YOEWSET*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  // When the length is zero the line is left out and the entry consists of the file handle alone.
  if (b->indxlen != 0) Out("  index exclusion list        = %.*s\n", Cnt(b->indxlen), Txt(b->indx));
}

void hs_server_init_log(const void* p, int detail) {
  const DS_SERVER_INIT* b = static_cast<const DS_SERVER_INIT*>(p);
  (void)detail;
  // user and node have no length test, so their lines appear for empty values too, while aclgrp
  // loses its line. hs_server_o_i_log tests the lengths of user and node and leaves out the empty
  // ones.
  Out("  user                        = %.*s\n", Cnt(b->userl), Txt(b->user));
  Out("  node                        = %.*s\n", Cnt(b->nodel), Txt(b->node));
  if (b->aclgrpl != 0) Out("  aclgrp                      = %.*s\n", Cnt(b->aclgrpl), Txt(b->aclgrp));
  Out("  record level locking        = %lld\n", (long long)b->recordlock);
  Out("  os username                 = %.8s\n", b->osuser);
}

void hs_yoeropn_log(const void* p, int detail) {
  const DS_YOEROPN* b = static_cast<const DS_YOEROPN*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  open mode                   = %lld\n", (long long)b->opnmode);
  Out("  blocksize                   = %lld\n", (long long)b->blocksize);
}

// Each of the four texts depends on its own length and there is no fixed field, so a body with
// four zero lengths adds nothing below the heading. hs_libname_info8_log prints the same fields
// from a body type of its own, and a field added to both needs a line in each.
void hs_libname_info_log(const void* p, int detail) {
  const DS_LIBNAME_INFO* b = static_cast<const DS_LIBNAME_INFO*>(p);
  (void)detail;
  if (b->liblen != 0) Out("  lib name                     = %.*s\n", Cnt(b->liblen), Txt(b->libname));
  if (b->grplen != 0) Out("  group                        = %.*s\n", Cnt(b->grplen), Txt(b->group));
  if (b->usrlen != 0) Out("  username                     = %.*s\n", Cnt(b->usrlen), Txt(b->user));
  if (b->nodelen != 0) Out("  local nodename               = %.*s\n", Cnt(b->nodelen), Txt(b->node));
}

// The counts, ports, security flag and time are written each time; node, model, serial number and
// system name drop out at zero length. The time is written as the number in the body, without
// conversion to a date.
void hs_libname_server_log(const void* p, int detail) {
  const DS_LIBNAME_SERVER* b = static_cast<const DS_LIBNAME_SERVER*>(p);
  (void)detail;
  if (b->nodelen != 0) Out("  local nodename               = %.*s\n", Cnt(b->nodelen), Txt(b->node));
  Out("  # libname entries           = %lld\n", (long long)b->libnum);
  Out("  portno                      = %lld\n", (long long)b->portno);
  Out("  oper portno                 = %lld\n", (long long)b->operno);
  Out("  logger portno               = %lld\n", (long long)b->logno);
  Out("  security flag               = %lld\n", (long long)b->acl);
  Out("  current time                = %lld\n", (long long)b->time);
  if (b->modell != 0) Out("  model number                 = %.*s\n", Cnt(b->modell), Txt(b->model));
  if (b->seriall != 0) Out("  serial number                = %.*s\n", Cnt(b->seriall), Txt(b->serial));
  if (b->osnamel != 0) Out("  os name                      = %.*s\n", Cnt(b->osnamel), Txt(b->osname));
}

void hs_libname_add_log(const void* p, int detail) {
  const DS_LIBNAME_ADD* b = static_cast<const DS_LIBNAME_ADD*>(p);
  (void)detail;
  if (b->liblen != 0) Out("  libname                      = %.*s\n", Cnt(b->liblen), Txt(b->libname));
  if (b->pathl != 0) Out("  pathname                     = %.*s\n", Cnt(b->pathl), Txt(b->path));
  if (b->grplen != 0) Out("  group                        = %.*s\n", Cnt(b->grplen), Txt(b->group));
  // OutMasked is given the length and the pointer as they stand in the body, where Out is given
  // the results of Cnt and Txt. Option text has to go through OutMasked, because Out would write
  // any password in it in clear.
  if (b->optl != 0) OutMasked("  options                      = %.*s\n", b->optl, b->opt);
  if (b->roptl != 0) OutMasked("  restricted opt               = %.*s\n", b->roptl, b->ropt);
  Out("  owner                       = %.8s\n", b->owner);
  // The backup line takes its value from flag here and from a field named backup in
  // hs_libdom_info_log.
  Out("  backup                      = %lld\n", (long long)b->flag);
}

// A key range is written as a low and a high half, each with its comparison character, the length
// of its value and then the value. The type at the end is printed once for the whole request.
void hs_yiepnt_log(const void* p, int detail) {
  const DS_YIEPNT* b = static_cast<const DS_YIEPNT*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  keyname                     = %.32s\n", b->keyname);
  // toupper is defined for values of unsigned char and for EOF, and plain char may be signed: the
  // byte 0xE9 would arrive as -23 without the cast. The result is an int, which is what %c takes,
  // so a stored g prints as G.
  Out("  low compar criteria         = %c\n", toupper((unsigned char)b->lovalc));
  Out("  lowvalp len                 = %lld\n", (long long)b->lovalpl);
  // The value goes out with its length because %s would stop at the first zero byte. A null
  // pointer skips the dump and leaves the length line as the only trace of that half. The test
  // looks at the pointer alone, so a zero length with a pointer does reach ValueDump.
  if (b->lovalp) ValueDump("  value: ", b->lovalp, b->lovalpl);
  Out("  high compar criteria        = %c\n", toupper((unsigned char)b->hivalc));
  Out("  highvalp len                = %lld\n", (long long)b->hivalpl);
  if (b->hivalp) ValueDump("  value: ", b->hivalp, b->hivalpl);
  Out("  (1=collatable value)        = %lld\n", (long long)b->type);
}

// This formatter writes nothing, so its entry has no field lines at any level. It still fills slot
// 30 of the table, which keeps that id callable. The casts to void stand in for the use of both
// parameters, and the other empty formatters below follow the same pattern.
void hs_yiepnt_get_log(const void* p, int detail) {
  (void)p;
  (void)detail;
}

void hs_yiepnt_term_log(const void* p, int detail) {
  const DS_YIEPNT_TERM* b = static_cast<const DS_YIEPNT_TERM*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
}

// Several fields are shared with hs_yvedefv_log, but the levels differ: the format names nform and
// niform are printed here at each level and there at full detail only.
void hs_yvenamu_log(const void* p, int detail) {
  const DS_YVENAMU* b = static_cast<const DS_YVENAMU*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  length of obs               = %lld\n", (long long)b->obslen);
  Out("  # of namestrs               = %lld\n", (long long)b->nvar);
  Out("  var number                  = %lld\n", (long long)b->varnum);
  Out("  name                        = %.4s\n", b->name);
  Out("  var name                    = %.32s\n", b->nname);
  Out("  nform                       = %.32s\n", b->nform);
  Out("  niform                      = %.32s\n", b->niform);
}

// The handle, the observation number and the record length are written at each level, the contents
// of the record at full detail. A trace at lower detail thus shows which row was updated, and how
// long it was, without its data.
void hs_yoeupd_log(const void* p, int detail) {
  const DS_YOEUPD* b = static_cast<const DS_YOEUPD*>(p);
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  obsnum                      = %lld\n", (long long)b->obsnum);
  Out("  reclen                      = %lld\n", (long long)b->reclen);
  if (detail & QV_TRC_FULL) {
    // Both the length and the pointer must be set before the record is dumped. hs_yiepnt_log tests
    // the pointer alone for its key values.
    if (b->reclen != 0 && b->record) ValueDump("  record to update: ", b->record, b->reclen);
    Out("  (btree splot info needed)   = %lld\n", (long long)b->split);
  }
}

void hs_yoedel_log(const void* p, int detail) {
  const DS_YOEDEL* b = static_cast<const DS_YOEDEL*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  obsnum                      = %lld\n", (long long)b->obsnum);
}

void hs_yoeadd_start_log(const void* p, int detail) {
  const DS_YOEADD_START* b = static_cast<const DS_YOEADD_START*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
}

void hs_yoepnt_log(const void* p, int detail) {
  const DS_YOEPNT* b = static_cast<const DS_YOEPNT*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  obsnum                      = %lld\n", (long long)b->obsnum);
  Out("  RID type                    = %lld\n", (long long)b->ridtype);
}

void hs_yoegetr_log(const void* p, int detail) {
  const DS_YOEGETR* b = static_cast<const DS_YOEGETR*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  obsnum                      = %lld\n", (long long)b->obsnum);
  Out("  flag                        = %lld\n", (long long)b->flag);
}

void hs_server_o_u_log(const void* p, int detail) {
  (void)p;
  (void)detail;
}

void hs_server_oper_log(const void* p, int detail) {
  const DS_SERVER_OPER* b = static_cast<const DS_SERVER_OPER*>(p);
  (void)detail;
  Out("  cmd flag                    = %lld\n", (long long)b->cmd);
}

void hs_shliball_log(const void* p, int detail) {
  (void)p;
  (void)detail;
}

void hs_shlibnam_log(const void* p, int detail) {
  const DS_SHLIBNAM* b = static_cast<const DS_SHLIBNAM*>(p);
  (void)detail;
  Out("  lib ref                     = %.8s\n", b->libref);
}

void hs_shdsall_log(const void* p, int detail) {
  (void)p;
  (void)detail;
}

void hs_shlibdsall_log(const void* p, int detail) {
  const DS_SHLIBDSALL* b = static_cast<const DS_SHLIBDSALL*>(p);
  (void)detail;
  Out("  libref                      = %.8s\n", b->libref);
}

// The limits of 8 and 32 are the same as in hs_dmplibdsnam_log. The two formatters for all data
// sets of a library, hs_shlibdsall_log and hs_dmplibdsall_log, print the libref without a data set
// name.
void hs_shlibdsnam_log(const void* p, int detail) {
  const DS_SHLIBDSNAM* b = static_cast<const DS_SHLIBDSNAM*>(p);
  (void)detail;
  Out("  libref                      = %.8s\n", b->libref);
  Out("  data set name               = %.32s\n", b->dsname);
}

// user and node each depend on their length, so the two flags at the end can be the whole entry.
void hs_server_o_i_log(const void* p, int detail) {
  const DS_SERVER_O_I* b = static_cast<const DS_SERVER_O_I*>(p);
  (void)detail;
  if (b->userl != 0) Out("  user                         = %.*s\n", Cnt(b->userl), Txt(b->user));
  if (b->nodel != 0) Out("  local nodename               = %.*s\n", Cnt(b->nodel), Txt(b->node));
  Out("  acl special attr            = %lld\n", (long long)b->special);
  Out("  (auth not required)         = %lld\n", (long long)b->noauth);
}

void hs_dmplibdsall_log(const void* p, int detail) {
  const DS_DMPLIBDSALL* b = static_cast<const DS_DMPLIBDSALL*>(p);
  (void)detail;
  Out("  libref                      = %.8s\n", b->libref);
}

void hs_dmplibdsnam_log(const void* p, int detail) {
  const DS_DMPLIBDSNAM* b = static_cast<const DS_DMPLIBDSNAM*>(p);
  (void)detail;
  Out("  libref                      = %.8s\n", b->libref);
  Out("  data set name               = %.32s\n", b->dsname);
  // The sense is inverted against what a reader expects of a lock line: 0 means that the data set
  // is locked and 1 that it is not. hs_lock_log prints 1 for a lock.
  Out("  (0=lock data set, 1=don't)  = %lld\n", (long long)b->nolock);
}

void hs_name_all_log(const void* p, int detail) {
  (void)p;
  (void)detail;
}

// No field of this body is written at any level, so nothing of a password request reaches the
// trace from here beyond what the caller writes itself. A line added for a secret field would have
// to print the fixed mask, as hs_sql_connect_log does.
void hs_password_log(const void* p, int detail) {
  (void)p;
  (void)detail;
}

void hs_yoefix_log(const void* p, int detail) {
  const DS_YOEFIX* b = static_cast<const DS_YOEFIX*>(p);
  (void)detail;
  // The label says libname, but the value is the numeric library id. hs_yceopen_log and the
  // cluster formatters print libid under the same label, while the libname of hs_yhelasg_log is
  // text.
  Out("  libname                     = %lld\n", (long long)b->libid);
  Out("  memname                     = %.32s\n", b->memname);
  Out("  memtype                     = %.8s\n", b->memtype);
  Out("  mod date                    = %f\n", (double)b->mdate);
}

void hs_yceopen_log(const void* p, int detail) {
  const DS_YCEOPEN* b = static_cast<const DS_YCEOPEN*>(p);
  // Below full detail this formatter adds nothing at all, so an open of this kind leaves no member
  // name or mode in a shorter trace. hs_yoeopen_log writes both at each level.
  if (!(detail & QV_TRC_FULL)) return;
  Out("  libname                     = %lld\n", (long long)b->libid);
  Out("  memname                     = %.32s\n", b->memname);
  Out("  type                        = %.8s\n", b->memtype);
  Out("  open mode                   = %lld\n", (long long)b->opnmode);
  Out("  block size                  = %lld\n", (long long)b->blocksize);
  Out("  task id                     = %lld\n", (long long)b->taskid);
}

void hs_yceropn_log(const void* p, int detail) {
  const DS_YCEROPN* b = static_cast<const DS_YCEROPN*>(p);
  (void)detail;
  // openid is labelled fid in this group, ds file handle in the yoe and yie formatters and open id
  // in some later ones. A search of a trace for one handle has to allow for all three labels.
  Out("  fid                         = %lld\n", (long long)b->openid);
  Out("  opnmode                     = %lld\n", (long long)b->opnmode);
}

void hs_yceclos_log(const void* p, int detail) {
  const DS_YCECLOS* b = static_cast<const DS_YCECLOS*>(p);
  (void)detail;
  Out("  fid                         = %lld\n", (long long)b->openid);
  Out("  display flag                = %lld\n", (long long)b->disp);
}

void hs_yceread_log(const void* p, int detail) {
  const DS_YCEREAD* b = static_cast<const DS_YCEREAD*>(p);
  (void)detail;
  Out("  fid                         = %lld\n", (long long)b->openid);
  Out("  # of bytes to read          = %lld\n", (long long)b->bytes);
  // The offset follows the byte count here, whereas hs_ycewrit_log puts the offset before the
  // data.
  Out("  offset                      = %lld\n", (long long)b->off);
}

void hs_ycewrit_log(const void* p, int detail) {
  const DS_YCEWRIT* b = static_cast<const DS_YCEWRIT*>(p);
  (void)detail;
  Out("  fid                         = %lld\n", (long long)b->openid);
  Out("  offset                      = %lld\n", (long long)b->off);
  // The buffer is printed as text of at most the given count, and a zero byte in it ends the text
  // early. The length has no line of its own, so the visible text is not a measure of how much was
  // to be written.
  if (b->len != 0) Out("  buffer to write              = %.*s\n", Cnt(b->len), Txt(b->buf));
}

void hs_yceforc_log(const void* p, int detail) {
  const DS_YCEFORC* b = static_cast<const DS_YCEFORC*>(p);
  (void)detail;
  Out("  fid                         = %lld\n", (long long)b->openid);
}

void hs_ycetrnc_log(const void* p, int detail) {
  const DS_YCETRNC* b = static_cast<const DS_YCETRNC*>(p);
  (void)detail;
  Out("  fid                         = %lld\n", (long long)b->openid);
  Out("  offset                      = %lld\n", (long long)b->off);
}

void hs_aclsetuser_log(const void* p, int detail) {
  const DS_ACLSETUSER* b = static_cast<const DS_ACLSETUSER*>(p);
  (void)detail;
  Out("  effective RYXO user         = %.8s\n", b->effuser);
  // The path is optional, and with a length of zero the effective user is the whole entry.
  if (b->libpathl != 0) Out("  data library path            = %.*s\n", Cnt(b->libpathl), Txt(b->libpath));
}

// The permissions are written as decimal numbers, without being split into single rights. The five
// acl formatters from here to hs_acldel_log share the lines for resource name, resource type and
// column name, with the same limits of 32, 8 and 32.
void hs_acladd_log(const void* p, int detail) {
  const DS_ACLADD* b = static_cast<const DS_ACLADD*>(p);
  (void)detail;
  Out("  resource name               = %.32s\n", b->resource);
  Out("  resource type               = %.8s\n", b->restype);
  Out("  resource model              = %.8s\n", b->model);
  Out("  universal permissions       = %lld\n", (long long)b->acldef);
  Out("  group permissions           = %lld\n", (long long)b->grpdef);
  Out("  column name                 = %.32s\n", b->columnname);
}

// These are the lines of hs_acladd_log without the resource model.
void hs_aclmoddef_log(const void* p, int detail) {
  const DS_ACLMODDEF* b = static_cast<const DS_ACLMODDEF*>(p);
  (void)detail;
  Out("  resource name               = %.32s\n", b->resource);
  Out("  resource type               = %.8s\n", b->restype);
  Out("  universal permissions       = %lld\n", (long long)b->acldef);
  Out("  group permissions           = %lld\n", (long long)b->grpdef);
  Out("  column name                 = %.32s\n", b->columnname);
}

// One user's permissions take the place of the universal and group values that hs_aclmoddef_log
// prints, so the entry names the user and the number that goes with that user.
void hs_aclmoduser_log(const void* p, int detail) {
  const DS_ACLMODUSER* b = static_cast<const DS_ACLMODUSER*>(p);
  (void)detail;
  Out("  resource name               = %.32s\n", b->resource);
  Out("  resource type               = %.8s\n", b->restype);
  Out("  ACL user                    = %.8s\n", b->acluser);
  Out("  user permissions            = %lld\n", (long long)b->userperm);
  Out("  column name                 = %.32s\n", b->columnname);
}

// hs_acldel_log writes exactly these three lines, so the heading is what tells a listing from a
// deletion in the trace.
void hs_acllist_log(const void* p, int detail) {
  const DS_ACLLIST* b = static_cast<const DS_ACLLIST*>(p);
  (void)detail;
  Out("  resource name               = %.32s\n", b->resource);
  Out("  resource type               = %.8s\n", b->restype);
  Out("  column name                 = %.32s\n", b->columnname);
}

void hs_acldel_log(const void* p, int detail) {
  const DS_ACLDEL* b = static_cast<const DS_ACLDEL*>(p);
  (void)detail;
  Out("  resource name               = %.32s\n", b->resource);
  Out("  resource type               = %.8s\n", b->restype);
  Out("  column name                 = %.32s\n", b->columnname);
}

void hs_setmode_log(const void* p, int detail) {
  const DS_SETMODE* b = static_cast<const DS_SETMODE*>(p);
  (void)detail;
  Out("  (1=oper,0=no)               = %lld\n", (long long)b->mode);
}

void hs_proxy_cmd_log(const void* p, int detail) {
  const DS_PROXY_CMD* b = static_cast<const DS_PROXY_CMD*>(p);
  (void)detail;
  Out("  (1=oper,0=no)               = %lld\n", (long long)b->cmd);
  Out("  resume step                 = %lld\n", (long long)b->step);
  Out("  method id                   = %lld\n", (long long)b->id);
  Out("  (1=dump on cancel)          = %lld\n", (long long)b->dump);
}

void hs_lock_log(const void* p, int detail) {
  const DS_LOCK* b = static_cast<const DS_LOCK*>(p);
  (void)detail;
  Out("  file id                     = %lld\n", (long long)b->dsid);
  Out("  (1=lock,0=unlock)           = %lld\n", (long long)b->lock);
}

void hs_delete_dir_log(const void* p, int detail) {
  const DS_DELETE_DIR* b = static_cast<const DS_DELETE_DIR*>(p);
  (void)detail;
  if (b->dirl != 0) Out("  directory to delete          = %.*s\n", Cnt(b->dirl), Txt(b->dir));
}

// Each name depends on its own length, so an entry may show the old directory without the new one
// or the reverse.
void hs_rename_dir_log(const void* p, int detail) {
  const DS_RENAME_DIR* b = static_cast<const DS_RENAME_DIR*>(p);
  (void)detail;
  if (b->odirl != 0) Out("  old directory to rename      = %.*s\n", Cnt(b->odirl), Txt(b->odir));
  if (b->ndirl != 0) Out("  new name                     = %.*s\n", Cnt(b->ndirl), Txt(b->ndir));
}

void hs_exist_dir_log(const void* p, int detail) {
  const DS_EXIST_DIR* b = static_cast<const DS_EXIST_DIR*>(p);
  (void)detail;
  if (b->dirl != 0) Out("  directory to delete          = %.*s\n", Cnt(b->dirl), Txt(b->dir));
}

// The five connection texts depend on their lengths and come at each level; the engine name and
// its options wait for full detail. Since there is no fixed field before the detail test, an empty
// body adds nothing at lower detail.
void hs_sql_connect_log(const void* p, int detail) {
  const DS_SQL_CONNECT* b = static_cast<const DS_SQL_CONNECT*>(p);
  if (b->userl != 0) Out("  user                         = %.*s\n", Cnt(b->userl), Txt(b->user));
  // Of the password the length is the one thing looked at here, and even that is not printed. The
  // line says that a password came with the request, and the mask has the same width for each of
  // them.
  if (b->passl != 0) Out("  password                     = xxxxxxxx\n");
  if (b->doml != 0) Out("  dom                          = %.*s\n", Cnt(b->doml), Txt(b->dom));
  if (b->servl != 0) Out("  serv                         = %.*s\n", Cnt(b->servl), Txt(b->serv));
  // The port is text with a length here, unlike the numeric ports of hs_libname_server_log.
  if (b->portl != 0) Out("  port                         = %.*s\n", Cnt(b->portl), Txt(b->port));
  if (detail & QV_TRC_FULL) {
    Out("  defeng                       = %.8s\n", b->defeng);
    // The default options are masked like the options of hs_libname_add_log, because such text can
    // carry a password of its own. The raw length and pointer go to OutMasked.
    if (b->defoptl != 0) OutMasked("  defopt                       = %.*s\n", b->defoptl, b->defopt);
  }
}

void hs_sql_disconn_log(const void* p, int detail) {
  const DS_SQL_DISCONN* b = static_cast<const DS_SQL_DISCONN*>(p);
  (void)detail;
  Out("  sql id                      = %lld\n", (long long)b->sqlid);
}

void hs_sql_prepare_log(const void* p, int detail) {
  const DS_SQL_PREPARE* b = static_cast<const DS_SQL_PREPARE*>(p);
  Out("  sql id                      = %lld\n", (long long)b->sqlid);
  // The statement is written at each level of detail and not just at full, so the masking matters
  // for short traces as well. A change from OutMasked to Out would put a password inside the
  // statement into all of them.
  if (b->len != 0) OutMasked("  sql expr                     = %.*s\n", b->len, b->text);
  if (detail & QV_TRC_FULL) {
    Out("  grammer flag                = %lld\n", (long long)b->grammer);
    // The macro table goes through Out as it stands and is left to full detail. hs_sql_execute_log
    // treats its mactbl in the same way.
    if (b->maclen != 0) Out("  mactbl                       = %.*s\n", Cnt(b->maclen), Txt(b->mactbl));
  }
}

// Describe, fetch and destroy are traced by statement id, while disconnect, prepare and execute
// show the sql id. No formatter here prints both, so these lines alone do not connect a fetch with
// the prepare it came from.
void hs_sql_describe_log(const void* p, int detail) {
  const DS_SQL_DESCRIBE* b = static_cast<const DS_SQL_DESCRIBE*>(p);
  (void)detail;
  Out("  stmt id                     = %lld\n", (long long)b->stmtid);
}

void hs_sql_fetch_log(const void* p, int detail) {
  const DS_SQL_FETCH* b = static_cast<const DS_SQL_FETCH*>(p);
  (void)detail;
  Out("  stmt id                     = %lld\n", (long long)b->stmtid);
}

void hs_sql_destroy_log(const void* p, int detail) {
  const DS_SQL_DESTROY* b = static_cast<const DS_SQL_DESTROY*>(p);
  (void)detail;
  Out("  stmt id                     = %lld\n", (long long)b->stmtid);
}

// The text has the same treatment as in hs_sql_prepare_log: masked, left out at zero length, and
// written at each level.
void hs_sql_execute_log(const void* p, int detail) {
  const DS_SQL_EXECUTE* b = static_cast<const DS_SQL_EXECUTE*>(p);
  Out("  sql id                      = %lld\n", (long long)b->sqlid);
  if (b->len != 0) OutMasked("  text                         = %.*s\n", b->len, b->text);
  if (detail & QV_TRC_FULL) {
    if (b->maclen != 0) Out("  mactbl                       = %.*s\n", Cnt(b->maclen), Txt(b->mactbl));
    Out("  (1=interrupt)               = %lld\n", (long long)b->interp);
  }
}

// The command text is masked as SQL text is, since a command line can hold a password too. It is
// the sole field, so an empty command leaves nothing below the heading; hs_psmgr_cmd_log behaves
// alike.
void hs_oper_system_log(const void* p, int detail) {
  const DS_OPER_SYSTEM* b = static_cast<const DS_OPER_SYSTEM*>(p);
  (void)detail;
  if (b->len != 0) OutMasked("  text                         = %.*s\n", b->len, b->text);
}

// The three texts depend on their lengths, while owner, backup and service id are written each
// time. An entry without a library name can still be told apart by its service id.
void hs_libdom_info_log(const void* p, int detail) {
  const DS_LIBDOM_INFO* b = static_cast<const DS_LIBDOM_INFO*>(p);
  (void)detail;
  if (b->liblen != 0) Out("  libname                      = %.*s\n", Cnt(b->liblen), Txt(b->libname));
  if (b->grplen != 0) Out("  group                        = %.*s\n", Cnt(b->grplen), Txt(b->group));
  if (b->pathl != 0) Out("  path                         = %.*s\n", Cnt(b->pathl), Txt(b->path));
  Out("  owner                       = %.8s\n", b->owner);
  Out("  backup                      = %lld\n", (long long)b->backup);
  Out("  service id                  = %lld\n", (long long)b->servid);
}

// These are totals: ncols and reclen for the columns and length as a whole, nproj and projlen for
// the projected part, then the numbers of group by and order by columns. The single columns are
// written by hs_sel_grp_col_log from a body of its own.
void hs_sel_grp_log(const void* p, int detail) {
  const DS_SEL_GRP* b = static_cast<const DS_SEL_GRP*>(p);
  (void)detail;
  Out("  open id                     = %lld\n", (long long)b->openid);
  Out("  # of columns                = %lld\n", (long long)b->ncols);
  Out("  length                      = %lld\n", (long long)b->reclen);
  Out("  projected cols              = %lld\n", (long long)b->nproj);
  Out("  projected length            = %lld\n", (long long)b->projlen);
  Out("  # of group by cols          = %lld\n", (long long)b->ngroupby);
  Out("  # of order by cols          = %lld\n", (long long)b->norderby);
  Out("  group by request flag       = %lld\n", (long long)b->flags);
}

void hs_sel_grp_col_log(const void* p, int detail) {
  const DS_SEL_GRP_COL* b = static_cast<const DS_SEL_GRP_COL*>(p);
  // Blanks in func mark a simple column, as the label says, and they print as blanks. An
  // empty-looking value here is therefore an answer and not a gap in the trace.
  Out("  (blank if simple col)       = %.8s\n", b->func);
  Out("  column nvar0                = %lld\n", (long long)b->nvar0);
  Out("  weighted sum nvar0          = %lld\n", (long long)b->wghtnvar0);
  Out("  column offset               = %lld\n", (long long)b->off);
  Out("  column length               = %lld\n", (long long)b->len);
  if (detail & QV_TRC_FULL) {
    Out("  type(1=numeric,2=char)      = %lld\n", (long long)b->ntype);
    // The format name is bounded by its field width of 32 and not by fmtlen. The length gets its
    // own line, so the two can be compared: a name that looks longer than fmtlen is printed beyond
    // that length.
    Out("  formatted pgb name          = %.32s\n", b->fmtname);
    Out("  format name length          = %lld\n", (long long)b->fmtlen);
    Out("  format wid                  = %lld\n", (long long)b->wid);
    Out("  format ndec                 = %lld\n", (long long)b->ndec);
  }
}

void hs_sel_grp_msg_log(const void* p, int detail) {
  const DS_SEL_GRP_MSG* b = static_cast<const DS_SEL_GRP_MSG*>(p);
  (void)detail;
  Out("  open id                     = %lld\n", (long long)b->openid);
}

// The observation is named by handle and number, the same pair that hs_yoedel_log prints, though
// the handle's label differs.
void hs_yoeunlk_log(const void* p, int detail) {
  const DS_YOEUNLK* b = static_cast<const DS_YOEUNLK*>(p);
  (void)detail;
  Out("  open id                     = %lld\n", (long long)b->openid);
  Out("  obsnum                      = %lld\n", (long long)b->obsnum);
}

void hs_yhelock_log(const void* p, int detail) {
  const DS_YHELOCK* b = static_cast<const DS_YHELOCK*>(p);
  (void)detail;
  Out("  lib id                      = %lld\n", (long long)b->libid);
  Out("  memname                     = %.32s\n", b->memname);
  Out("  memtype                     = %.8s\n", b->memtype);
  Out("  flag                        = %lld\n", (long long)b->flag);
}

void hs_user_list_log(const void* p, int detail) {
  (void)p;
  (void)detail;
}

// There is no member type line here, unlike in hs_yhelock_log, which otherwise prints the same
// library, member and flag fields. obsno is an observation number of the kind that other
// formatters print from obsnum.
void hs_record_log(const void* p, int detail) {
  const DS_RECORD* b = static_cast<const DS_RECORD*>(p);
  (void)detail;
  Out("  lib id                      = %lld\n", (long long)b->libid);
  Out("  memname                     = %.32s\n", b->memname);
  Out("  flag                        = %lld\n", (long long)b->flag);
  Out("  obsno                       = %lld\n", (long long)b->obsno);
}

void hs_user_cmd_log(const void* p, int detail) {
  const DS_USER_CMD* b = static_cast<const DS_USER_CMD*>(p);
  (void)detail;
  Out("  thread id                   = %lld\n", (long long)b->threadid);
  Out("  flag                        = %lld\n", (long long)b->flag);
}

// The entry gives the number of variables kept, not which ones they are.
void hs_keepvar_list_log(const void* p, int detail) {
  const DS_KEEPVAR_LIST* b = static_cast<const DS_KEEPVAR_LIST*>(p);
  (void)detail;
  Out("  open id                     = %lld\n", (long long)b->openid);
  Out("  # of vars selected          = %lld\n", (long long)b->nvar);
}

// Sequence name, flags and number of variables are the three values that da_sortinfo_log dumps
// from table storage's record, so a request can be compared with the stored result. The variables
// themselves are not listed.
void hs_sortorder_log(const void* p, int detail) {
  const DS_SORTORDER* b = static_cast<const DS_SORTORDER*>(p);
  (void)detail;
  Out("  open id                     = %lld\n", (long long)b->openid);
  Out("  sort order                  = %.8s\n", b->collate);
  Out("  flag                        = %lld\n", (long long)b->flags);
  Out("  # of vars                   = %lld\n", (long long)b->nvars);
}

void hs_psmgr_cmd_log(const void* p, int detail) {
  const DS_PSMGR_CMD* b = static_cast<const DS_PSMGR_CMD*>(p);
  (void)detail;
  // This text is masked and optional in the same way as the one in hs_oper_system_log.
  if (b->len != 0) OutMasked("  text                         = %.*s\n", b->len, b->text);
}

void hs_refresh_cmd_log(const void* p, int detail) {
  const DS_REFRESH_CMD* b = static_cast<const DS_REFRESH_CMD*>(p);
  (void)detail;
  // In this body the field named libname is itself a number, so it is printed with %lld and must
  // not be given to a %s.
  Out("  libname                     = %lld\n", (long long)b->libname);
  Out("  parm                        = %lld\n", (long long)b->parm);
}

// The four fields and their order match hs_libname_info_log, but the body is a different type, so
// the two functions cannot simply be exchanged in the table.
void hs_libname_info8_log(const void* p, int detail) {
  const DS_LIBNAME_INFO8* b = static_cast<const DS_LIBNAME_INFO8*>(p);
  (void)detail;
  if (b->liblen != 0) Out("  libname                      = %.*s\n", Cnt(b->liblen), Txt(b->libname));
  if (b->grplen != 0) Out("  group                        = %.*s\n", Cnt(b->grplen), Txt(b->group));
  if (b->usrlen != 0) Out("  username                     = %.*s\n", Cnt(b->usrlen), Txt(b->user));
  if (b->nodelen != 0) Out("  local nodename               = %.*s\n", Cnt(b->nodelen), Txt(b->node));
}

void hs_yoewhrange_log(const void* p, int detail) {
  const DS_YOEWHRANGE* b = static_cast<const DS_YOEWHRANGE*>(p);
  (void)detail;
  Out("  ds file handle              = %lld\n", (long long)b->openid);
  Out("  range # for where           = %lld\n", (long long)b->rangenum);
  // The tree is printed as text up to len bytes, and a zero byte in it ends the text early. The
  // handle and range number above stay in the entry even when no tree came with the request.
  if (b->len != 0) Out("  linear where tree            = %.*s\n", Cnt(b->len), Txt(b->where));
}

void hs_undo_cluster_log(const void* p, int detail) {
  const DS_UNDO_CLUSTER* b = static_cast<const DS_UNDO_CLUSTER*>(p);
  (void)detail;
  Out("  libname                     = %lld\n", (long long)b->libid);
  Out("  cluster name                = %.32s\n", b->clname);
}

// Undo, add and list write the same two lines, so the heading is what tells them apart.
// hs_list_cluster_v447_log adds a flags line to those of the plain list.
void hs_add_cluster_log(const void* p, int detail) {
  const DS_ADD_CLUSTER* b = static_cast<const DS_ADD_CLUSTER*>(p);
  (void)detail;
  Out("  libname                     = %lld\n", (long long)b->libid);
  Out("  cluster name                = %.32s\n", b->clname);
}

void hs_list_cluster_log(const void* p, int detail) {
  const DS_LIST_CLUSTER* b = static_cast<const DS_LIST_CLUSTER*>(p);
  (void)detail;
  Out("  libname                     = %lld\n", (long long)b->libid);
  Out("  cluster name                = %.32s\n", b->clname);
}

void hs_truncate_log(const void* p, int detail) {
  const DS_TRUNCATE* b = static_cast<const DS_TRUNCATE*>(p);
  (void)detail;
  Out("  libname                     = %lld\n", (long long)b->libid);
  Out("  table name                  = %.32s\n", b->name);
  // The key line is a constant that is written whether or not a key came. The length after it is
  // read from the body, so a 0 there tells the reader that the mask stands for nothing.
  // hs_yoeopen_log prints the same two facts with the length first.
  Out("  e-key                       = " HS_PWMASK "\n");  // never the key itself
  Out("  e-key length                = %lld\n", (long long)b->ekeylen);
}

void hs_record_set_log(const void* p, int detail) {
  const DS_RECORD_SET* b = static_cast<const DS_RECORD_SET*>(p);
  (void)detail;
  Out("  libid                       = %lld\n", (long long)b->libid);
  // The user is optional and stands between two fixed lines, so the thread id does not have a
  // fixed place in the entry.
  if (b->userl != 0) Out("  username                     = %.*s\n", Cnt(b->userl), Txt(b->user));
  Out("  threadid                    = %lld\n", (long long)b->threadid);
}

// An empty function is not the same as an empty slot: id 99 has a formatter that writes no lines,
// while id 93 has none to call.
void hs_server_o_rll_log(const void* p, int detail) {
  (void)p;
  (void)detail;
}

// Slot limit and flags are written as plain numbers beside the library id and cluster name that
// the other cluster formatters print.
void hs_create_cluster_v442_log(const void* p, int detail) {
  const DS_CREATE_CLUSTER_V442* b = static_cast<const DS_CREATE_CLUSTER_V442*>(p);
  (void)detail;
  Out("  libname                     = %lld\n", (long long)b->libid);
  Out("  cluster name                = %.32s\n", b->clname);
  Out("  max member slots            = %lld\n", (long long)b->slotmax);
  Out("  ('1' if UNIQUEINDEX=NO)     = %lld\n", (long long)b->flags);
}

void hs_modify_cluster_log(const void* p, int detail) {
  const DS_MODIFY_CLUSTER* b = static_cast<const DS_MODIFY_CLUSTER*>(p);
  (void)detail;
  Out("  libname                     = %lld\n", (long long)b->libid);
  Out("  cluster name                = %.32s\n", b->clname);
  Out("  flags                       = %lld\n", (long long)b->flags);
  // This is the length of the column list; the list itself is not printed at any level.
  Out("  column list length          = %lld\n", (long long)b->varlen);
}

void hs_list_cluster_v447_log(const void* p, int detail) {
  const DS_LIST_CLUSTER_V447* b = static_cast<const DS_LIST_CLUSTER_V447*>(p);
  (void)detail;
  Out("  libname                     = %lld\n", (long long)b->libid);
  Out("  cluster name                = %.32s\n", b->clname);
  Out("  flags                       = %lld\n", (long long)b->flags);
}

}  // namespace

namespace qvlog {

// The index is the request id, so id 72 reaches hs_sql_prepare_log. The compiler does not check
// the numbers in the comments, and an entry put in or taken out shifts all later ids onto
// formatters for other bodies. Slot 93 is null, so a caller has to test the pointer first. If
// QV_TRC_NREQ were above the 103 entries listed, the slots at the end would be null as well; if it
// were lower, the table would not compile.
const formatter_t formatters[QV_TRC_NREQ] = {
    hs_yhelasg_log,  // 0
    hs_yheldas_log,  // 1
    hs_ydexist_log,  // 2
    hs_ydedopn_log,  // 3
    hs_ydedrd_log,  // 4
    hs_ydecls_log,  // 5
    hs_ydedel_log,  // 6
    hs_ydernm_log,  // 7
    hs_yoeopen_log,  // 8
    hs_yvedefv_log,  // 9
    hs_yoeload_log,  // 10
    hs_yoeadd_log,  // 11
    hs_yoeclos_log,  // 12
    hs_yoeforc_log,  // 13
    hs_yoeadd_status_log,  // 14
    hs_yoeget_log,  // 15
    hs_yoeget_term_log,  // 16
    hs_yoeget_start_log,  // 17
    hs_yiedef_log,  // 18
    hs_yiedef_status_log,  // 19
    hs_yieobtn_log,  // 20
    hs_yiedrop_log,  // 21
    hs_yoeordr_log,  // 22
    hs_yoewset_log,  // 23
    hs_server_init_log,  // 24
    hs_yoeropn_log,  // 25
    hs_libname_info_log,  // 26
    hs_libname_server_log,  // 27
    hs_libname_add_log,  // 28
    hs_yiepnt_log,  // 29
    hs_yiepnt_get_log,  // 30
    hs_yiepnt_term_log,  // 31
    hs_yvenamu_log,  // 32
    hs_yoeupd_log,  // 33
    hs_yoedel_log,  // 34
    hs_yoeadd_start_log,  // 35
    hs_yoepnt_log,  // 36
    hs_yoegetr_log,  // 37
    hs_server_o_u_log,  // 38
    hs_server_oper_log,  // 39
    hs_shliball_log,  // 40
    hs_shlibnam_log,  // 41
    hs_shdsall_log,  // 42
    hs_shlibdsall_log,  // 43
    hs_shlibdsnam_log,  // 44
    hs_server_o_i_log,  // 45
    hs_dmplibdsall_log,  // 46
    hs_dmplibdsnam_log,  // 47
    hs_name_all_log,  // 48
    hs_password_log,  // 49
    hs_yoefix_log,  // 50
    hs_yceopen_log,  // 51
    hs_yceropn_log,  // 52
    hs_yceclos_log,  // 53
    hs_yceread_log,  // 54
    hs_ycewrit_log,  // 55
    hs_yceforc_log,  // 56
    hs_ycetrnc_log,  // 57
    hs_aclsetuser_log,  // 58
    hs_acladd_log,  // 59
    hs_aclmoddef_log,  // 60
    hs_aclmoduser_log,  // 61
    hs_acllist_log,  // 62
    hs_acldel_log,  // 63
    hs_setmode_log,  // 64
    hs_proxy_cmd_log,  // 65
    hs_lock_log,  // 66
    hs_delete_dir_log,  // 67
    hs_rename_dir_log,  // 68
    hs_exist_dir_log,  // 69
    hs_sql_connect_log,  // 70
    hs_sql_disconn_log,  // 71
    hs_sql_prepare_log,  // 72
    hs_sql_describe_log,  // 73
    hs_sql_fetch_log,  // 74
    hs_sql_destroy_log,  // 75
    hs_sql_execute_log,  // 76
    hs_oper_system_log,  // 77
    hs_libdom_info_log,  // 78
    hs_sel_grp_log,  // 79
    hs_sel_grp_col_log,  // 80
    hs_sel_grp_msg_log,  // 81
    hs_yoeunlk_log,  // 82
    hs_yhelock_log,  // 83
    hs_user_list_log,  // 84
    hs_record_log,  // 85
    hs_user_cmd_log,  // 86
    hs_keepvar_list_log,  // 87
    hs_sortorder_log,  // 88
    hs_psmgr_cmd_log,  // 89
    hs_refresh_cmd_log,  // 90
    hs_libname_info8_log,  // 91
    hs_yoewhrange_log,  // 92
    nullptr,  // 93
    hs_undo_cluster_log,  // 94
    hs_add_cluster_log,  // 95
    hs_list_cluster_log,  // 96
    hs_truncate_log,  // 97
    hs_record_set_log,  // 98
    hs_server_o_rll_log,  // 99
    hs_create_cluster_v442_log,  // 100
    hs_modify_cluster_log,  // 101
    hs_list_cluster_v447_log,  // 102
};

}  // namespace qvlog
