#include "SingleInstance.h"

#include "LogLine.h"
#include "MsgBox.h"

#include <os/LaunchPipe.h>
#include <os/NamedMutex.h>

#include <QTextStream>

#include <memory>

namespace {

SingleInstanceOptions g_options;
std::unique_ptr<osplat::NamedMutex> g_mutex;

}  // namespace

void setSingleInstanceOptions(const SingleInstanceOptions& options)
{
    g_options = options;
}

SingleInstanceOptions singleInstanceOptions()
{
    return g_options;
}

bool ownsSingleInstance()
{
    return g_mutex && g_mutex->isOwned();
}

void releaseSingleInstance()
{
    g_mutex.reset();
}

int checkSingleInstance()
{
    if (!g_mutex)
        g_mutex = std::make_unique<osplat::NamedMutex>(g_options.mutexName);
    const osplat::NamedMutex::State state = g_mutex->tryAcquire();
    if (state != osplat::NamedMutex::HeldElsewhere) {
        // Owned, or the lock cannot be made at all: this copy is treated as the only one.
        if (state == osplat::NamedMutex::Failed)
            LOG_LINE_FN << "single-instance lock unavailable:" << g_mutex->path();
        return 0;
    }

    const QString question = QStringLiteral("已有一个实例在运行,点击确认将关闭其他的实例！");
    const int answer = g_options.ask ? g_options.ask(question) : showNotifyTip(question, nullptr);
    if (answer != 1)
        return 1;

    QTextStream out(stdout);
    if (!osplat::launchPipeAvailable(g_options.pipeName)) {
        out << "connect the namedPipe failed!\n";
        out.flush();
        return 0;
    }
    if (osplat::sendLaunchMessage(g_options.pipeName, QByteArrayLiteral("uninstall=true")) != osplat::SendOk) {
        out << "open the exit pipe failed!\n";
        out.flush();
        return 0;
    }
    // The running copy quits when it reads the message; its mutex then comes free, and this copy
    // becomes the one instance (and serves the launch socket) instead of running beside it.
    if (!g_mutex->waitAcquire(g_options.handOverTimeoutMs))
        LOG_LINE_FN << "the running copy did not quit in time; running beside it";
    return 0;
}
