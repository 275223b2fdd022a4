// The solver plug-in interface. A plug-in derives its solver class from
// iSAT, overrides the operations its solver supports and exports the four
// C functions declared at the end. The order of the virtual operations is the
// dispatch table that plug-ins are built against: never reorder them.
#pragma once

#include <cstdint>
#include <vector>

#include "configparameter.h"
#include "parameter.h"
#include "pyexceptions.h"

#define BRANTEL_ISAT_VERSION 5

enum E_STATE {
    UNSAT = 0,
    SAT = 1,
    UNKNOWN = 2,
};

// No virtual destructor on purpose: instances are only ever handed back to
// the plug-in's destroy_isat_solver, which deletes its own concrete type.
class iSAT {
public:
    virtual int newVar() { throw NotImplementedException("newVar"); }
    virtual bool addClause(const std::vector<int>& clause) {
        (void)clause;
        throw NotImplementedException("addClause");
    }
    virtual unsigned int getMaxVar() { throw NotImplementedException("getMaxVar"); }
    virtual unsigned int getNumClauses() { throw NotImplementedException("getNumClauses"); }
    virtual void setConflictsBudget(int64_t budget) {
        (void)budget;
        throw NotImplementedException("setConflictsBudget");
    }
    virtual void setPropagationBudget(int64_t budget) {
        (void)budget;
        throw NotImplementedException("setPropagationBudget");
    }
    virtual E_STATE solve(const std::vector<int>& assumptions) {
        (void)assumptions;
        throw NotImplementedException("solve");
    }
    virtual bool propagate(const std::vector<int>& assumptions, std::vector<int>& implied) {
        (void)assumptions;
        (void)implied;
        throw NotImplementedException("propagate");
    }
    virtual void core(std::vector<int>& out) {
        (void)out;
        throw NotImplementedException("core");
    }
    virtual void getModel(std::vector<int>& out) {
        (void)out;
        throw NotImplementedException("getModel");
    }
    virtual E_STATE solveLimit(const std::vector<int>& assumptions) {
        (void)assumptions;
        throw NotImplementedException("solveLimit");
    }
    virtual void setIncremental() { throw NotImplementedException("setIncremental"); }
    virtual E_STATE getPolarity(int var) {
        (void)var;
        throw NotImplementedException("getPolarity");
    }
    virtual void unsetVarPolarity(int var) {
        (void)var;
        throw NotImplementedException("unsetVarPolarity");
    }
    virtual void setVarPolarity(int var, bool polarity) {
        (void)var;
        (void)polarity;
        throw NotImplementedException("setVarPolarity");
    }
    virtual void traceProof(const char* path) {
        (void)path;
        throw NotImplementedException("traceProof");
    }
    virtual void interrupt() { throw NotImplementedException("interrupt"); }
    virtual void clearInterrupt() { throw NotImplementedException("clearInterrupt"); }
    virtual E_STATE getValue(int var) {
        (void)var;
        throw NotImplementedException("getValue");
    }
    virtual void setDecisionVariable(int var, bool decide) {
        (void)var;
        (void)decide;
        throw NotImplementedException("setDecisionVariable");
    }
    virtual bool isFullModel() { throw NotImplementedException("isFullModel"); }
    virtual int64_t getNumConflicts() { throw NotImplementedException("getNumConflicts"); }
    virtual void getLearntClauses(std::vector<std::vector<int>>& out) {
        (void)out;
        throw NotImplementedException("getLearntClauses");
    }
    virtual void getTrail(int level, std::vector<int>& out) {
        (void)level;
        (void)out;
        throw NotImplementedException("getTrail");
    }
    virtual void getUnits(std::vector<int>& out) {
        (void)out;
        throw NotImplementedException("getUnits");
    }
    virtual E_STATE solveHardLimited(const std::vector<int>& assumptions) {
        (void)assumptions;
        throw NotImplementedException("solveHardLimited");
    }
    // The plug-in takes ownership of the vector once this returns normally.
    virtual void setStaticHeuristic(std::vector<int>* order) {
        (void)order;
        throw NotImplementedException("setStaticHeuristic");
    }
    virtual void enableStaticHeuristic(bool activate) {
        (void)activate;
        throw NotImplementedException("enableStaticHeuristic");
    }
    virtual void getActivities(std::vector<double>& out) {
        (void)out;
        throw NotImplementedException("getActivities");
    }
    // A new independent instance, later released by destroy_isat_solver.
    virtual iSAT* clone() { throw NotImplementedException("clone"); }
    virtual bool unsatState() { throw NotImplementedException("unsatState"); }
    virtual void set(const char* key, int value) {
        (void)key;
        (void)value;
        throw NotImplementedException("set");
    }
    virtual void set(const char* key, double value) {
        (void)key;
        (void)value;
        throw NotImplementedException("set");
    }
    virtual void set(const char* key, bool value) {
        (void)key;
        (void)value;
        throw NotImplementedException("set");
    }
    // The text is valid only during the call; keep a copy if it is needed later.
    virtual void set(const char* key, const char* value) {
        (void)key;
        (void)value;
        throw NotImplementedException("set");
    }
    virtual void get(const char* key, Parameter& out) {
        (void)key;
        (void)out;
        throw NotImplementedException("get");
    }
    virtual int getVersion() { return BRANTEL_ISAT_VERSION; }
};

// The exports of a plug-in library, under these unmangled names. None of
// them may let an exception escape. configurable_isat_solver is optional.
extern "C" {
typedef const char* (*name_isat_solver_fn)();
typedef iSAT* (*create_isat_solver_fn)();
typedef void (*destroy_isat_solver_fn)(iSAT*);
typedef void (*configurable_isat_solver_fn)(std::vector<BrantelConfigParameter>*);
}

#define BRANTEL_NAME_EXPORT "name_isat_solver"
#define BRANTEL_CREATE_EXPORT "create_isat_solver"
#define BRANTEL_DESTROY_EXPORT "destroy_isat_solver"
#define BRANTEL_CONFIGURABLE_EXPORT "configurable_isat_solver"
