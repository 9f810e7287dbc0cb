// The request table of a connection and the rest of a new block's protocol
// state: library list, SQL module list, request and reply buffers, object-id
// map.
#include <cstring>

#include "qvgcb.h"
#include "qvmain.h"
#include "qvmeth.h"
#include "qvtbl.h"

namespace {

// Fills a connection block so that requests can be served from it. A constant table pairs request
// identifiers with handler functions, and the initializer copies each row into the block's own
// table at the index given by the identifier. It then sets up the lock, the two lists, the buffers
// and the object-id map, and reports the first failure as a nonzero code.
struct MteInit {
  int id;
  qv_method_t method;
  // Zero except in the two YIEDEF rows, which carry QV_MTE_ASYNC.
  int32_t flags;
};

// The 62 served identifiers; every other entry stays empty.
constexpr MteInit kTable[] = {
    {YHELASG_DS_ID, qvhelas, 0},
    {YHELDAS_DS_ID, qvhelda, 0},
    {YDEXIST_DS_ID, qvdexis, 0},
    {YDEDOPN_DS_ID, qvdedop, 0},
    {YDEDRD_DS_ID, qvdedrd, 0},
    {YDECLS_DS_ID, qvdecls, 0},
    {YDEDEL_DS_ID, qvdedel, 0},
    {YDERNM_DS_ID, qvdernm, 0},
    {YOEOPEN_DS_ID, qvoeopn, 0},
    {YVEDEFV_DS_ID, qvvedef, 0},
    {YOELOAD_DS_ID, qvoeloa, 0},
    {YOECLOS_DS_ID, qvoecls, 0},
    {YOEFORC_DS_ID, qvoefor, 0},
    {YOEADD_STATUS_DS_ID, qvoests, 0},
    {YOEGET_TERM_DS_ID, qvoegtr, 0},
    {YOEGET_START_DS_ID, qvoegst, 0},
    {YIEDEF_DS_ID, qviedef, QV_MTE_ASYNC},
    {YIEDEF_STATUS_DS_ID, qviests, QV_MTE_ASYNC},
    {YIEOBTN_DS_ID, qvieobt, 0},
    {YIEDROP_DS_ID, qviedro, 0},
    {YOEORDR_DS_ID, qvoeord, 0},
    {YOEWSET_DS_ID, qvoewse, 0},
    {YOEROPN_DS_ID, qvoerop, 0},
    {YIEPNT_DS_ID, qviepnt, 0},
    {YVENAMU_DS_ID, qvvenmu, 0},
    {YOEUPD_DS_ID, qvoeupd, 0},
    {YOEDEL_DS_ID, qvoedel, 0},
    {YOEADD_START_DS_ID, qvoeast, 0},
    {YOEPNT_DS_ID, qvoepnt, 0},
    {YOEGETR_DS_ID, qvoeger, 0},
    {YOEFIX_DS_ID, qvoefix, 0},
    {YCEOPEN_DS_ID, qvceopn, 0},
    {YCEROPN_DS_ID, qvcerop, 0},
    {YCECLOS_DS_ID, qvceclo, 0},
    {YCEREAD_DS_ID, qvcered, 0},
    {YCEWRIT_DS_ID, qvcewrt, 0},
    {YCEFORC_DS_ID, qvcefor, 0},
    {YCETRNC_DS_ID, qvcetrc, 0},
    {LOCK_DS_ID, qvcelok, 0},
    {DELETE_DIR_DS_ID, qvhermd, 0},
    {RENAME_DIR_DS_ID, qvhernm, 0},
    {EXIST_DIR_DS_ID, qvhedex, 0},
    {SQL_CONNECT_DS_ID, qvsqcon, 0},
    {SQL_DISCONN_DS_ID, qvsqdis, 0},
    {SQL_PREPARE_DS_ID, qvsqpre, 0},
    {SQL_DESCRIBE_DS_ID, qvsqdes, 0},
    {SQL_FETCH_DS_ID, qvsqfet, 0},
    {SQL_DESTROY_DS_ID, qvsqdst, 0},
    {SQL_EXECUTE_DS_ID, qvsqexe, 0},
    {SEL_GRP_DS_ID, qvoegrp, 0},
    {SEL_GRP_MSG_DS_ID, qvoesgs, 0},
    {YOEUNLK_DS_ID, qvoeulk, 0},
    {YHELOCK_DS_ID, qvhelok, 0},
    {KEEPVAR_LIST_DS_ID, qvvekeep, 0},
    {SORTORDER_DS_ID, qvoesort, 0},
    {YOEWHRANGE_DS_ID, qvoernge, 0},
    {UNDO_CLUSTER_DS_ID, qvundocl, 0},
    {ADD_CLUSTER_DS_ID, qvaddcl, 0},
    {TRUNCATE_DS_ID, qvhetrunc, 0},
    {CREATE_CLUSTER_V442_DS_ID, qvcrtcl, 0},
    {101, qvmodcl, 0},
    {102, qvlistcl, 0},
};
// Adding or removing a row stops the build until this count is changed too; a repeated identifier
// is not noticed here.
static_assert(sizeof kTable / sizeof kTable[0] == 62);

}  // namespace

// For the master block, qvmain ends the process when this returns nonzero.
extern "C" int32_t qvinit(QVDGCB* gcb) {
  qvhooks();
  for (const MteInit& e : kTable) {
    // The identifier is the index itself, so the row with 101 puts qvmodcl in mte[101].
    // Identifiers must lie within mte, and of two rows with the same one the later wins.
    gcb->mte[e.id].method = e.method;
    gcb->mte[e.id].flags = e.flags;
  }
  // The lock and lists come before the allocations, so they are initialized even on the early
  // return below.
  pthread_mutex_init(&gcb->yhelock, nullptr);
  hslinit(&gcb->yhelist);
  hslinit(&gcb->sqlmod);
  gcb->inbuf = static_cast<char*>(qvalloc(QV_BUFSIZE));
  gcb->outbuf = static_cast<char*>(qvalloc(QV_BUFSIZE));
  // Set before the joint check, so that insize matches inbuf even when only outbuf could not be
  // had.
  if (gcb->inbuf) gcb->insize = QV_BUFSIZE;
  if (!gcb->inbuf || !gcb->outbuf) {
    qvperrn(gcb, "ZUL comm buffer allocation failed");
    return QV_RC_NOMEM;
  }
  // Reached only with both buffers present.
  gcb->outsize = QV_BUFSIZE;
  gcb->bufsize = QV_BUFSIZE;
  return osminit(&gcb->osm);
}
