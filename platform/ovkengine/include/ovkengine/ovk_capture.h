#pragma once
// External video and audio sources: fake capturers fed by the client, the RTSP client and the
// local screen recorder.

#include "ovkengine/ovk_types.h"

namespace vexo {
namespace ovk {

class IVideoRenderSink;

// A camera whose frames the client supplies (IMVideo::publishLocalCamera with a camera record
// and this capturer).
class OVKENGINE_API FakeVideoCapturer {
 public:
  class OVKENGINE_API Listener {
   public:
    // The engine starts taking frames (the camera was published); false refuses.
    virtual bool onCaptureStarted() = 0;
    virtual void onCaptureStopped() = 0;
    virtual ~Listener() {}
  };

  // format: the FourCC of the frames that will be input (I420, H264, H265). Null for a null
  // listener or another format.
  static FakeVideoCapturer* Create(Listener* listener, FourCC format, bool isScreen);
  static void Destroy(FakeVideoCapturer* capturer);

  // Hands one frame to the engine. For I420 data is width*height*3/2 bytes (planes packed);
  // for H264/H265 one access unit. 1002 while not started, 1008 for a size that does not
  // match. Raw frames reach the render sinks attached to the published camera.
  virtual int InputFrame(const uint8* data, uint32 length, int width, int height, int64 timestampMs) = 0;
  virtual FourCC format() const = 0;
  virtual bool isStarted() const = 0;

 protected:
  virtual ~FakeVideoCapturer() {}
};

// The audio input of the fake microphone (IAudioDevice::getFakeMicrophoneId). While enabled the
// fake microphone is listed among the microphones.
class OVKENGINE_API FakeAudioCapturer {
 public:
  static FakeAudioCapturer* Instance();
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  // 16-bit PCM, interleaved; 1002 while disabled, 1008 for a rate or channel count out of
  // range. The level of the input becomes the local audio level while the fake microphone
  // is the current one.
  virtual int InputAudio(const int16_t* samples, uint32 samplesPerChannel, int sampleRate, int channels) = 0;

 protected:
  virtual ~FakeAudioCapturer() {}
};

// Receives a network camera's RTSP stream: a worker thread opens the address (over TCP, then
// UDP), decodes the picture into I420 for the video capturer and the render sink, and the sound
// into 16-bit PCM for the audio capturer while that one is enabled. User name and password of
// an address never reach a log or a result text.
class OVKENGINE_API RtspClient {
 public:
  class IListenerStatus {
   public:
    // rv 1: the stream runs with the given picture size (0 x 0: sound only). Any other rv: it
    // could not be received (1040 no connection or no stream within the time-out, 1001 nothing
    // that can be decoded); msg says why.
    virtual void OnStartResult(int rv, std::string msg, int width, int height) = 0;
    // After stop (rv 0), or when a running stream ends by itself (rv 1040).
    virtual void OnStopResult(int rv, std::string msg) = 0;

   protected:
    ~IListenerStatus() {}
  };

  static RtspClient* create();
  static void destroy(RtspClient* client);

  // 0: accepted, outcome by OnStartResult (again at once for the running address); 1008 for
  // an address that is not rtsp://host... or rtsps://host...; 1002 while already started with
  // another address.
  virtual int start(std::string address) = 0;
  // Ends the stream and waits for the worker; 1002 when it was not started.
  virtual int stop() = 0;
  // Non-zero from an accepted start until stop or the stream's end.
  virtual int isStarted() = 0;
  virtual void setListener(IListenerStatus* listener) = 0;
  virtual void setVideoCapturer(FakeVideoCapturer* capturer) = 0;
  virtual void setAudioCapturer(FakeAudioCapturer* capturer) = 0;
  virtual std::string getErrorText(int result) = 0;
  virtual std::string getResultText(int result) = 0;
  // Shows the received picture in the sink (null removes it); keepAspect as render mode 0.
  virtual int setRender(IVideoRenderSink* sink, bool keepAspect) = 0;

 protected:
  virtual ~RtspClient() {}
};

// Records the local screen into a file: the source screen (by its index; a window of this
// program by its handle) is grabbed at the frame rate on the thread that initialised the
// engine, following the simulation's clock, and encoded as H.264 in an MP4 file with the sound
// the audio mode picks (the meeting's tones) in AAC; a file name ending in ".mp3" records the
// sound alone. start answers 1008 without a file name, 1002 while recording, 1001 when the
// file cannot be made; pause keeps the file going where it stopped; stop finishes the file
// (1002 when nothing records). Settings are checked and kept for the next start.
class OVKENGINE_API IOVKScreenRecorder {
 public:
  static IOVKScreenRecorder* create();
  static void destroy(IOVKScreenRecorder* recorder);
  // The screens of this computer (type 1; the id is the screen's index in decimal).
  static int getScreenWindows(std::vector<ScreenWindow>& out);

  virtual int setFileName(std::string path) = 0;
  virtual void setCaptureCursor(bool on) = 0;
  virtual void setHardwareEncode(bool on) = 0;
  virtual int setFrameRate(int fps) = 0;          // 1..60
  virtual int setBitrate(int bitsPerSecond) = 0;  // 64000..20000000
  virtual int setAudioMode(int mode) = 0;         // 0 none, 1 all, 2 self, 3 others
  virtual int setSourceWindow(const ScreenWindow& source) = 0;
  virtual Result start() = 0;
  virtual Result stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;

 protected:
  virtual ~IOVKScreenRecorder() {}
};

}  // namespace ovk
}  // namespace vexo
