#pragma once
// What the video page's files share: the text conversion they all use and the names of the
// cameras the page makes up itself. Private to client/videowall.
#include <QString>

#include <string>

// The RTSP camera's device id (a device id holding it is that camera) and name.
inline constexpr char kRtspCameraId[] = "rtsp123456789";
inline constexpr char kRtspCameraName[] = "rtsp Camera";
// The user name the AVC mixer's camera is recorded under.
inline constexpr char kMixerName[] = "ovk_media_mixer";

inline QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.c_str(), int(s.size()));
}
