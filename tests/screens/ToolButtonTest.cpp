// The share picker's thumbnail button reports a left double-click with itself, also through a
// queued connection.
#include "MyToolButton.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// Sends the button synthetic double-clicks and watches its signal: the right and middle ones must
// leave the spy empty, so the single report after the left one can come from nothing else.
TEST(MyToolButton, LeftDoubleClickReportsTheButtonOtherButtonsDoNot)
{
    MyToolButton button;
    button.resize(195, 170);
    QSignalSpy spy(&button, &MyToolButton::doubleClicked);
    QTest::mouseDClick(&button, Qt::RightButton);
    QTest::mouseDClick(&button, Qt::MiddleButton);
    EXPECT_EQ(spy.count(), 0);
    QTest::mouseDClick(&button, Qt::LeftButton);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.first().first().value<MyToolButton*>(), &button);
}

TEST(MyToolButton, DoubleClickCanBeQueued)
{
    MyToolButton button;
    MyToolButton* received = nullptr;
    QObject receiver;
    // Queued delivery stores the pointer in an event, so its type must be known to Qt's meta-type
    // system; received stays null until processEvents() runs the lambda.
    QObject::connect(&button, &MyToolButton::doubleClicked, &receiver, [&](MyToolButton* b) { received = b; },
                     Qt::QueuedConnection);
    QTest::mouseDClick(&button, Qt::LeftButton);
    EXPECT_EQ(received, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(received, &button);
}
