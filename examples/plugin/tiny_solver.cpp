// A complete solver plug-in: a small backtracking search with unit
// propagation. It overrides the operations it offers; every other one keeps
// the interface's default, which raises NotImplementedError in Python.
#include <climits>
#include <cstdlib>
#include <vector>

#include "isat.h"

namespace {

// Decides satisfiability by depth-first search over the stored clauses. Clauses and assumptions
// first raise max_var to cover their variables; solve then sizes values to match, fixes the
// assumptions and starts the recursion. At each depth search propagates forced literals, branches
// on an open variable and undoes its own assignments on failure. Success leaves values filled in,
// which is where getModel reads the answer.
class TinySolver final : public iSAT {
public:
    int newVar() override { return ++max_var; }

    bool addClause(const std::vector<int>& clause) override {
        takeVariables(clause);
        clauses.push_back(clause);
        has_model = false;
        return true;
    }

    unsigned int getMaxVar() override { return static_cast<unsigned int>(max_var); }
    unsigned int getNumClauses() override { return static_cast<unsigned int>(clauses.size()); }

    E_STATE solve(const std::vector<int>& assumptions) override {
        takeVariables(assumptions);
        // Sized after takeVariables so that any literal can index it; slot 0 stays unused because
        // variables start at 1.
        values.assign(static_cast<size_t>(max_var) + 1, 0);
        for (int literal : assumptions) {
            // Catches contradictory assumptions: for {3, -3}, the first sets values[3] to 1, then
            // valueOf(-3) gives -1.
            if (valueOf(literal) < 0) return UNSAT;
            assign(literal);
        }
        has_model = search();
        return has_model ? SAT : UNSAT;
    }

    void getModel(std::vector<int>& out) override {
        if (!has_model) throw IllegalSolverState();
        for (int var = 1; var <= max_var; ++var) out.push_back(values[var] >= 0 ? var : -var);
    }

private:
    void takeVariables(const std::vector<int>& literals) {
        for (int literal : literals) {
            // Interface exceptions become TypeError in Python.
            if (literal == 0 || literal == INT_MIN) throw IllegalSolverState();
            if (std::abs(literal) > max_var) max_var = std::abs(literal);
        }
    }

    int valueOf(int literal) const { return literal > 0 ? values[literal] : -values[-literal]; }
    void assign(int literal) { values[std::abs(literal)] = literal > 0 ? 1 : -1; }

    // Assigns the literals that clauses force; false on a falsified clause.
    bool propagate(std::vector<int>& assigned) {
        // Repeats until a whole pass assigns nothing, since a new value can make an earlier clause
        // force a literal.
        for (bool changed = true; changed;) {
            changed = false;
            for (const std::vector<int>& clause : clauses) {
                int open = 0, last_open = 0;
                bool satisfied = false;
                for (int literal : clause) {
                    int value = valueOf(literal);
                    satisfied = satisfied || value > 0;
                    if (value == 0) ++open, last_open = literal;
                }
                if (satisfied || open > 1) continue;
                // With 1 false, 2 true and 3 open, clause {1, -2, 3} has one open literal, so 3 is
                // forced; were 3 false too, this line would report the conflict. An empty clause
                // also ends here.
                if (open == 0) return false;
                assign(last_open);
                assigned.push_back(last_open);
                changed = true;
            }
        }
        return true;
    }

    bool search() {
        std::vector<int> assigned;
        if (propagate(assigned)) {
            int var = 1;
            while (var <= max_var && values[var] != 0) ++var;
            // No variable is open and propagation found no falsified clause, so the assignment is
            // a model.
            if (var > max_var) return true;
            for (int literal : {-var, var}) {
                assign(literal);
                if (search()) return true;
                values[var] = 0;
            }
        }
        // Also undoes the partial work of a failed propagate. Assumptions and outer levels'
        // choices are not in this list and survive.
        for (int literal : assigned) values[std::abs(literal)] = 0;
        return false;
    }

    std::vector<std::vector<int>> clauses;
    std::vector<int> values;  // per variable: 1 true, -1 false, 0 open
    int max_var = 0;
    bool has_model = false;
};

}  // namespace

// The exports, under unmangled names; none of them may throw.
extern "C" {

const char* name_isat_solver() { return "TinySolver"; }

iSAT* create_isat_solver() {
    try {
        return new TinySolver();
    } catch (...) {
        return nullptr;
    }
}

// The cast is needed because iSAT has no virtual destructor; deleting through the base pointer
// would be undefined.
void destroy_isat_solver(iSAT* solver) { delete static_cast<TinySolver*>(solver); }
}
