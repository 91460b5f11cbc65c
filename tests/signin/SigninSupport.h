#pragma once
// Shared by the start-up and sign-in tests: waiting on the event loop, answering modal boxes,
// and the local meeting service the whole program signs in to.
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <ovkengine/ovk_test_control.h>

#include <memory>

#include "CRoomProfile.h"
#include "MeetingService.h"
#include "MsgBox.h"
#include "loginframe.h"
#include "qt_event_wait.h"

using testutil::waitUntil;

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
    // The button texts of the Qt message boxes answered.
    QStringList buttons;

private:
    QTimer m_timer;
    QPointer<QDialog> m_last;
};

// The meeting service of the test program, started once on 127.0.0.1.
meetingservice::MeetingService& testService();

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
