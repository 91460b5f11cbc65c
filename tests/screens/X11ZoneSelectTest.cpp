// The zone selector on an X server without a compositing manager: what lies on the screen stays
// visible under the selector instead of black, and the selection is laid over it half opaque.
#include "CZoneSelect.h"
#include "ShareCapture.h"
#include "X11TestClient.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

TEST(X11ZoneSelect, WithoutCompositorTheScreenShowsThroughTheSelector)
{
    SKIP_WITHOUT_X11();
    ASSERT_FALSE(sharecapture::compositingActive()) << "Xvfb runs no compositing manager";
    ForeignClient client;
    const QRect area = QGuiApplication::primaryScreen()->geometry();
    client.window(area, 0xff0000);
    CZoneSelect zone(area, nullptr);
    zone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&zone, kX11ExposeWaitMs));
    QTest::mousePress(&zone, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QMouseEvent move(QEvent::MouseMove, QPoint(200, 200), zone.mapToGlobal(QPoint(200, 200)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &move);

    const QImage painted = zone.grab().toImage();
    EXPECT_EQ(painted.pixelColor(20, 20), QColor(Qt::red)) << "the screen as it was when the selector opened";
    const QColor inside = painted.pixelColor(150, 150);
    EXPECT_GT(inside.red(), 0x90) << "half of the red below";
    EXPECT_LT(inside.red(), 0xd0);
    EXPECT_GT(inside.blue(), 0x20) << "half of the fill's grey-blue";
}
