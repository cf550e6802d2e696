// --log FILE: every trace point of the program (common/trace.h) with its text
// as the code has it, each entry after a time stamp in milliseconds.
#pragma once

#include <cstddef>

// Opens (truncates) the file and installs the trace sink. False, with the
// reason in *error, when the file cannot be written.
bool StartTraceLog(const char* path, char* error, std::size_t errorSize);
