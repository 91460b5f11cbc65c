// A stand-in for a media library: built twice (two shared libraries, each with its own copy of
// the common utilities) to show that their logs do not share state.

#include <string>

#include "comm/comm_log.h"

#define PROBE_CAT2(a, b) a##b
#define PROBE_CAT(a, b) PROBE_CAT2(a, b)
#define PROBE(name) PROBE_CAT(PROBE_PREFIX, name)
#define PROBE_API extern "C" __attribute__((visibility("default")))

PROBE_API int PROBE(setSink)(const char* params, void (*fn)(const char* line, void* ctx), void* ctx) {
  return vexo::setLogParamsSink(params, [fn, ctx](const std::string& line) { fn(line.c_str(), ctx); });
}

PROBE_API void PROBE(log)(int severity, const char* text) { KZM_LOG_V(severity) << text; }

PROBE_API int PROBE(logicLevel)() { return vexo::logicLevel(); }
