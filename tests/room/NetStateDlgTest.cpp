// The network-state window: loss figures to levels, when it opens by itself and when it stays
// quiet, hover and leave, the blinking remedies and the notice about closed remote videos. Its
// timers are ticked directly.
#include "AppUtils.h"
#include "CTipsDlg.h"
#include "CnetStateDlg.h"
#include "RoomTestSupport.h"
#include "ui_CnetStateDlg.h"

#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// A room window stand-in of a known size.
struct Host {
    // The size matters where a position is worked out from the window's width. The window stays
    // hidden unless a test shows it.
    Host() { window.resize(800, 500); }
    QWidget window;
};

// Loss figures of level 5 and level 1 under a packet_loss_ratio of 100.
constexpr int kGoodLoss = 0;
constexpr int kBadLoss = 90;

}  // namespace

// A level spans a fifth of the ratio. With ratio 100 a step is 20, so 19 is still level 5 and 20
// is level 4; with ratio 50 the step is 10, and with 5 it is 1. A loss equal to the whole ratio
// stays at level 1 instead of falling to 0, and a negative loss counts as level 1 too.
TEST(NetStateDlg, LossFiguresFallIntoFifthsOfTheRatio)
{
    struct Case {
        int ratio;
        int loss;
        int level;
    } cases[] = {
        {100, 0, 5},  {100, 19, 5}, {100, 20, 4}, {100, 39, 4}, {100, 40, 3}, {100, 59, 3},
        {100, 60, 2}, {100, 79, 2}, {100, 80, 1}, {100, 100, 1}, {100, -1, 1}, {50, 9, 5},
        {50, 10, 4},  {5, 0, 5},    {5, 1, 4},    {5, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("ratio %1 loss %2").arg(c.ratio).arg(c.loss).toStdString());
        EXPECT_EQ(CnetStateDlg::lossToLevel(c.loss, c.ratio), c.level);
    }
}

// A ratio below 5 has no steps of its own; a small loss must not count as the worst network.
TEST(NetStateDlg, RatioBelowFiveKeepsSmallLossesGood)
{
    // Divided by five as integers, these ratios all give 0, which cannot serve as a step.
    for (int ratio : {0, 1, 4}) {
        for (int loss = 0; loss < 5; ++loss) {
            SCOPED_TRACE(QString("ratio %1 loss %2").arg(ratio).arg(loss).toStdString());
            EXPECT_EQ(CnetStateDlg::lossToLevel(loss, ratio), CnetStateDlg::kBestLevel);
        }
        // Small ratios must not hide a total loss. Where between 5 and 100 the level drops is left
        // open here.
        EXPECT_EQ(CnetStateDlg::lossToLevel(100, ratio), CnetStateDlg::kWorstLevel);
    }
}

TEST(NetStateDlg, NoPopupAgainAndAgainWhileTheLossStaysBelowFive)
{
    ScopedRoomParams params(withNetwork(network(5, 50, 2, 0)));
    Host host;
    CnetStateDlg dlg(&host.window);
    for (int i = 0; i < 60; ++i) {
        // Downlink loss runs 0 to 4 while uplink loss runs 4 to 0, so every sample has some loss
        // in at least one direction. Sixty samples cover many rounds of five, and the check after
        // each sample catches a window that opens only briefly.
        dlg.updateNetState(i % 5, 4 - i % 5);
        ASSERT_FALSE(dlg.isVisible()) << "sample " << i;
    }
    EXPECT_EQ(dlg.worstLevel(), CnetStateDlg::kBestLevel);
}

TEST(NetStateDlg, WithoutSampleCountNothingIsStored)
{
    // The first argument is the sample count. At zero there is no round to fill, so samples must
    // be dropped without touching levels or pictures.
    ScopedRoomParams params(withNetwork(network(0, 50, 2, 100)));
    Host host;
    CnetStateDlg dlg(&host.window);
    // The icon is compared with its own starting value; had these bad samples been stored, it
    // would have changed to that of a worse level.
    const QString before = dlg.getStateIcon();
    for (int i = 0; i < 20; ++i)
        dlg.updateNetState(kBadLoss, kBadLoss);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.getStateIcon(), before);
    EXPECT_TRUE(dlg.form()->label_in->pixmap(Qt::ReturnByValue).isNull());
}

TEST(NetStateDlg, SamplesSetThePicturesOfBothDirections)
{
    ScopedRoomParams params(withNetwork(network(5, 50, 2, 100)));
    Host host;
    CnetStateDlg dlg(&host.window);
    // At ratio 100 a loss of 45 is two full steps of 20, so the level is 5 - 2 = 3. The worst
    // level is the lower of the two directions, and the state icon follows it.
    dlg.updateNetState(45, 5);  // down level 3, up level 5
    EXPECT_EQ(dlg.downLevel(), 3);
    EXPECT_EQ(dlg.upLevel(), 5);
    EXPECT_EQ(dlg.worstLevel(), 3);
    EXPECT_EQ(dlg.getStateIcon(), getAppDir() + "custom/images/network/n03.png");
    EXPECT_FALSE(dlg.form()->label_in->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(dlg.form()->label_out->pixmap(Qt::ReturnByValue).isNull());
}

// count 5, scale 50: the limit is 3 (2.5 rounded up), so 4 of 5 bad samples are needed. The check
// runs at the sixth sample over the five before it.
TEST(NetStateDlg, PopupNeedsMoreBadSamplesThanTheLimit)
{
    ScopedRoomParams params(withNetwork(network(5, 50, 2, 100)));
    // The last case has six bad figures in all but only three in each direction, so it shows that
    // the directions are counted apart and not added up.
    struct Case {
        const char* name;
        int badDown;
        int badUp;
        bool popup;
    } cases[] = {
        {"three bad down", 3, 0, false},
        {"four bad down", 4, 0, true},
        {"four bad up", 0, 4, true},
        {"three bad each way", 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case keeps samples and a running quiet timer from reaching the
        // next one.
        Host host;
        CnetStateDlg dlg(&host.window);
        for (int i = 0; i < 5; ++i)
            dlg.updateNetState(i < c.badDown ? kBadLoss : kGoodLoss, i < c.badUp ? kBadLoss : kGoodLoss);
        EXPECT_FALSE(dlg.isVisible()) << "checked before the round was full";
        // This good sample sets off the check but is not part of it. If it took the place of the
        // first bad one, four bad samples would become three and the expected pop-up would not
        // come.
        dlg.updateNetState(kGoodLoss, kGoodLoss);
        EXPECT_EQ(dlg.isVisible(), c.popup);
        // This holds in the cases without a pop-up too, so the flag alone does not tell that the
        // window opened by itself; visibility has to be asked as well.
        EXPECT_EQ(dlg.isAutoPopped(), true);
        if (c.popup) {
            EXPECT_NE(dlg.hideTimerId(), 0);
            EXPECT_NE(dlg.quietTimerId(), 0);
            EXPECT_NE(dlg.blinkTimerId(), 0);
        }
    }
}

TEST(NetStateDlg, NoNewPopupWithinTheQuietMinute)
{
    ScopedRoomParams params(withNetwork(network(5, 50, 2, 100)));
    Host host;
    CnetStateDlg dlg(&host.window);
    // Five samples fill a round, but the first check needs a sixth. After that extra sample each
    // further call ends exactly on a check, at samples 11 and 16.
    auto badRound = [&]() {
        for (int i = 0; i < 5; ++i)
            dlg.updateNetState(kBadLoss, kBadLoss);
    };
    badRound();
    dlg.updateNetState(kBadLoss, kBadLoss);  // first check: pops up
    ASSERT_TRUE(dlg.isVisible());
    // Hiding must not end the quiet time: the two timers are separate. The window also has to be
    // hidden here, or the later checks could not tell a new pop-up from the old one.
    tick(&dlg, dlg.hideTimerId());
    EXPECT_FALSE(dlg.isVisible()) << "an automatic pop-up hides after its 8 s";
    EXPECT_EQ(dlg.hideTimerId(), 0);
    badRound();  // second check while the quiet timer runs
    EXPECT_FALSE(dlg.isVisible());
    tick(&dlg, dlg.quietTimerId());
    EXPECT_EQ(dlg.quietTimerId(), 0);
    badRound();  // third check: allowed again
    EXPECT_TRUE(dlg.isVisible());
}

TEST(NetStateDlg, TickedBoxStopsAutomaticPopupsButNotTheHover)
{
    ScopedRoomParams params(withNetwork(network(5, 50, 2, 100)));
    Host host;
    CnetStateDlg dlg(&host.window);
    dlg.form()->checkBox_autoPopup->setChecked(true);
    for (int i = 0; i < 30; ++i)
        dlg.updateNetState(kBadLoss, kBadLoss);
    EXPECT_FALSE(dlg.isVisible());
    // The second argument says whether the opening is automatic. A hover passes false, and the
    // ticked box must not hold it back.
    dlg.showDlg(true, false);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isAutoPopped());
}

TEST(NetStateDlg, HoverOpenedHidesWhenThePointerLeavesButAutoPoppedStays)
{
    ScopedRoomParams params(withNetwork(network(5, 50, 2, 100)));
    Host host;
    struct Case {
        const char* name;
        bool autoPopup;
        bool hiddenByLeave;
    } cases[] = {{"hover", false, true}, {"automatic", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CnetStateDlg dlg(&host.window);
        // The fixed place makes the pointer position used below, (700, 700), lie clearly outside
        // the window.
        dlg.setGeometry(100, 100, 200, 100);
        dlg.showDlg(true, c.autoPopup);
        ASSERT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.hideTimerId() != 0, c.autoPopup) << "only an automatic pop-up hides by itself";
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&dlg, &leave);
        EXPECT_EQ(dlg.isHidden(), c.hiddenByLeave);

        // The delayed check after the pointer left the toolbar picture, with the pointer far away.
        dlg.showDlg(true, c.autoPopup);
        // The leave check looks at where the pointer is when the timer fires, so the pointer is
        // moved before the tick. The hover window was hidden by the leave event and has just been
        // opened again for this second route.
        QCursor::setPos(700, 700);
        dlg.startLeaveTimer();
        tick(&dlg, dlg.leaveTimerId());
        EXPECT_EQ(dlg.isHidden(), c.hiddenByLeave);
        EXPECT_EQ(dlg.leaveTimerId(), 0);
    }
}

TEST(NetStateDlg, LeaveCheckKeepsTheWindowWhileThePointerIsOnIt)
{
    Host host;
    CnetStateDlg dlg(&host.window);
    dlg.setGeometry(100, 100, 200, 100);
    // Opened as by hover, since an automatic pop-up would stay in any case and the check would
    // prove nothing.
    dlg.showDlg(true, false);
    QCursor::setPos(dlg.frameGeometry().center());
    dlg.startLeaveTimer();
    tick(&dlg, dlg.leaveTimerId());
    EXPECT_TRUE(dlg.isVisible());
}

// With the downlink bad and remote video on, the remote button blinks on each tick; with the
// remote video off it stays. The local button follows the uplink the same way.
TEST(NetStateDlg, TheHelpfulButtonBlinksWhileItsDirectionIsBad)
{
    ScopedRoomParams params(withNetwork(network(5, 50, 2, 100)));
    Host host;
    CnetStateDlg dlg(&host.window);
    QToolButton* remote = dlg.form()->btn_operate_remote;
    QToolButton* local = dlg.form()->btn_operate_local;
    // One sample is enough to set the levels that blinking depends on; only the pop-up check waits
    // for a full round.
    dlg.updateNetState(kBadLoss, kGoodLoss);
    // With the local video on, only the good uplink can keep the local button from blinking.
    dlg.setLocalVideoState(true);
    dlg.showDlg(true, false);
    ASSERT_TRUE(remote->isChecked());
    tick(&dlg, dlg.blinkTimerId());
    EXPECT_TRUE(remote->isHidden());
    EXPECT_TRUE(local->isVisible()) << "the uplink is good";
    tick(&dlg, dlg.blinkTimerId());
    EXPECT_TRUE(remote->isVisible());
    tick(&dlg, dlg.blinkTimerId());
    EXPECT_TRUE(remote->isHidden());
    // The button is unchecked while a tick has it hidden, so the next tick must bring it back and
    // not merely stop toggling, or it would stay out of reach.
    remote->setChecked(false);
    tick(&dlg, dlg.blinkTimerId());
    EXPECT_TRUE(remote->isVisible()) << "nothing to close: no blinking";

    dlg.hide();
    // The timer is asked for after one more tick, by which a hidden window must have ended it.
    tick(&dlg, dlg.blinkTimerId());
    EXPECT_EQ(dlg.blinkTimerId(), 0) << "a hidden window stops blinking";
}

TEST(NetStateDlg, ClosingRemoteVideosKeepsTheNoticeUntilRestored)
{
    Host host;
    CnetStateDlg dlg(&host.window);
    host.window.show();
    QSignalSpy remote(&dlg, &CnetStateDlg::sig_operate_remote);
    dlg.showDlg(true, false);
    // The button starts checked, meaning remote video is on. A click unchecks it, and the signal
    // carries the new state: false to close the videos, true to restore them.
    dlg.form()->btn_operate_remote->click();
    ASSERT_EQ(remote.count(), 1);
    EXPECT_EQ(remote.at(0).at(0).toBool(), false);
    EXPECT_EQ(dlg.form()->btn_operate_remote->text(), QStringLiteral("恢复远端视频"));
    ASSERT_NE(dlg.notice(), nullptr);
    EXPECT_TRUE(dlg.notice()->isVisible());
    EXPECT_EQ(dlg.notice()->message(), QStringLiteral("您已关闭了他方视频，可在左上角打开"));
    EXPECT_FALSE(dlg.notice()->isCloseBtnVisible());
    EXPECT_FALSE(dlg.notice()->closeTimer()->isActive()) << "the notice stays until the videos return";
    // The notice is centred in the 800 pixel wide host: one 300 wide would sit at x = 250.
    EXPECT_EQ(dlg.notice()->x(), (host.window.width() - dlg.notice()->width()) / 2);
    EXPECT_EQ(dlg.notice()->y(), 130);

    // Restoring only hides the notice; the object remains and is still read below.
    dlg.form()->btn_operate_remote->click();
    ASSERT_EQ(remote.count(), 2);
    EXPECT_EQ(remote.at(1).at(0).toBool(), true);
    EXPECT_EQ(dlg.form()->btn_operate_remote->text(), QStringLiteral("关闭远端视频"));
    EXPECT_FALSE(dlg.notice()->isVisible());
}

TEST(NetStateDlg, LocalButtonFollowsTheCameraAndSendsItsState)
{
    Host host;
    CnetStateDlg dlg(&host.window);
    QSignalSpy local(&dlg, &CnetStateDlg::sig_operate_local);
    // The spy already listens here, yet the count after the click is 1: taking over the camera's
    // state must not send a request back. The button's text names what a click would do, so an
    // open camera offers closing.
    dlg.setLocalVideoState(true);
    EXPECT_EQ(dlg.form()->btn_operate_local->text(), QStringLiteral("关闭本地视频"));
    dlg.form()->btn_operate_local->click();
    ASSERT_EQ(local.count(), 1);
    EXPECT_EQ(local.at(0).at(0).toBool(), false);
    dlg.setLocalVideoState(false);
    EXPECT_EQ(dlg.form()->btn_operate_local->text(), QStringLiteral("打开本地视频"));
    EXPECT_FALSE(dlg.form()->btn_operate_local->isChecked());
}

// Every text of the window fits its widget.
TEST(NetStateDlg, TextsAreNotCutOff)
{
    Host host;
    CnetStateDlg dlg(&host.window);
    // Sets the local button to its "open" text before the widths are measured.
    dlg.setLocalVideoState(false);
    for (QWidget* w : std::initializer_list<QWidget*>{dlg.form()->btn_operate_local, dlg.form()->btn_operate_remote,
                                                      dlg.form()->checkBox_autoPopup}) {
        SCOPED_TRACE(w->objectName().toStdString());
        // A widget narrower than its size hint would cut its text.
        EXPECT_GE(w->width(), w->sizeHint().width());
        EXPECT_LE(w->geometry().right(), dlg.width());
    }
}
