#pragma once

// The folder the running program was started from: the batch tool finds the study
// program there, the study program the map sheet's program, and every program its
// messages' catalogue.

#include <string>

// The folder of /proc/self/exe; "." where it cannot be read.
std::string OwnFolder();
