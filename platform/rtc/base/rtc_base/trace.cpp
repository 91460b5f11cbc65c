/*
 * Filters, formats and delivers trace texts to a single callback. Add asks ShouldAdd first, builds
 * the line on its own stack and then hands it over under TraceLock. The count of trace users and
 * the callback are shared under that lock, while the level filter is atomic and can change without
 * it. Nothing is delivered until CreateTrace has been called and a callback is set.
 */
#include "rtc_base/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace webrtc {

namespace {

// Never destroyed: callbacks that live in statics unregister themselves at exit.
std::mutex& TraceLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

int g_trace_count = 0;                      // guarded by TraceLock
TraceCallback* g_callback = nullptr;        // guarded by TraceLock
std::atomic<int> g_level_filter{kTraceDefault};

// Matches single levels only; a mask such as kTraceDefault gives UNKNOWN.
const char* LevelName(TraceLevel level) {
  switch (level) {
    case kTraceStateInfo: return "STATEINFO";
    case kTraceWarning: return "WARNING";
    case kTraceError: return "ERROR";
    case kTraceCritical: return "CRITICAL";
    case kTraceApiCall: return "APICALL";
    case kTraceModuleCall: return "MODULECALL";
    case kTraceMemory: return "MEMORY";
    case kTraceTimer: return "TIMER";
    case kTraceStream: return "STREAM";
    case kTraceDebug: return "DEBUG";
    case kTraceInfo: return "DEBUGINFO";
    case kTraceTerseInfo: return "TERSEINFO";
    default: return "UNKNOWN";
  }
}

const char* ModuleName(TraceModule module) {
  switch (module) {
    case kTraceVoice: return "VOICE";
    case kTraceVideo: return "VIDEO";
    case kTraceUtility: return "UTILITY";
    case kTraceRtpRtcp: return "RTP/RTCP";
    case kTraceTransport: return "TRANSPORT";
    case kTraceSrtp: return "SRTP";
    case kTraceAudioCoding: return "AUDIO CODING";
    case kTraceAudioMixerServer: return "AUDIO MIX/S";
    case kTraceAudioMixerClient: return "AUDIO MIX/C";
    case kTraceFile: return "FILE";
    case kTraceAudioProcessing: return "AUDIO PROC";
    case kTraceVideoCoding: return "VIDEO CODING";
    case kTraceVideoMixer: return "VIDEO MIX";
    case kTraceAudioDevice: return "AUDIO DEVICE";
    case kTraceVideoRenderer: return "VIDEO RENDER";
    case kTraceVideoCapture: return "VIDEO CAPTUR";
    case kTraceRemoteBitrateEstimator: return "BWE";
    default: return "UNDEFINED";
  }
}

}  // namespace

void Trace::CreateTrace() {
  std::lock_guard<std::mutex> guard(TraceLock());
  ++g_trace_count;
}

void Trace::ReturnTrace() {
  std::lock_guard<std::mutex> guard(TraceLock());
  // The test for a positive count keeps surplus calls from taking it below zero. The last return
  // also forgets the callback, so a later trace needs it set again.
  if (g_trace_count > 0 && --g_trace_count == 0) {
    g_callback = nullptr;
  }
}

void Trace::set_level_filter(int filter) { g_level_filter.store(filter); }

int Trace::level_filter() { return g_level_filter.load(); }

int32_t Trace::SetTraceCallback(TraceCallback* callback) {
  // Waits for a Print in progress, so once this returns the old callback is no longer in use.
  std::lock_guard<std::mutex> guard(TraceLock());
  g_callback = callback;
  return 0;
}

bool Trace::ShouldAdd(TraceLevel level, TraceModule /*module*/, int32_t /*id*/) {
  // With the default 0x00ff, kTraceError (0x0004) passes and kTraceDebug (0x0800) is turned away
  // before the lock is taken.
  if (!(level & g_level_filter.load())) return false;
  std::lock_guard<std::mutex> guard(TraceLock());
  return g_trace_count > 0 && g_callback != nullptr;
}

void Trace::Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...) {
  if (!ShouldAdd(level, module, id)) return;
  char text[kTraceMaxMessageSize];
  va_list args;
  va_start(args, msg);
  std::vsnprintf(text, sizeof text, msg, args);
  va_end(args);

  char line[kBoilerplateLength + kTraceMaxMessageSize];
  int length = std::snprintf(line, sizeof line, "%s %s:%d %s", LevelName(level), ModuleName(module),
                             static_cast<int>(id), text);
  if (length < 0) return;
  // snprintf returns the length the uncut text would have had; the buffer holds 71 + 256 = 327
  // bytes, so at most 326 characters are reported.
  if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;

  // The callback is called under the lock, so that it cannot be removed while it runs.
  std::lock_guard<std::mutex> guard(TraceLock());
  // Tested again because the lock was free while the text was formatted. Print must not call Trace
  // methods that take this lock: the mutex is not recursive.
  if (g_trace_count > 0 && g_callback) {
    g_callback->Print(level, line, length);
  }
}

}  // namespace webrtc
