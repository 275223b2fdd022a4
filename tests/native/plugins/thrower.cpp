// Throws on purpose: interface exceptions from the parameter operations and
// clause adding, a non-interface exception from solving.
#include <cstring>
#include <stdexcept>

#include "isat.h"

namespace {
class Thrower final : public iSAT {
public:
    using iSAT::set;

    bool addClause(const std::vector<int>&) override { throw ParameterNotFoundException("clause"); }
    unsigned int getMaxVar() override { return 3; }
    // std::runtime_error is not a BrantelException, so a handler for the interface's exceptions
    // alone lets it through.
    E_STATE solve(const std::vector<int>&) override { throw std::runtime_error("not an interface exception"); }
    // Only the int overload throws through fail; the double, bool and text ones keep the base
    // class bodies.
    void set(const char* key, int) override { fail(key); }
    void get(const char* key, Parameter&) override { fail(key); }

private:
    // Never returns normally: "illegal" raises IllegalSolverState, and any other key is passed on
    // in ParameterNotFoundException.
    static void fail(const char* key) {
        if (std::strcmp(key, "illegal") == 0) throw IllegalSolverState();
        throw ParameterNotFoundException(key);
    }
};
}  // namespace

extern "C" {
const char* name_isat_solver() { return "Thrower"; }
iSAT* create_isat_solver() { return new Thrower(); }
void destroy_isat_solver(iSAT* solver) { delete static_cast<Thrower*>(solver); }
}
