// The request trace's dumps of the server's handles (ids 200 to 204) and of
// table storage's records (300 to 304), written under TRACELOCK when the
// level has the structure bit and a detail bit (qvtrace.h).  A dump reads
// its structure only; most dumps are written at full detail only.
#include <cstdint>

#include "dacol.h"
#include "dalib.h"
#include "damdf.h"
#include "daopn.h"
#include "qvlib.h"
#include "qvlogint.h"
#include "qvtbl.h"

namespace {

using qvlog::Cnt;
using qvlog::NameCount;
using qvlog::Out;
using qvlog::ResCount;
using qvlog::ResidNumber;
using qvlog::title;
using qvlog::Txt;

// The cast checks nothing, so p has to point at the structure that belongs to id; with another one
// the lines below would read foreign memory as these fields. The full detail test stands before
// title, so lower detail leaves no heading without fields beneath it. The other dumps here rest on
// the same contract with their caller.
void qv_aclpb_log(int id, const void* p, int detail) {
  const QV_ACLPB* s = static_cast<const QV_ACLPB*>(p);
  if (!(detail & QV_TRC_FULL)) return;
  title(detail, id);
  Out("  # of resources               = %lld\n", (long long)s->numres);
  // ResCount supplies the character count for %.*s from the number of resources, so the array
  // prints as one run of text with no separators. That count is the limit on the read and must not
  // exceed what the array holds.
  Out("  resources array              = %.*s\n", ResCount(s->numres), Txt(s->resources));
  // The casts are needed because %lld expects long long whatever the field's own width; int64_t,
  // for one, is plain long on 64-bit Linux.
  Out("  context flags                = %lld\n", (long long)s->cflags);
}

void qv_ycehdl_log(int id, const void* p, int detail) {
  const QV_YCEHDL* s = static_cast<const QV_YCEHDL*>(p);
  if (!(detail & QV_TRC_FULL)) return;
  title(detail, id);
  Out("  OBJ ID for handle            = %lld\n", (long long)s->objid);
  Out("  member flags                 = %lld\n", (long long)s->flags);
  // ResidNumber is given the size of the field with it, which holds as long as resid is stored in
  // the structure itself. Were it a pointer, sizeof would give 8 on a 64-bit build, whatever the
  // length of the data behind it.
  Out("  Resource ID for YCE          = %lld\n", (long long)ResidNumber(s->resid, sizeof s->resid));
  Out("  Open mode for YCE file       = %lld\n", (long long)s->opnmode);
  Out("  Resource class               = %lld\n", (long long)s->resclass);
  Out("  acrsgtp status               = %lld\n", (long long)s->aclrc);
  Out("  ACL permissions granted      = %lld\n", (long long)s->perms);
  Out("  ZUL task ID                  = %lld\n", (long long)s->tid);
  Out("  IO buffer size               = %lld\n", (long long)s->blocksize);
}

void qv_ydehdl_log(int id, const void* p, int detail) {
  const QV_YDEHDL* s = static_cast<const QV_YDEHDL*>(p);
  if (!(detail & QV_TRC_FULL)) return;
  title(detail, id);
  Out("  OBJ ID for handle            = %lld\n", (long long)s->objid);
  Out("  member flags                 = %lld\n", (long long)s->flags);
}

// The libname, encoding and locale lines are written each time, while the six paths below drop
// their line when their length is zero. An entry can thus shrink to the heading and three lines.
void qv_yhehdl_log(int id, const void* p, int detail) {
  const QV_YHEHDL* s = static_cast<const QV_YHEHDL*>(p);
  if (!(detail & QV_TRC_FULL)) return;
  title(detail, id);
  Out("  libname                      = %.*s\n", 12, Txt(s->libname));
  Out("  encodiing                    = %lld\n", (long long)s->encoding);
  Out("  locale                       = %.*s\n", 32, Txt(s->locale));
  // %.*s stops at the count or at a zero byte, whichever comes first, so a path with a right
  // length needs no terminator. A negative precision means no limit in printf, so the count from
  // Cnt must not be negative.
  if (s->workpathopt_l != 0) Out("  workpath option value        = %.*s\n", Cnt(s->workpathopt_l), Txt(s->workpathopt));
  if (s->temppath_l != 0) Out("  (Dir path for TEMP=YES)      = %.*s\n", Cnt(s->temppath_l), Txt(s->temppath));
  // The four composite paths take their counts from worklen, idxlen, datalen and metalen, the two
  // paths above from fields that end in _l. A path paired with another's length would be cut short
  // or read past its end.
  if (s->worklen != 0) Out("  composite work path          = %.*s\n", Cnt(s->worklen), Txt(s->workpath));
  if (s->idxlen != 0) Out("  composite index path         = %.*s\n", Cnt(s->idxlen), Txt(s->idxpath));
  if (s->datalen != 0) Out("  composite data path          = %.*s\n", Cnt(s->datalen), Txt(s->datapath));
  if (s->metalen != 0) Out("  composite meta-data path     = %.*s\n", Cnt(s->metalen), Txt(s->metapath));
}

// Heading and member name come before the full detail test, so this dump leaves a short entry at
// lower detail where the other handle dumps leave nothing. Of the record dumps, da_namestr_log is
// built the same way.
void qv_yoehdl_log(int id, const void* p, int detail) {
  const QV_YOEHDL* s = static_cast<const QV_YOEHDL*>(p);
  title(detail, id);
  Out("  memname                      = %.*s\n", NameCount(s->memname), s->memname.name);
  if (detail & QV_TRC_FULL) {
    // The * in %.*s takes an int and sizeof gives a size_t, hence the cast. This limit follows a
    // change in the array's size, while the fixed 128 and 8 for dppath and xlatename further down
    // have to be kept in step by hand.
    Out("  memtype                      = %.*s\n", (int)sizeof s->memtype, s->memtype);
    Out("  Mode for open                = %lld\n", (long long)s->opnmode);
    Out("  NETPACKSIZE value            = %lld\n", (long long)s->dp.netpsize);
    Out("  wire data block size         = %lld\n", (long long)s->dp.wirblksize);
    Out("  wire block factor            = %lld\n", (long long)s->dp.wirblkfac);
    Out("  sort type                    = %lld\n", (long long)s->sorttype);
    Out("  Bit flags for YOE handle     = %lld\n", (long long)s->flags);
    Out("  Var # in DEFV sequence       = %lld\n", (long long)s->varnum);
    // The rd, wr and wh groups are printed without a look at opnmode, so a value in one of them
    // does not show that the open mode makes use of it.
    Out("  YOE observation position     = %lld\n", (long long)s->rd.curobs);
    Out("  # of IX threads              = %lld\n", (long long)s->wr.numixt);
    Out("  # of asynx IX handles        = %lld\n", (long long)s->wr.numasync);
    Out("  # of unique indexes          = %lld\n", (long long)s->wr.numunique);
    Out("  # of sorted indexes          = %lld\n", (long long)s->wr.numsorted);
    Out("  Max #threads for plinit      = %lld\n", (long long)s->wr.plthreads);
    Out("  #buffers for plinit          = %lld\n", (long long)s->wr.plnumbuf);
    Out("  #threads per idx             = %lld\n", (long long)s->wr.ixthreads);
    Out("  # of ranges for PBV          = %lld\n", (long long)s->numranges);
    Out("  #obs/IO buffer               = %lld\n", (long long)s->rd.iobuffac);
    Out("  IO buffer size               = %lld\n", (long long)s->rd.iobufsize);
    Out("  First obs# to read           = %lld\n", (long long)s->rd.firstobs);
    Out("  Last obs# to read            = %lld\n", (long long)s->rd.lastobs);
    Out("  #buffers of FID's blocksize  = %lld\n", (long long)s->rd.bufno);
    Out("  #Obs skipped w/ dup keys     = %lld\n", (long long)s->wr.numskip);
    Out("  Data path obs length         = %lld\n", (long long)s->dp.dpobslen);
    // qviosget takes the whole handle, so this is the one line of the dump whose value does not
    // come from a named field.
    Out("  IO thread state on handle    = %lld\n", (long long)qviosget(s));
    Out("  Data path (AF_UNIX)          = %.128s\n", s->dp.dppath);
    Out("  WHERE flags from open        = %lld\n", (long long)s->wh.whoflags);
    Out("  Max #parts for WHERE EVAL    = %lld\n", (long long)s->wh.maxwhparts);
    Out("  #WHERE contexts for YOE      = %lld\n", (long long)s->wh.numwhc);
    Out("  Current Where index          = %lld\n", (long long)s->wh.curwhx);
    Out("  First Where index            = %lld\n", (long long)s->wh.firstwhx);
    Out("  Last Where index             = %lld\n", (long long)s->wh.lastwhx);
    Out("  Cumulative WHERE flags       = %lld\n", (long long)s->wh.whflags);
    Out("  Cumulative ALWAYS_TRUE       = %lld\n", (long long)s->wh.whnumtrue);
    Out("  Cumulative ALWAYS_FALSE      = %lld\n", (long long)s->wh.whnumfalse);
    Out("  Per table SORTSIZE           = %lld\n", (long long)s->rd.sortsize);
    Out("  Sort table name              = %.8s\n", s->wire.xlatename);
    Out("  acrsapd status               = %lld\n", (long long)s->acldefrc);
    Out("  acrsgtp status               = %lld\n", (long long)s->aclrc);
    Out("  User permissions             = %lld\n", (long long)s->perms);
    Out("  Resource ID                  = %lld\n", (long long)ResidNumber(s->resid, sizeof s->resid));
    Out("  ZUL task ID                  = %lld\n", (long long)s->tid);
    Out("  Auxillary return code        = %lld\n", (long long)s->auxrc);
    Out("  YOE context interrupt flag   = %lld\n", (long long)s->dp.interrupt);
    Out("  Record level context         = %lld\n", (long long)s->rlctx.numlocked);
    Out("  Last random access obs#      = %lld\n", (long long)s->lastrand);
    Out("  syncerr                      = %lld\n", (long long)s->rd.syncerr);
    Out("  Fake WHERE context           = %lld\n", (long long)s->wh.fakewh);
    Out("  Suppress SORT INFO on close  = %lld\n", (long long)s->wr.sortoff);
    Out("  Append failure               = %lld\n", (long long)s->wr.addrepair);
    Out("  RANUNI warning               = %lld\n", (long long)s->wh.ranuniwarn);
    Out("  Wire NLS encoding            = %lld\n", (long long)s->wire.encoding);
    Out("  Delayed ITP status for close = %lld\n", (long long)s->wire.itpstat);
    Out("  Delayed OTP status for close = %lld\n", (long long)s->wire.otpstat);
  }
}

// With liblen 4 and the other four lengths zero, the entry is the heading, the name and one path
// line. The name has no length of its own and is cut at eight characters by the format.
void da_libstr_log(int id, const void* p, int detail) {
  const DA_LIBSTR* s = static_cast<const DA_LIBSTR*>(p);
  if (!(detail & QV_TRC_FULL)) return;
  title(detail, id);
  Out("  data library name           = %.8s\n", s->name);
  if (s->liblen != 0) Out("  data library path           = %.*s\n", Cnt(s->liblen), Txt(s->libpath));
  if (s->metalen != 0) Out("  meta-data path              = %.*s\n", Cnt(s->metalen), Txt(s->metapaths));
  if (s->idxlen != 0) Out("  index path                  = %.*s\n", Cnt(s->idxlen), Txt(s->idxpaths));
  if (s->datalen != 0) Out("  data path                   = %.*s\n", Cnt(s->datalen), Txt(s->datapaths));
  if (s->worklen != 0) Out("  work path                   = %.*s\n", Cnt(s->worklen), Txt(s->workpaths));
}

void da_namestr_log(int id, const void* p, int detail) {
  const DA_NAMESTR* s = static_cast<const DA_NAMESTR*>(p);
  title(detail, id);
  // When name_l is zero this line is left out, and the variable is then known by its number and
  // offset, which are written at both levels of detail.
  if (s->name_l != 0) Out("  Var name                     = %.*s\n", Cnt(s->name_l), Txt(s->name));
  Out("  Var # on the file            = %lld\n", (long long)s->nvar0);
  Out("  Offset in observation        = %lld\n", (long long)s->npos);
  if (detail & QV_TRC_FULL) {
    if (s->label_l != 0) Out("  Var label                    = %.*s\n", Cnt(s->label_l), Txt(s->label));
    if (s->nform_l != 0) Out("  Var format                   = %.*s\n", Cnt(s->nform_l), Txt(s->nform));
    if (s->niform_l != 0) Out("  Var info                     = %.*s\n", Cnt(s->niform_l), Txt(s->niform));
    Out("  Var # on the file            = %lld\n", (long long)s->nvar0);
    // The octet offset and length are stored apart from npos and nlng, and nothing here converts
    // one form into the other.
    Out("  Octet offset to var value    = %lld\n", (long long)s->npos2);
    Out("  Octet offset to indicator    = %lld\n", (long long)s->nipos);
    Out("  length of var                = %lld\n", (long long)s->nlng);
    Out("  length of var(in octets)     = %lld\n", (long long)s->nlng2);
    Out("  precision of data type       = %lld\n", (long long)s->nprec);
    Out("  Var type                     = %lld\n", (long long)s->type);
    Out("  Var subtype                  = %lld\n", (long long)s->subtype);
    Out("  Justification                = %lld\n", (long long)s->justify);
  }
}

void da_opnstr_log(int id, const void* p, int detail) {
  const DA_OPNSTR* s = static_cast<const DA_OPNSTR*>(p);
  if (!(detail & QV_TRC_FULL)) return;
  title(detail, id);
  // A precision of 8 limits the read and also shortens the output: a system name such as
  // buildserver1 prints as buildser. A value that fills all eight bytes needs no zero byte after
  // it.
  Out("  Data set type                = %.8s\n", s->dstype);
  Out("  Data user creator            = %.8s\n", s->who_created);
  Out("  Data user modifier           = %.8s\n", s->who_modified);
  Out("  Server protocol version      = %.8s\n", s->ds_version);
  Out("  Server protocol date         = %.8s\n", s->ds_version_comp);
  Out("  Client system name           = %.8s\n", s->client_sysname);
  Out("  Server system name           = %.8s\n", s->server_sysname);
}

void da_sortinfo_log(int id, const void* p, int detail) {
  const DA_SORTINFO* s = static_cast<const DA_SORTINFO*>(p);
  if (!(detail & QV_TRC_FULL)) return;
  title(detail, id);
  // A name made of blanks prints as blanks, which the label explains as the default sequence.
  Out("  Collating seq name (blank=default) = %.8s\n", s->collate);
  Out("  Sort order assrtions         = %lld\n", (long long)s->flags);
  Out("  # of vars in sort key        = %lld\n", (long long)s->nvars);
}

// The seven fields have the same names as those in da_opnstr_log, but the two structures are
// separate types, so a field added to both needs a line in each dump.
void da_xoehead_log(int id, const void* p, int detail) {
  const DA_XOEHEAD* s = static_cast<const DA_XOEHEAD*>(p);
  if (!(detail & QV_TRC_FULL)) return;
  title(detail, id);
  Out("  ZUL data set type            = %.8s\n", s->dstype);
  Out("  Data user creator            = %.8s\n", s->who_created);
  Out("  Data user modifier           = %.8s\n", s->who_modified);
  Out("  Server protocol version      = %.8s\n", s->ds_version);
  Out("  Server protocol date         = %.8s\n", s->ds_version_comp);
  Out("  Client system name           = %.8s\n", s->client_sysname);
  Out("  Server system name           = %.8s\n", s->server_sysname);
}

}  // namespace

namespace qvlog {

// Position ties an id to its dump: slot 0 stands for id 200, so id 203 takes slot 3,
// qv_yhehdl_log. A swap of two entries would still compile, since all have one type, and would
// then cast a handle to the wrong structure.
const dump_t qvdumps[5] = {qv_aclpb_log, qv_ycehdl_log, qv_ydehdl_log, qv_yhehdl_log, qv_yoehdl_log};
// The same scheme counts from 300, so id 301 takes slot 1, da_namestr_log. The dumps are in an
// unnamed namespace, and these two tables are the way to them from other files.
const dump_t dadumps[5] = {da_libstr_log, da_namestr_log, da_opnstr_log, da_sortinfo_log, da_xoehead_log};

}  // namespace qvlog
