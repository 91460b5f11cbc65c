#pragma once
// Wires the web-service handler to the room profile and the settings file. The start-up code
// calls it once on the GUI thread, after the profile has loaded and before the handler moves to
// its worker thread. Kept in a header so that the web-service library itself needs no other
// part of the client (the local meeting service and its tests link it alone).
#include <QString>

#include "AppUtils.h"
#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "RespondParser.h"

inline void bindHttpHandleToProfile(CHttpHandle* handle)
{
    const QString appDir = getAppDir();
    handle->setConfig(CHttpHandle::configFromSettings(appDir + QStringLiteral("custom/setting.ini"), appDir));
    // The profile hands out copies under its own lock, so the worker thread may read them.
    handle->setProfileSource([] { return CRoomProfile::Instance()->getToken(); },
                             [] { return CRoomProfile::Instance()->getUsePostRequest(); });
    setLoginClusterSink([](bool cluster) { CRoomProfile::Instance()->SetIsCluster(cluster); });
}
