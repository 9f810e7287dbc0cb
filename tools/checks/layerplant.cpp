// A host-support file that reaches up into the server core: the layer
// check must name this file, the line and the two modules.
#include "hs.h"
#include "qvplant.h"  // the planted upward include

int hsplanted(void) { return qvplanted(); }
