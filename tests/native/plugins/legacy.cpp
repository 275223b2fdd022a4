// Reports interface version 2 but implements the gated operations, so only
// the binding's version gate can refuse them.
#include "isat.h"

namespace {
class Legacy final : public iSAT {
public:
    iSAT* clone() override { return new Legacy(); }
    void getTrail(int, std::vector<int>& out) override { out.push_back(1); }
    bool unsatState() override { return false; }
    int getVersion() override { return 2; }
};
}  // namespace

extern "C" {
const char* name_isat_solver() { return "Legacy"; }
iSAT* create_isat_solver() { return new Legacy(); }
void destroy_isat_solver(iSAT* solver) { delete static_cast<Legacy*>(solver); }
}
