#pragma once
// What an RTSP camera hands the meeting engine: a fake video capturer that the engine's RTSP
// client feeds with the stream's pictures, and the engine's one fake audio capturer for its
// sound. The video page owns one for the life of its RTSP client.
#include <ovkengine/ovkengine.h>

class MediaCaptureFromRtsp : public vexo::ovk::FakeVideoCapturer::Listener
{
public:
    // decoded: the client hands over decoded I420 pictures (else H.264 access units).
    explicit MediaCaptureFromRtsp(bool decoded);
    ~MediaCaptureFromRtsp() override;
    MediaCaptureFromRtsp(const MediaCaptureFromRtsp&) = delete;
    MediaCaptureFromRtsp& operator=(const MediaCaptureFromRtsp&) = delete;

    // Replaces the fake video capturer by a new one for the codec; null when the engine
    // refuses the format.
    void createVideoCapturer();
    vexo::ovk::FakeVideoCapturer* videoCapturer() const { return m_video; }
    // The engine's fake audio capturer, fetched on first use; not owned.
    vexo::ovk::FakeAudioCapturer* audioCapturer();
    void enableAudio(bool on);
    // The FourCC the engine expects for frames of a codec: H264, H265, else I420.
    static vexo::ovk::FourCC fourCC(vexo::ovk::VideoCodec codec);
    vexo::ovk::VideoCodec codec() const { return m_codec; }

    // The capturer's listener: its frames are always welcome; nothing to do on its stop. The
    // engine may call these on any thread; they touch no state.
    bool onCaptureStarted() override { return true; }
    void onCaptureStopped() override {}

private:
    vexo::ovk::FakeVideoCapturer* m_video = nullptr;
    vexo::ovk::FakeAudioCapturer* m_audio = nullptr;
    bool m_decoded = true;
    vexo::ovk::VideoCodec m_codec = vexo::ovk::i420;
};
