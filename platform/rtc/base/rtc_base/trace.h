#pragma once
// The voice engine's trace: modules add texts with a level; when a trace exists and the level
// passes the level filter (a bit mask of TraceLevel values), the text goes to the callback.

#include <cstdint>

namespace webrtc {

enum TraceLevel {
  kTraceNone = 0x0000,
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceDefault = 0x00ff,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,
  kTraceTerseInfo = 0x2000,
  kTraceAll = 0xffff
};

enum TraceModule {
  kTraceUndefined = 0,
  kTraceVoice = 0x0001,
  kTraceVideo = 0x0002,
  kTraceUtility = 0x0003,
  kTraceRtpRtcp = 0x0004,
  kTraceTransport = 0x0005,
  kTraceSrtp = 0x0006,
  kTraceAudioCoding = 0x0007,
  kTraceAudioMixerServer = 0x0008,
  kTraceAudioMixerClient = 0x0009,
  kTraceFile = 0x000a,
  kTraceAudioProcessing = 0x000b,
  kTraceVideoCoding = 0x0010,
  kTraceVideoMixer = 0x0011,
  kTraceAudioDevice = 0x0012,
  kTraceVideoRenderer = 0x0014,
  kTraceVideoCapture = 0x0015,
  kTraceRemoteBitrateEstimator = 0x0017,
};

class TraceCallback {
 public:
  virtual void Print(TraceLevel level, const char* message, int length) = 0;

 protected:
  virtual ~TraceCallback() {}
  TraceCallback() {}
};

class Trace {
 public:
  // Texts longer than this are cut.
  static const int kBoilerplateLength = 71;
  static const int kTraceMaxMessageSize = 256;

  // The trace exists between the first CreateTrace and the matching number of ReturnTrace.
  static void CreateTrace();
  static void ReturnTrace();

  // The level filter (default kTraceDefault).
  static void set_level_filter(int filter);
  static int level_filter();

  // The one callback (null: none); 0.
  static int32_t SetTraceCallback(TraceCallback* callback);

  // Whether a text of this level would be delivered.
  static bool ShouldAdd(TraceLevel level, TraceModule module, int32_t id);

  // printf-style text; delivered as "<LEVEL> <module>:<id> <text>" without a line break.
  static void Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...)
      __attribute__((format(printf, 4, 5)));
};

}  // namespace webrtc

#define WEBRTC_TRACE webrtc::Trace::Add
