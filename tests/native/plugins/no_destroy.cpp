// A library that lacks the required destroy export.
#include "isat.h"

extern "C" {
const char* name_isat_solver() { return "NoDestroy"; }
iSAT* create_isat_solver() { return new iSAT(); }
}
