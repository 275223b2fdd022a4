// Forced into the library's solver source: it prints search reports on
// standard output at any verbosity, and that stream belongs to the program
// that embeds the solver. The reports stay available from verbosity 1 on.
// The headers come first so that only the solver's own members are changed.
#pragma once

#include <math.h>

#include <cstdio>

#include "core/Constants.h"
#include "core/Solver.h"
#include "mtl/Sort.h"
#include "simp/SimpSolver.h"
#include "utils/System.h"

#define printf(...) (verbosity >= 1 ? std::printf(__VA_ARGS__) : 0)
