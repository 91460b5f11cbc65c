#pragma once
// One client per user: the first copy holds a named mutex for its whole run; a later copy asks
// the user whether to replace the running one and, if so, tells it to quit through the launch
// socket and waits until it has let go of the mutex.
#include <QString>

#include <functional>

struct SingleInstanceOptions {
    QString mutexName = QStringLiteral("zorv::ovk::Talvane3.0.0");
    QString pipeName = QStringLiteral("Talvane");
    // How long the replaced copy may take to quit.
    int handOverTimeoutMs = 15000;
    // Asks the user; 1 means replace. The default shows the notify message box.
    std::function<int(const QString&)> ask;
};

void setSingleInstanceOptions(const SingleInstanceOptions& options);
SingleInstanceOptions singleInstanceOptions();

// 1 when this copy must end (another runs and the user kept it); 0 when start-up goes on.
int checkSingleInstance();
// Whether this process holds the mutex.
bool ownsSingleInstance();
// Lets go of the mutex (at exit, or in tests).
void releaseSingleInstance();
