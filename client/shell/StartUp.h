#pragma once
// The steps of the client's start-up that tests also drive on their own: the types that cross
// threads, the web-service worker, the update answer and the crash handler.
#include "RespondRecords.h"

#include <QString>

class QThread;

namespace QtAutoUpdater {
class UpdateController;
}

// The client's version as it reports it to the update check and shows it.
extern const char* const kClientVersion;

void registerMetaTypes();

// The text of a key of the string table, or fallback when the table has none for it.
QString stringVarOr(const char* key, const QString& fallback);

// Creates the web-service handler on this thread, binds it to the room profile, registers the
// types that cross threads, wires the request front to it and starts it on worker.
void startWebService(QThread& worker);

// Starts the updater as the update answer asks: level 0 when the upgrade is a must, level 2 when
// one is offered; a client-side failure is shown.
void handleUpdateAnswer(bool ok, UpdateInfo info, QtAutoUpdater::UpdateController* controller);

// core.dmp in the current folder on a fatal signal.
void installCrashHandler();
