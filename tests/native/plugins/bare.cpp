// Overrides nothing: every operation keeps the interface's default body.
#include "isat.h"

extern "C" {
const char* name_isat_solver() { return "Bare"; }
iSAT* create_isat_solver() { return new iSAT(); }
void destroy_isat_solver(iSAT* solver) { delete solver; }
}
