#pragma once
// Pieces of the client's start-up that tests drive on their own: the types that cross threads,
// the update answer and the crash handler.
#include "RespondRecords.h"

namespace QtAutoUpdater {
class UpdateController;
}

// The client's version as it reports it to the update check and shows it.
extern const char* const kClientVersion;

void registerMetaTypes();

// Starts the updater as the update answer asks: level 0 when the upgrade is a must, level 2 when
// one is offered; a client-side failure is shown.
void handleUpdateAnswer(bool ok, UpdateInfo info, QtAutoUpdater::UpdateController* controller);

// core.dmp in the current folder on a fatal signal.
void installCrashHandler();
