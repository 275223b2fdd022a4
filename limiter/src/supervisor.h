// Runs the command and holds its process tree to the limits.
#pragma once

#include "options.h"

namespace limiter {

// Returns the exit status for the limiter: the command's own status (128
// plus the signal number when a signal ended it), 127 when it could not start.
int supervise(const Options& options);

}  // namespace limiter
