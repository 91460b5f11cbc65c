#pragma once
// The participants a strip of tiles shows, as the roads compare them before and after what the
// user did (a share, full screen): by the ids of the tiles' users, and as one sorted text for
// a failure message.
#include "CVideoView.h"
#include "CVideosBar.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace roadtiles {

// The users the bar holds tiles for; none without a bar.
inline QSet<QString> tileIds(CVideosBar* bar)
{
    QSet<QString> ids;
    if (bar)
        for (CVideoView* v : bar->getVideoList()->snapshot())
            ids << v->getUid();
    return ids;
}

inline QString joined(const QSet<QString>& ids)
{
    QStringList list = ids.values();
    list.sort();
    return list.join(QLatin1Char(','));
}

}  // namespace roadtiles
