// The clause sink of the DIMACS readers: builds the interpreter lists of one
// load and feeds hard clauses to a target solver.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "../../FrameworkInterface/isat.h"
#include "ParseStructs.h"
#include "ParseUtils.h"

class ParseAbstract {
public:
    explicit ParseAbstract(formula_odt* formula);
    ParseAbstract(iSAT* solver, formula_odt* formula);

    void mustAllocateHard();
    void mustAllocateSoft();
    void mustAllocateComments();

    // Each throws PythonAPIException when an interpreter call fails.
    bool addClause(const std::vector<int32_t>& lits);
    bool addSoftClause(const rounded_value_t& weight, const std::vector<int32_t>& lits);
    template <class B>
    bool addComment(B& in);

    formula_odt* formula_t;
    iSAT* isat;

private:
    bool appendComment(const char* line, int32_t length);
};

// The weight object of a weight, or of a sum of weights: an int when it is
// integral, a float otherwise. Returns a new reference, or null on failure.
PyObject* weightObject(const rounded_value_t& weight);

template <class B>
bool ParseAbstract::addComment(B& in) {
    if (formula_t->comments == nullptr) return true;
    char line[COMMENT_MAX_BYTES];
    int32_t length = readCommentLine(in, line);
    return appendComment(line, length);
}
