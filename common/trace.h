// Diagnostic trace sinks. Both discard what they are given unless a sink is
// installed: the Linux program's --log installs one (cli/log.h), and a test may
// install one to watch the trace points. The Windows program installs none.
#pragma once

#include <cstddef>

// Formatted trace point (printf conventions).
void Trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Raw text trace point: `count` bytes of `text`, or up to its zero byte when count is 0.
void TraceText(const char* text, std::size_t count);

// Receives every trace point as formatted text, from any thread. Null (the default) discards.
using TraceSink = void (*)(const char* text, std::size_t length);
void SetTraceSink(TraceSink sink);
