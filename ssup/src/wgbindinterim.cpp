// INTERIM ends of a stream and of code generation, until binding and the
// translation driver are in: wgexect unlinks the stream and frees its
// memory; vvgassert reports an internal error and ends code generation.
#include "vg.h"
#include "wgint.h"
#include "xm.h"
#include "yp.h"

extern "C" {

int32_t wgexect(VGSEGHD* codeparm) {
  if (!codeparm) return 0;
  VGGCB* gcb = wggcb();
  if (gcb) {
    vvgcglock(gcb, codeparm, 1);
    for (VGSEGHD** p = &gcb->codeparms; *p; p = &(*p)->next) {
      if (*p == codeparm) {
        *p = codeparm->next;
        break;
      }
    }
    vvgcglock(gcb, codeparm, 0);
  }
  if (codeparm->codegen_pool && codeparm->codegen_pool != codeparm->vgpool)
    xmpoold(codeparm->codegen_pool);
  xmpoold(codeparm->vgpool);
  xmfree(XM_SUPV_POOL, codeparm, sizeof(VGSEGHD));
  return 0;
}

void vvgassert(VGSEGHD* root, int lineno) {
  xpslog("%1zAssertion failed at line %d of file %s.", lineno, "vvgcodegen");
  vvgnever(root, "vvgassert halted CODEGEN");
}

}  // extern "C"
