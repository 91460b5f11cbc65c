#pragma once
// Shared by the start-up and sign-in tests: waiting on the event loop, answering modal boxes,
// and the local meeting service the whole program signs in to.
#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <ovkengine/ovk_test_control.h>

#include <memory>

#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "MeetingService.h"
#include "RsaCrypt.h"
#include "MsgBox.h"
#include "loginframe.h"
#include "qt_event_wait.h"

using testutil::waitForEnd;

// What the sign-in, lobby and join tests wait for by default: a sign-in, a join, a service's
// answer, a window the answer opens, a program the client starts. Each is the machine's work, and
// a sign-in alone is several requests, each allowed the client's 20 s HTTP time-out; the wait
// ends as soon as the event comes, so the bound only decides how long a hang takes to fail.
constexpr int kServiceWaitMs = 60000;

// Spins the event loop until pred holds, by default for as long as a sign-in may take.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs = kServiceWaitMs)
{
    return testutil::waitUntil(pred, timeoutMs);
}

// Closes every modal box that opens while it lives, as a user clicking OK would, and keeps the
// texts the boxes showed.
class ModalAnswerer
{
public:
    explicit ModalAnswerer(int answer = 1)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
            QWidget* w = QApplication::activeModalWidget();
            auto* dialog = qobject_cast<QDialog*>(w);
            if (!dialog || dialog == m_last)
                return;
            m_last = dialog;
            if (auto* box = qobject_cast<MsgBox*>(dialog)) {
                texts << box->text();
                kinds << box->objectName();
                box->done(answer);
            } else if (auto* mb = qobject_cast<QMessageBox*>(dialog)) {
                texts << mb->text();
                kinds << QStringLiteral("messagebox");
                for (QAbstractButton* button : mb->buttons())
                    buttons << button->text();
                if (mb->defaultButton())
                    defaults << mb->defaultButton()->text();
                mb->done(QMessageBox::Yes);
            } else {
                kinds << dialog->metaObject()->className();
                texts << QString();
                dialog->done(0);
            }
        });
        m_timer.start();
    }

    QStringList texts;
    QStringList kinds;
    // The button texts of the Qt message boxes answered, and of their default buttons.
    QStringList buttons;
    QStringList defaults;

private:
    QTimer m_timer;
    QPointer<QDialog> m_last;
};

// The meeting service of the test program, started once on 127.0.0.1.
meetingservice::MeetingService& testService();

// Signs an account in at the test service directly, as another client would (its fields sealed
// to the service's key as the client seals them); the session, empty when refused. The
// program's own profile is left as it is.
inline QString sessionAtService(const QString& account, const QString& password)
{
    const auto sealed = [](const QString& text) {
        return RsaCrypt().pubEncrypt(text, CHttpHandle::defaultConfig().servicePublicKey);
    };
    meetingservice::ReceivedRequest request;
    request.method = QStringLiteral("GET");
    request.path = QStringLiteral("/ovk2api/v1/auth/login");
    request.peer = QStringLiteral("127.0.0.2");
    request.query = {{QStringLiteral("email"), sealed(account)},
                     {QStringLiteral("password"),
                      sealed(QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex()))}};
    return testService().answerFor(request).value(QStringLiteral("session_id")).toString();
}

// The sign-in frame as the program shows it at start-up, on a clean slate: the simulated engine
// reset, the service's failures and records cleared, no automatic sign-in, answers at once.
inline std::unique_ptr<loginframe> freshLoginFrame()
{
    vexo::ovk::test::reset();
    testService().clearFailures();
    testService().clearRequests();
    CRoomProfile::Instance()->setIsAutoLogin(false);
    auto frame = std::make_unique<loginframe>();
    frame->setAnswerDelayMs(0);
    frame->showAtStart();
    return frame;
}
