// The compiled move of a keep list: one generated routine that copies each
// kept column from its place in the table row to its place in the wire row.
#include "qvtbl.h"
#include "xg.h"

extern "C" {

int32_t qvmovgen(QV_YOEHDL* yoe, XG_XVSTR** newxgp) {
  *newxgp = nullptr;
  QV_KVCTX* kv = yoe->kvctx;
  if (!kv || kv->nvar <= 0) return QV_ASSERT();
  XG_XVSTR* xv = nullptr;
  int bypass = 0;
  int32_t rc = xgtrani(&xv, kv->nvar, 0, 1, 1, nullptr, &bypass);
  if (rc != 0) return rc;
  // A failing xgtrand or xgtrane frees the move itself.
  for (int32_t i = 0; i < kv->nvar && rc == 0; ++i) {
    const QV_KEEPVAR& k = kv->kvec[i];
    rc = xgtrand(&xv, k.np->type, nullptr, k.np->npos, k.np->nlng, nullptr, k.npos, k.np->nlng);
  }
  if (rc == 0) rc = xgtrane(&xv);
  if (rc != 0) return rc;
  *newxgp = xv;
  return 0;
}

}  // extern "C"
