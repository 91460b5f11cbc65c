/*
 * Creates and destroys one engine video capturer with this object as its listener, in a format
 * fixed at construction, and borrows the shared audio capturer.
 */
#include "MediaCaptureFromRtsp.h"

using namespace vexo::ovk;

MediaCaptureFromRtsp::MediaCaptureFromRtsp(bool decoded)
    : m_decoded(decoded)
    , m_codec(decoded ? i420 : h264)
{
    // Needs m_codec, which the initializer list has already set.
    createVideoCapturer();
}

MediaCaptureFromRtsp::~MediaCaptureFromRtsp()
{
    if (m_video)
        FakeVideoCapturer::Destroy(m_video);
}

void MediaCaptureFromRtsp::createVideoCapturer()
{
    // Pointers obtained earlier from videoCapturer() dangle after this.
    if (m_video)
        FakeVideoCapturer::Destroy(m_video);
    m_video = FakeVideoCapturer::Create(this, fourCC(m_codec), false);
}

FakeAudioCapturer* MediaCaptureFromRtsp::audioCapturer()
{
    // A null answer is not remembered, so the next call asks the engine again.
    if (!m_audio)
        m_audio = FakeAudioCapturer::Instance();
    return m_audio;
}

void MediaCaptureFromRtsp::enableAudio(bool on)
{
    if (FakeAudioCapturer* audio = audioCapturer())
        audio->setEnabled(on);
}

FourCC MediaCaptureFromRtsp::fourCC(VideoCodec codec)
{
    switch (codec) {
    case h264: return kFourCC_H264;
    case h265: return kFourCC_H265;
    default: return kFourCC_I420;
    }
}
