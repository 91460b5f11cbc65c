#pragma once
#include <QString>

// One live stream of a room, as the live-streaming page lists it.
struct RoomLiveInfo {
    QString id;
    QString room_id;
    QString rtmp_url;
    QString hls_url;
};
