// Sharing the screen in a room: the screen-sharing page's publish and withdraw with the engine's
// answers (0, 1021, 1015), exclusions and the magnifier option, remote screens on the wall,
// annotation (ended and begun again it starts empty), the room window's share entry points as the share picker and the share selector
// reach them by name, and the pictures the engine layer sends of a shared screen or window.
#include "SharingTestSupport.h"

#include "AppUtils.h"
#include "BoardTestSupport.h"
#include "CRemoteTitleLab.h"
#include "CScreenPage.h"
#include "CShareSelector.h"
#include "CSharedPage.h"
#include "CUserItem.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "CVideoOneCenterLayout.h"
#include "CVideoPage.h"
#include "CWhiteBoard.h"
#include "RoomToolbars.h"
#include "ui_CSharedPage.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

using vexo::ovk::IMScreen;
using vexo::ovk::ScreenWindow;
using Step = CScreenPage::ShareStep;

namespace {

// Type 2 marks a window source, and the picker test looks for the same type. The native window id,
// written in decimal, serves as both id and handle.
ScreenWindow windowSource(const QWidget& w, const std::string& name)
{
    ScreenWindow s;
    // winId() creates the native window if the widget has none yet, so the id exists even before
    // the widget is shown.
    s.id = std::to_string(quintptr(w.winId()));
    s.handle = s.id;
    s.name = name;
    s.type = 2;
    return s;
}

// A render sink of the test's own: counts frames and keeps the colour at the picture's centre.
class CentreSink : public vexo::ovk::IVideoRenderSink
{
public:
    vexo::ovk::int32 renderFrame(const vexo::ovk::VideoFrame& f) override
    {
        ++frames;
        width = f.width;
        height = f.height;
        const int x = f.width / 2;
        const int y = f.height / 2;
        // Rows are stepped by stride, not by width, because a plane's rows may be padded. For a
        // 100 by 100 picture this reads row 50, column 50.
        yuv[0] = f.y[y * f.strideY + x];
        // The colour planes have half the size in both directions, so the same point is halved
        // again: row 25, column 25 for a 100 by 100 picture.
        yuv[1] = f.u[(y / 2) * f.strideU + x / 2];
        yuv[2] = f.v[(y / 2) * f.strideV + x / 2];
        return 0;
    }
    void setEnabled(bool) override {}
    int frames = 0;
    int width = 0;
    int height = 0;
    int yuv[3] = {0, 0, 0};
};

// The program's window of that name on the screen now, or null.
QWidget* shownWindow(const char* name)
{
    // Qt lists hidden top-level windows as well. The visibility check keeps a closed window of the
    // same name from being taken for the current one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    return nullptr;
}

// A solid red top-level window that Qt paints into its backing store.
class RedWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The whole area is filled, so a sample from any region inside the window must be red.
        p.fillRect(rect(), QColor(255, 0, 0));
    }
};

// The pixel is clearly red (what a red picture turns into after I420 and back).
bool isRed(vexo::ovk::uint32 argb)
{
    const int r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    // The limits leave room for what the colour conversion loses: 0xffff0000 gives 255, 0, 0 and
    // passes, while white has r 255 but fails on g.
    return r > 200 && g < 60 && b < 60;
}

}  // namespace

// The fixture keeps the screen page in m_page, which join() fills. Tests that call joinRoom
// directly leave it null and must not use shareFirstScreen.
class ScreenShareTest : public SharingTest
{
protected:
    void setShareParams(bool desktop, bool whiteboard)
    {
        // The current settings are copied and changed, so the ones not named here keep their
        // values. It has to run before the join, as both callers do.
        ParamInfo p = *CRoomProfile::Instance()->getParamInfo();
        p.is_host_desktop_share_on = desktop;
        p.is_user_desktop_share_on = desktop;
        p.is_host_white_board_on = whiteboard;
        p.is_user_white_board_on = whiteboard;
        // Remote control is on in every room set up here, which gives checkRemoteScreen the title
        // label it looks at.
        p.is_remote_control_on = true;
        CRoomProfile::Instance()->UpdateParams(p);
    }

    RoomWindow* join(const std::vector<std::string>& others = {})
    {
        setShareParams(true, true);
        RoomWindow* window = joinRoom(true, others);
        // The page is null when the join failed, so a test that dereferences it relies on the join
        // having worked.
        m_page = window ? window->getScreenPage() : nullptr;
        return window;
    }

    // Starts sharing the first screen through the room window and lets the engine answer.
    void shareFirstScreen(RoomWindow* window)
    {
        QVector<ScreenWindow> none;
        // The start goes through the room window, which first checks whether something is already
        // shared. Tests that must get past that check call openLocaScreen on the page instead.
        window->startScreen(firstScreen(m_page->getModule()), none);
        pump();
    }

    // m_frame is tested first because it may be null, in which case the frame counts as not
    // visible.
    bool frameVisible() const { return m_frame && m_frame->isVisible(); }

    // The room shows; the selector's desktop choice opens the picker, filled with the engine's
    // sources. The picker, or null.
    CSharedPage* openPickerFromTheSelector(RoomWindow* window)
    {
        m_frame->show();
        CSharedPage* picker = window->getSharedPage();
        if (!picker)
            return nullptr;
        // The choice is made on the selector, not by showing the picker, so the call from the
        // selector to the room window is part of what is tested.
        picker->shareSelector()->showSharedPage(true);
        pump();
        return picker;
    }

    std::string argsOf(const std::string& call, size_t index = 0) const
    {
        const auto all = t::callsNamed(call);
        // A call that was not made gives an empty string, so the comparison in the test fails
        // instead of reading past the end.
        return index < all.size() ? all[index].args : std::string();
    }

    // A participant on that platform shares his desktop, and stops.
    void checkRemoteScreen(const std::string& platform, bool pc)
    {
        t::ParticipantOptions options;
        options.platform = platform;
        // The peer joins before the local user. A failing ASSERT leaves only this helper, so the
        // tests that use it do nothing after the call.
        ASSERT_EQ(t::addParticipant(m_roomId, "p1", "Peer", options), 0);
        RoomWindow* window = join();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(window->getRemoteLabe(), nullptr);
        ASSERT_EQ(t::participantDo(m_roomId, "p1", t::Action::ShareScreen), 0);
        pump(100);
        // No test code subscribes here: the page does it itself when the notice of the peer's
        // share arrives.
        EXPECT_EQ(calls("IMScreen::subscribe"), 1u);
        EXPECT_EQ(m_page->getShowingScreenId(), "screen:p1");
        EXPECT_TRUE(m_page->isScreenPublished());
        // isScreenPublished is true for a remote share as well, so this is what tells the peer's
        // share from the local user's own.
        EXPECT_FALSE(m_page->isSharingUser());
        // The apply action exists only while remote control is offered, so its presence must match
        // whether the peer is on a computer.
        EXPECT_EQ(window->getRemoteLabe()->applyAction() != nullptr, pc) << "remote control offered";
        EXPECT_EQ(m_page->getRemoteScreenIsPc("screen:p1"), pc);
        // The wall shows it in the share tile, fed by the engine.
        CVideoView* share = window->getVideoPage()->getCenterLayout()->getShareView();
        EXPECT_EQ(share->getDeviceId(), QString("screen:p1"));
        EXPECT_TRUE(share->isRendering());
        EXPECT_GE(calls("IMScreen::attachRender"), 1u);

        ASSERT_EQ(t::participantDo(m_roomId, "p1", t::Action::StopScreen), 0);
        pump(100);
        EXPECT_FALSE(m_page->isScreenPublished());
        EXPECT_TRUE(m_page->getShowingScreenId().empty());
        // Besides the page's record the tile must stop rendering, or the wall would keep a share
        // that has ended.
        EXPECT_FALSE(share->isRendering());
    }

    // Shares the first screen, then asks to stop it and the engine refuses with 1015; the room
    // tolerates that refusal or not.
    RoomWindow* stopRefusedWith1015(bool tolerated)
    {
        // The same refusal is played through for both settings. Tolerated, the stop returns true
        // and the share is over. Not tolerated, it returns false and the page and the room window
        // still hold the share.
        RoomWindow* window = join();
        if (!window)
            return nullptr;
        shareFirstScreen(window);
        // The tolerance belongs to the room and must be set before the stop is asked, since it
        // decides how the 1015 is taken.
        window->getRoom()->setStopErrorIgnorable(tolerated);
        t::forceResult("IMScreen::unpublishLocalScreen", 1015);
        QVector<ScreenWindow> none;
        EXPECT_EQ(m_page->openLocaScreen(false, ScreenWindow(), none), tolerated);
        EXPECT_EQ(m_page->lastShareResult().step, tolerated ? Step::StopTolerated : Step::StopFailed);
        // The code stays 1015 in both cases, so a tolerated refusal can still be told from a real
        // success.
        EXPECT_EQ(m_page->lastShareResult().code, 1015);
        EXPECT_EQ(m_page->isScreenPublished(), !tolerated);
        EXPECT_EQ(window->isLocalScreenShared(), !tolerated);
        EXPECT_EQ(m_page->getShowingScreenId().empty(), tolerated) << "the share in focus ends with it";
        return window;
    }

    // Set by join() and null until then; the tests do not own the page.
    CScreenPage* m_page = nullptr;
};

TEST_F(ScreenShareTest, APublishAnsweredZeroHidesTheFrameAndShowsTheScreenToolbar)
{
    RoomWindow* window = join();
    ASSERT_NE(m_page, nullptr);
    m_frame->show();
    // The frame is shown just before this, so that its hiding by the publication can be seen.
    shareFirstScreen(window);

    EXPECT_EQ(m_page->lastShareResult().step, Step::Published);
    EXPECT_TRUE(m_page->isScreenPublished());
    EXPECT_TRUE(window->isLocalScreenShared());
    // The engine's id for a shared screen is "screen:" followed by the user's id, here u-me.
    EXPECT_EQ(m_page->getShowingScreenId(), "screen:u-me");
    EXPECT_TRUE(m_page->isSharingUser()) << "the local user owns the share in focus";
    EXPECT_FALSE(frameVisible()) << "the frame makes way for the shared screen";
    EXPECT_TRUE(window->getScreenToolbar()->isVisible());
    EXPECT_TRUE(window->getScreenToolbar()->sc_annotation->isEnabled());
    EXPECT_TRUE(window->getFrameToolbar()->screenshare->isChecked());
    // Frame rate 20 and the flag false, as the share picker asks.
    EXPECT_EQ(argsOf("IRoom::setOption", 0), "key=12, value=20");
    // Index 1 is the second setOption call recorded, so the two checks also fix the order of the
    // options.
    EXPECT_EQ(argsOf("IRoom::setOption", 1), "key=13, value=false");
}

TEST_F(ScreenShareTest, ASecondStartWhileSharingAsksTheEngineNothing)
{
    RoomWindow* window = join();
    shareFirstScreen(window);
    t::clearCallLog();
    // The room window turns this start away itself. The log was cleared after the first share, so
    // not even a refused publication may appear in it.
    shareFirstScreen(window);
    EXPECT_EQ(calls("IMScreen::publishLocalScreen"), 0u);
}

TEST_F(ScreenShareTest, ExclusionsAndTheMagnifierOptionFollowTheExcludedWindows)
{
    struct Case {
        const char* name;
        std::vector<std::string> handles;
        size_t excludeCalls;
    };
    // The exclusion call is skipped for an empty list and made once for a list of two, not once
    // for each window.
    const Case cases[] = {
        {"no window excluded", {}, 0},
        {"two windows excluded", {"4101", "4102"}, 1},
    };
    RoomWindow* window = join();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<ScreenWindow> excluded;
        for (const std::string& h : c.handles) {
            ScreenWindow w;
            w.id = h;
            w.handle = h;
            w.type = 2;
            excluded.push_back(w);
        }
        t::clearCallLog();
        // The page is called directly, because the excluded windows are the third argument and are
        // what this test varies.
        EXPECT_TRUE(m_page->openLocaScreen(true, firstScreen(m_page->getModule()), excluded));
        pump();
        EXPECT_EQ(calls("IMScreen::setExcludedWindows"), c.excludeCalls);
        if (c.excludeCalls) {
            EXPECT_EQ(argsOf("IMScreen::setExcludedWindows"), "count=2");
        }
        // The option is written in both cases. With no exclusions it must be set to false,
        // otherwise a true from an earlier share would stay in force.
        const std::string expected = c.handles.empty() ? "key=102, value=false" : "key=102, value=true";
        EXPECT_EQ(argsOf("IOVKEngine::setOption"), expected);
        // The exclusions come before the publication.
        const auto log = t::callLog();
        // The iterators come from one local copy of the log, so they can be compared, and the
        // smaller one is the earlier call.
        auto at = [&log](const std::string& name) {
            return std::find_if(log.begin(), log.end(), [&](const t::CallRecord& r) { return r.name == name; });
        };
        EXPECT_LT(at("IOVKEngine::setOption"), at("IMScreen::publishLocalScreen"));
        QVector<ScreenWindow> none;
        // The share is ended before the next case. Otherwise its publication would be refused with
        // 1021 and asked a second time.
        EXPECT_TRUE(m_page->openLocaScreen(false, ScreenWindow(), none));
        pump();
    }
}

TEST_F(ScreenShareTest, APublicationRefusedAs1021IsWithdrawnAndAskedAgainAndSaysSo)
{
    RoomWindow* window = join();
    shareFirstScreen(window);
    t::clearCallLog();

    QVector<ScreenWindow> none;
    // The engine already holds the first share and answers 1021. The page then withdraws and
    // publishes again, yet returns false, so the caller has to read lastShareResult to learn how
    // it ended.
    EXPECT_FALSE(m_page->openLocaScreen(true, firstScreen(m_page->getModule()), none));
    const CScreenPage::ShareResult r = m_page->lastShareResult();
    EXPECT_EQ(r.step, Step::Republished);
    EXPECT_EQ(r.code, 1021);
    EXPECT_EQ(r.withdrawCode, 0);
    EXPECT_EQ(r.retryCode, 0) << "the engine took the new publication";
    // One call was refused and one was the retry, with a single withdrawal between them.
    EXPECT_EQ(calls("IMScreen::publishLocalScreen"), 2u);
    EXPECT_EQ(calls("IMScreen::unpublishLocalScreen"), 1u);
    pump();
    // Only after the pump has the engine's confirmation arrived, and the frame stays hidden as for
    // a first share.
    EXPECT_TRUE(window->isLocalScreenShared()) << "the republished share is confirmed";
    EXPECT_FALSE(frameVisible());
}

TEST_F(ScreenShareTest, AnOtherRefusalOfThePublicationChangesNothingAndSaysWhy)
{
    RoomWindow* window = join();
    // 1008 stands for a refusal that gets no second try, unlike 1021. The room window must not
    // take the share as begun and must not show its toolbar.
    t::forceResult("IMScreen::publishLocalScreen", 1008);
    shareFirstScreen(window);
    EXPECT_EQ(m_page->lastShareResult().step, Step::PublishFailed);
    EXPECT_EQ(m_page->lastShareResult().code, 1008);
    EXPECT_FALSE(window->isLocalScreenShared());
    EXPECT_FALSE(window->getScreenToolbar()->isVisible());
}

TEST_F(ScreenShareTest, StoppingWithZeroBringsTheFrameBackAndEndsTheShare)
{
    RoomWindow* window = join();
    shareFirstScreen(window);
    window->stopShareScreen(false);
    // The step is known as soon as the stop returns, while the changes checked after the pump
    // follow the engine's notice.
    EXPECT_EQ(m_page->lastShareResult().step, Step::Stopped);
    pump();
    EXPECT_FALSE(window->isLocalScreenShared());
    EXPECT_TRUE(m_page->currentShare().id.empty());
    EXPECT_TRUE(frameVisible());
    EXPECT_FALSE(window->getScreenToolbar()->isVisible());
    EXPECT_FALSE(window->getFrameToolbar()->screenshare->isChecked());
    // Annotation needs a shared screen, so its button must not stay usable after the share.
    EXPECT_FALSE(window->getScreenToolbar()->sc_annotation->isEnabled());
    // A new share may start.
    t::clearCallLog();
    shareFirstScreen(window);
    // One call, not two: the engine let go of the old share, so the new publication is not refused
    // with 1021.
    EXPECT_EQ(calls("IMScreen::publishLocalScreen"), 1u);
}

TEST_F(ScreenShareTest, AStopRefusedWith1015WhileTheRoomToleratesItEndsTheShare)
{
    RoomWindow* window = stopRefusedWith1015(true);
    ASSERT_NE(window, nullptr);
    // No end notice follows, yet the room window knows the share ended: a new start is asked
    // (and, the engine never having withdrawn it, answered 1021 and asked once more).
    t::clearCallLog();
    shareFirstScreen(window);
    EXPECT_EQ(calls("IMScreen::publishLocalScreen"), 2u);
    // The retry path appears here because only this client ended the share. The engine still had
    // it and refused the first of the two calls.
    EXPECT_EQ(m_page->lastShareResult().step, Step::Republished);
    EXPECT_TRUE(window->isLocalScreenShared());
}

TEST_F(ScreenShareTest, AStopRefusedWith1015WhileTheRoomDoesNotTolerateItKeepsTheShare)
{
    RoomWindow* window = stopRefusedWith1015(false);
    ASSERT_NE(window, nullptr);
    t::clearCallLog();
    shareFirstScreen(window);
    // The zero shows that the room window still counts the screen as shared and turns the start
    // away before the engine is asked.
    EXPECT_EQ(calls("IMScreen::publishLocalScreen"), 0u) << "refused as already shared";
}

TEST_F(ScreenShareTest, AFailedStopKeepsTheToolbarOnScreenButEndsTheSharesControlAndRecord)
{
    RoomWindow* window = join({"u-b"});
    shareFirstScreen(window);
    ScreenToolbar* bar = window->getScreenToolbar();
    // The control mark is set by hand, so the test can see the failed stop remove it without
    // running a real control.
    bar->updateInviteUserStatus("u-b", 1);
    ASSERT_EQ(bar->userEntry("u-b")->text(), QStringLiteral("Name-u-b (控制)"));
    t::clearCallLog();
    // A forced result serves one call: the second stop further down reaches the engine's own
    // answer without any reset.
    t::forceResult("IMScreen::unpublishLocalScreen", 1001);
    window->stopShareScreen(false);
    pump();
    EXPECT_EQ(m_page->lastShareResult().step, Step::StopFailed);
    // Two records part here. The room window still counts the screen as shared, because the engine
    // does, while the page's current share is already empty.
    EXPECT_TRUE(window->isLocalScreenShared());
    // The user asked the share to end: what belongs to it goes although the engine refused.
    EXPECT_TRUE(m_page->currentShare().id.empty());
    EXPECT_EQ(bar->userEntry("u-b")->text(), QStringLiteral("Name-u-b")) << "the control marks are cleared";
    EXPECT_EQ(calls("IRemoteEnd::stopCtrl"), 1u) << "remote control ends";
    EXPECT_EQ(calls("IRemoteEnd::closeCtrl"), 1u);
    EXPECT_TRUE(bar->isVisible()) << "the user can stop it again";
    // The user must be told of the failure, since the screen is still being shared.
    EXPECT_FALSE(lastTip(window).isEmpty());
    // The second stop goes through.
    window->stopShareScreen(false);
    pump();
    EXPECT_FALSE(window->isLocalScreenShared());
    EXPECT_TRUE(frameVisible());
}

TEST_F(ScreenShareTest, AWholeScreenIsHandedToRemoteControlAsLeftTopWidthHeight)
{
    RoomWindow* window = join();
    ScreenWindow screen = firstScreen(m_page->getModule());
    // A screen of its own that lies right of a 1920-pixel one, 30 pixels down.
    screen.id = "rect-test-screen";
    // The rectangle is stored under the id before the start, because the publication looks it up
    // to tell remote control where the screen lies. The separate id keeps the real screen's entry
    // unchanged.
    CScreenPage::rememberScreenRect(screen.id, QRect(1920, 30, 1280, 1024));
    QVector<ScreenWindow> none;
    window->startScreen(screen, none);
    pump();
    ASSERT_EQ(calls("IRemoteEnd::setCtrlRect"), 1u);
    // Width and height are passed, not the right and bottom edges: QRect would give 3199 as the
    // right edge of this screen, and that number must not appear.
    EXPECT_EQ(argsOf("IRemoteEnd::setCtrlRect"), "x=1920, y=30, width=1280, height=1024");
}

TEST_F(ScreenShareTest, AnEndedShareOffersTheInvitationButtonAgain)
{
    RoomWindow* window = join();
    ScreenToolbar* bar = window->getScreenToolbar();
    shareFirstScreen(window);
    ASSERT_FALSE(bar->sc_remotectrl->isHidden()) << "a whole desktop is offered to remote control";
    // The button is hidden by hand, as for a share without remote control, so the stop has
    // something to undo.
    bar->showInviteRemoteBtn(false);
    window->stopShareScreen(false);
    pump();
    EXPECT_FALSE(bar->sc_remotectrl->isHidden()) << "the next share's publication decides";
}

TEST_F(ScreenShareTest, ARemoteDesktopScreenIsShownAndOffersRemoteControl)
{
    // The platform name decides: "win" counts as a computer, so the label gets its apply action.
    checkRemoteScreen("win", true);
}

TEST_F(ScreenShareTest, ARemotePhoneScreenIsShownWithoutRemoteControl)
{
    // For "android" the picture is shown and received in the same way; only the offer of remote
    // control is missing.
    checkRemoteScreen("android", false);
}

TEST_F(ScreenShareTest, TheOwnPublicationIsNotSubscribed)
{
    RoomWindow* window = join();
    shareFirstScreen(window);
    t::clearCallLog();
    ScreenWindow own;
    own.id = "screen:u-me";
    own.type = 1;
    // The notice is handed straight to the page with the local user's own screen id. The page must
    // recognise it, or the user would be sent his own picture.
    m_page->onPublishScreenNotify(own);
    EXPECT_EQ(calls("IMScreen::subscribe"), 0u) << "the own publication is not received back";
}

TEST_F(ScreenShareTest, AnnotationNeedsAScreenInFocusAndAlwaysEndsInTheEngine)
{
    RoomWindow* window = join();
    // With no screen shared there is nothing to draw on, so neither the local nor the remote kind
    // of annotation may start.
    m_page->showAnnotation(true);
    EXPECT_FALSE(CScreenPage::isAnnotating()) << "nothing in focus: no pointer following";
    EXPECT_EQ(calls("IMScreen::startLocalAnnotation"), 0u);
    EXPECT_EQ(calls("IMScreen::startRemoteAnnotation"), 0u);
    // Switching off has no such condition, so an annotation whose screen is already gone can still
    // be ended.
    m_page->showAnnotation(false);
    EXPECT_EQ(calls("IMScreen::stopAnnotation"), 1u) << "off ends it even with no screen in focus";

    shareFirstScreen(window);
    t::clearCallLog();
    window->slots_open_Annotation(true);
    EXPECT_EQ(calls("IMScreen::startLocalAnnotation"), 1u);
    const int x = window->getScreenToolbarGeometry().x();
    // The tools' position is derived from the screen toolbar: 570 pixels left of its x, at a fixed
    // y of 5. A toolbar at x 800 would put them at 230.
    EXPECT_EQ(argsOf("IMScreen::setAnnotationToolbarPos"),
              "x=" + std::to_string(x - 570) + ", y=5");
    EXPECT_TRUE(CScreenPage::isAnnotating());
    // A successful stop of the share ends the annotation.
    window->stopShareScreen(false);
    pump();
    EXPECT_FALSE(CScreenPage::isAnnotating());
    // The log was cleared after the share began, so this one call comes from ending the share and
    // not from the switching off above.
    EXPECT_EQ(calls("IMScreen::stopAnnotation"), 1u);
}

// An annotation ended with the screen toolbar's button takes its marks and tools away; begun again
// it starts on an empty layer with the pen and nothing to undo.
TEST_F(ScreenShareTest, AnAnnotationEndedAndBegunAgainStartsEmptyWithThePen)
{
    RoomWindow* window = join();
    ASSERT_NE(window, nullptr);
    shareFirstScreen(window);
    ASSERT_TRUE(window->isLocalScreenShared());
    QToolButton* annotate = window->getScreenToolbar()->sc_annotation;
    ASSERT_TRUE(annotate->isEnabled());
    annotate->click();
    pump();
    QWidget* layer = shownWindow("annotationOverlay");
    QWidget* tools = shownWindow("annotationToolbar");
    ASSERT_NE(layer, nullptr) << "the annotation button opened no layer";
    ASSERT_NE(tools, nullptr) << "the annotation button opened no tools";
    // The empty layer is the reference for every later comparison, including those with the second
    // annotation's layer.
    const QImage blank = layer->grab().toImage();
    // The ended annotation's layer is deleted: only its size is kept for the new one.
    const QSize layerSize = layer->size();
    const QPoint from(layer->width() / 3, layer->height() / 2);
    const QPoint to(layer->width() * 2 / 3, layer->height() / 2);
    // The stroke is horizontal, so the rectangle between its ends is one pixel high. Growing it by
    // 8 on each side makes it 17 high and covers the pen's width.
    const QRect along = QRect(from, to).normalized().adjusted(-8, -8, 8, 8);
    drag(layer, from, to);
    ASSERT_GT(changedPixels(blank, layer->grab().toImage(), along), 50) << "the pen drew nothing";
    // The highlighter is chosen before ending, so that a new annotation which kept the old tool
    // would differ visibly from one that starts with the pen.
    tools->findChild<QToolButton*>(QStringLiteral("anno_highlighter"))->click();

    annotate->click();
    pump();
    EXPECT_FALSE(annotate->isChecked());
    EXPECT_FALSE(CScreenPage::isAnnotating());
    // The layer and the tools are separate windows, so each has to be looked for on its own.
    EXPECT_EQ(shownWindow("annotationOverlay"), nullptr) << "the ended annotation's layer stays";
    EXPECT_EQ(shownWindow("annotationToolbar"), nullptr) << "the ended annotation's tools stay";

    annotate->click();
    pump();
    EXPECT_TRUE(CScreenPage::isAnnotating());
    QWidget* again = shownWindow("annotationOverlay");
    QWidget* againTools = shownWindow("annotationToolbar");
    ASSERT_NE(again, nullptr);
    ASSERT_NE(againTools, nullptr);
    // The images can be compared pixel by pixel only if both layers have the same size, so the
    // test stops here if they differ.
    ASSERT_EQ(again->size(), layerSize);
    EXPECT_EQ(changedPixels(blank, again->grab().toImage(), again->rect()), 0) << "the new layer shows old marks";
    auto* pen = againTools->findChild<QToolButton*>(QStringLiteral("anno_pen"));
    ASSERT_NE(pen, nullptr);
    EXPECT_TRUE(pen->isChecked()) << "the new annotation does not start with the pen";
    EXPECT_FALSE(againTools->findChild<QToolButton*>(QStringLiteral("anno_highlighter"))->isChecked());
    // The undo history must be empty too. The click on a fresh layer may change nothing, which the
    // next check confirms.
    againTools->findChild<QToolButton*>(QStringLiteral("anno_undo"))->click();
    EXPECT_EQ(changedPixels(blank, again->grab().toImage(), again->rect()), 0) << "undo brought an old mark back";
    drag(again, from, to);
    const QImage drawn = again->grab().toImage();
    EXPECT_GT(changedPixels(blank, drawn, along), 50);
    // The probe is a band four pixels high that starts 6 below the stroke's middle and keeps 20
    // away from each end. The pen's line does not reach it, but a highlighter's would.
    EXPECT_EQ(changedPixels(blank, drawn, QRect(from.x() + 20, from.y() + 6, to.x() - from.x() - 40, 4)), 0)
        << "the stroke is as wide as the highlighter's";
    // The annotation is ended again, so no layer stays open when the room is taken down.
    annotate->click();
    pump();
}

// Esc in the annotation's text field drops only the text being typed: the annotation goes on
// with its marks (none is lost, none is added). Esc with no field open ends the annotation.
TEST_F(ScreenShareTest, EscInTheAnnotationsTextFieldDropsTheFieldAndOnlyEscWithoutOneEndsIt)
{
    RoomWindow* window = join();
    ASSERT_NE(window, nullptr);
    shareFirstScreen(window);
    QToolButton* annotate = window->getScreenToolbar()->sc_annotation;
    annotate->click();
    pump();
    QWidget* layer = shownWindow("annotationOverlay");
    QWidget* tools = shownWindow("annotationToolbar");
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(tools, nullptr);
    const QImage blank = layer->grab().toImage();
    const QPoint from(layer->width() / 3, layer->height() / 2);
    const QPoint to(layer->width() * 2 / 3, layer->height() / 2);
    drag(layer, from, to);
    // This picture with one stroke is what the layer must still look like after Esc, so it is
    // taken before the text tool opens its field.
    const QImage stroked = layer->grab().toImage();
    ASSERT_GT(changedPixels(blank, stroked, layer->rect()), 50) << "the pen drew nothing";

    tools->findChild<QToolButton*>(QStringLiteral("anno_text"))->click();
    // The text goes at a quarter of the height and the stroke lies at half, so the field does not
    // cover the mark.
    const QPoint at(layer->width() / 3, layer->height() / 4);
    QTest::mouseClick(layer, Qt::LeftButton, Qt::NoModifier, at);
    // A QPointer becomes null if Esc deletes the field, so the later check can ask about it
    // without touching freed memory.
    QPointer<QLineEdit> field;
    for (QLineEdit* f : layer->findChildren<QLineEdit*>())
        if (f->isVisible())
            field = f;
    ASSERT_FALSE(field.isNull()) << "the text tool opened no field";
    QTest::keyClicks(field, QStringLiteral("Dropped"));
    // As a key from the keyboard comes: to the window, which hands it to its focus widget.
    QApplication::setActiveWindow(layer);
    field->setFocus();
    // The key below is sent to the window, and Qt hands it to the focus widget. Without the focus
    // in the field the test would exercise the wrong path.
    ASSERT_EQ(QApplication::focusWidget(), field.data());
    QTest::keyClick(layer->windowHandle(), Qt::Key_Escape);
    pump();
    EXPECT_TRUE(CScreenPage::isAnnotating()) << "Esc in the field ended the annotation";
    EXPECT_TRUE(annotate->isChecked());
    ASSERT_EQ(shownWindow("annotationOverlay"), layer) << "the annotation's layer went";
    // Deleting the field and merely hiding it are both accepted; what counts is that the user no
    // longer sees it.
    EXPECT_TRUE(field.isNull() || !field->isVisible()) << "Esc left the field open";
    // The comparison is with the stroked picture, not the blank one, so it catches a lost stroke
    // as well as added text.
    EXPECT_EQ(changedPixels(stroked, layer->grab().toImage(), layer->rect()), 0)
        << "the marks changed: the stroke went or the dropped text was kept";

    // The same key goes to the same window. Only the missing text field makes it end the
    // annotation this time.
    QTest::keyClick(layer->windowHandle(), Qt::Key_Escape);
    pump();
    EXPECT_FALSE(CScreenPage::isAnnotating()) << "Esc with no field open goes on annotating";
    // The toolbar button must follow, although it was the key and not the button that ended the
    // annotation.
    EXPECT_FALSE(annotate->isChecked());
    EXPECT_EQ(shownWindow("annotationOverlay"), nullptr);
}

TEST_F(ScreenShareTest, ThePickerAndTheSelectorReachTheRoomWindowByName)
{
    RoomWindow* window = join();
    ASSERT_NE(window, nullptr);
    CSharedPage* picker = openPickerFromTheSelector(window);
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    // Opening the picker must ask the engine for its sources exactly once.
    EXPECT_EQ(calls("IMScreen::getScreenWindows"), 1u);
    EXPECT_FALSE(picker->buttons().isEmpty());

    // Zone selection hides and shows the room's frame through setWndVisible.
    QMetaObject::invokeMethod(picker, "slot_select_zone", Qt::DirectConnection);
    EXPECT_FALSE(frameVisible());
    // The slot is invoked by name with a direct connection, so it has finished when the call
    // returns and the frame can be checked without pumping.
    QMetaObject::invokeMethod(picker, "slot_selectZoneOk", Qt::DirectConnection, Q_ARG(bool, true));
    EXPECT_TRUE(frameVisible());

    // The share button starts the checked thumbnail through startScreen.
    t::clearCallLog();
    // Nothing is selected first, so the picker must already have a checked thumbnail when it
    // opens.
    picker->form()->pushButton_shared->click();
    pump();
    EXPECT_EQ(calls("IMScreen::publishLocalScreen"), 1u);
    EXPECT_TRUE(window->isLocalScreenShared());
    EXPECT_FALSE(picker->isVisible());
    // The screen share has to end before the board is asked for, since the room refuses one while
    // the other runs.
    window->stopShareScreen(false);
    pump();

    // The selector's whiteboard choice creates and shares the local user's board.
    t::clearCallLog();
    picker->shareSelector()->showBoardPage(true);
    pump();
    EXPECT_EQ(calls("IMWhiteboard::createBoard"), 1u);
    // The created board must also be shared, so the selector's choice needs no further step by the
    // user.
    EXPECT_TRUE(window->getWhiteBoard()->isBoardShared());
}

// The picker is a window of this program while it collects the things to share: it does not
// offer itself, while the program's other windows stay offered.
TEST_F(ScreenShareTest, ThePickerDoesNotOfferItsOwnWindow)
{
    RoomWindow* window = join();
    ASSERT_NE(window, nullptr);
    CSharedPage* picker = openPickerFromTheSelector(window);
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    // The ids are written in decimal, the same form as the handles of the offered windows, so the
    // strings can be compared directly.
    const std::string own = std::to_string(quintptr(picker->window()->winId()));
    const std::string frame = std::to_string(quintptr(m_frame->window()->winId()));
    bool frameOffered = false;
    for (const ScreenWindow& item : picker->buttons()) {
        // The type is compared along with the handle, so only entries for windows are considered
        // and a whole screen is never taken for the picker.
        EXPECT_FALSE(item.type == 2 && item.handle == own) << "the picker offers itself: " << item.name;
        // The flag keeps a match once found while the loop goes on to check the remaining entries
        // against the picker.
        frameOffered = frameOffered || (item.type == 2 && item.handle == frame);
    }
    // This guards against a filter that is too wide: leaving out every window of the program would
    // also pass the check in the loop.
    EXPECT_TRUE(frameOffered) << "the room's window is no longer offered";
}

TEST_F(ScreenShareTest, ScreenAndWhiteboardSharingExcludeEachOther)
{
    RoomWindow* window = join();
    window->createWhiteBoard(false);
    pump();
    // The board must really be shared first, otherwise the refusal below could have another cause.
    ASSERT_TRUE(window->getWhiteBoard()->isBoardShared());
    t::clearCallLog();
    shareFirstScreen(window);
    EXPECT_EQ(calls("IMScreen::publishLocalScreen"), 0u);
    EXPECT_EQ(lastTip(window), getStringVar("ovk3.meeting.tip.share_screen_limit"));
    // The picker is refused as well, so the user does not choose a source that could not be
    // started.
    window->shareScreenMode(false);
    EXPECT_FALSE(window->getSharedPage()->isVisible());

    // Removing the board lifts the block, and the next start must go through for the reverse case
    // to be tested.
    window->getWhiteBoard()->RemoveWhiteBoard();
    pump();
    shareFirstScreen(window);
    ASSERT_TRUE(window->isLocalScreenShared());
    t::clearCallLog();
    window->createWhiteBoard(false);
    EXPECT_EQ(calls("IMWhiteboard::createBoard"), 0u);
    // The same tip serves both directions, whichever of the two was shared first.
    EXPECT_EQ(lastTip(window), getStringVar("ovk3.meeting.tip.share_screen_limit"));
}

TEST_F(ScreenShareTest, AParticipantWithoutDesktopSharingGetsATipAndNoPicker)
{
    setShareParams(false, true);
    // joinRoom is called directly because join() would switch desktop sharing on again. The first
    // argument is false, so the local user is not the host here.
    RoomWindow* window = joinRoom(false, {"host"});
    ASSERT_NE(window, nullptr);
    window->shareScreenMode(true);
    EXPECT_EQ(lastTip(window), getStringVar("ovk3.meeting.tip.only_host_desktop_share"));
    EXPECT_FALSE(window->getSharedPage()->isVisible());
    // The refusal comes before any sources are collected, so the engine is not asked for them.
    EXPECT_EQ(calls("IMScreen::getScreenWindows"), 0u);
}

TEST_F(ScreenShareTest, TheWhiteboardKeepsTheScreensHeightAndTakesFourToThreeOrThreeToFour)
{
    struct Case {
        QSize screen;
        QSize board;
    };
    // Results of 800 by 600 and 640 by 480 are four to three, and 450 by 600 is three to four. In
    // these cases the height stops at 600 even where the screen is 768, 800 or 1024 high.
    const Case cases[] = {
        {{1366, 768}, {800, 600}},
        {{768, 1024}, {800, 600}},
        {{480, 800}, {450, 600}},
        {{640, 480}, {640, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1x%2").arg(c.screen.width()).arg(c.screen.height()).toStdString());
        // The function is static and works on the size alone, so no room is joined for it.
        EXPECT_EQ(RoomWindow::whiteBoardSize(c.screen), c.board);
    }
}

TEST_F(ScreenShareTest, TheEngineSendsPicturesOfTheSharedRegionToSinksAndToTheOthers)
{
    RoomWindow* window = join({"p1"});
    ASSERT_NE(window, nullptr);
    RedWindow red;
    // The window covers x 100 to 499 and y 100 to 399, which is why the screen must be larger than
    // 500 by 400 below.
    red.setGeometry(100, 100, 400, 300);
    red.show();
    pump();

    ScreenWindow source = firstScreen(m_page->getModule());
    const int w = source.ext.screenWidth, h = source.ext.screenHeight;
    ASSERT_GT(w, 500);
    ASSERT_GT(h, 400);
    // A region well inside the red window.
    source.ext.x = 200.f * 100.f / w;
    // The region is given in percent of the screen, so pixel values are multiplied by 100 and
    // divided by its size. On a screen 1000 high, 150 pixels become 15.
    source.ext.y = 150.f * 100.f / h;
    source.ext.width = 100.f * 100.f / w;
    // Together the values describe 100 by 100 pixels from x 200 and y 150, at least 50 pixels
    // inside the red window on every side.
    source.ext.height = 100.f * 100.f / h;
    QVector<ScreenWindow> none;
    window->startScreen(source, none);
    pump();
    ASSERT_TRUE(window->isLocalScreenShared());

    CentreSink sink;
    IMScreen* module = m_page->getModule();
    ASSERT_EQ(module->attachRender("screen:u-me", &sink), 0);
    pump(200);
    // At least two frames are wanted, since a single one could be a still picture sent at the
    // start.
    EXPECT_GE(sink.frames, 2);
    EXPECT_EQ(sink.width, 100);
    // The percentages must come back to exactly 100 pixels, so rounding on the way may not change
    // the picture's size.
    EXPECT_EQ(sink.height, 100);
    // Red in BT.601 limited range: Y about 81, U about 90, V about 240.
    EXPECT_NEAR(sink.yuv[0], 81, 8);
    // The tolerance of 8 allows for rounding in the conversion and still tells red from other
    // plain colours.
    EXPECT_NEAR(sink.yuv[1], 90, 8);
    EXPECT_NEAR(sink.yuv[2], 240, 8);

    std::vector<vexo::ovk::uint32> argb;
    int pw = 0, ph = 0;
    ASSERT_TRUE(t::lastSentScreenPicture(m_roomId, argb, pw, ph));
    // The middle pixel is row ph / 2 times the width plus half the width. This checks the picture
    // for the other participants, while the sink above checked the local one.
    EXPECT_TRUE(isRed(argb[size_t(ph / 2) * pw + pw / 2]));
    EXPECT_GE(t::sentScreenFrames(m_roomId), 2u);
    // The sink is a local object and the module was given its address, so it is detached before it
    // goes out of scope.
    module->detachRender(&sink);

    window->stopShareScreen(false);
    pump(100);
    EXPECT_EQ(t::sentScreenFrames(m_roomId), 0u) << "nothing is sent once the share ends";
}

TEST_F(ScreenShareTest, TheEngineSendsPicturesOfASharedWindowOfThisProgram)
{
    RoomWindow* window = join();
    RedWindow red;
    red.setWindowTitle("red");
    red.resize(240, 160);
    red.show();
    pump();
    QVector<ScreenWindow> none;
    window->startScreen(windowSource(red, "red"), none);
    pump();
    ASSERT_TRUE(window->isLocalScreenShared());
    // The handle is kept as a number and must be that of the red window, not of the room's frame.
    EXPECT_EQ(CScreenPage::sharedWindowHandle(), quintptr(red.winId()));
    pump(200);
    std::vector<vexo::ovk::uint32> argb;
    int pw = 0, ph = 0;
    ASSERT_TRUE(t::lastSentScreenPicture(m_roomId, argb, pw, ph));
    // The picture has the size given to the widget above, so it shows the window alone and not the
    // screen around it.
    EXPECT_EQ(pw, 240);
    EXPECT_EQ(ph, 160);
    EXPECT_TRUE(isRed(argb[size_t(ph / 2) * pw + pw / 2]));
    window->stopShareScreen(false);
    pump();
    // Zero means that no window is shared. A handle left behind would point at a window that may
    // be gone.
    EXPECT_EQ(CScreenPage::sharedWindowHandle(), 0u);
}

TEST_F(ScreenShareTest, TheLocalRowShowsACameraOnlyWhileThisComputerHasOne)
{
    RoomWindow* window = join();
    ASSERT_NE(window, nullptr);
    CUserPageUi* list = window->getUsersPage()->getUserPageUi();
    CUserItem* self = nullptr;
    // A row may be null, so it is checked before it is asked whether it belongs to the local user.
    for (int i = 0; i < list->rowCount(); ++i)
        if (CUserItem* row = list->rowAt(i); row && row->isSelf())
            self = row;
    ASSERT_NE(self, nullptr);
    // Having no camera comes first and having one second, so the icon must be able to return and
    // not only to disappear.
    for (bool hasCamera : {false, true}) {
        SCOPED_TRACE(hasCamera);
        window->updateLocalVideoStatus(hasCamera);
        EXPECT_EQ(window->hasLocalCamera(), hasCamera);
        // isHidden gives the icon's own state, which holds even if the user list itself is not on
        // the screen.
        EXPECT_EQ(self->label_video->isHidden(), !hasCamera);
    }
}

// The open share selector follows the share button when the room is resized: its bottom-left
// corner stays where the button is, with the same offset the button's click gave it.
TEST_F(ScreenShareTest, TheOpenSelectorFollowsTheShareButtonWhenTheRoomIsResized)
{
    RoomWindow* window = join();
    ASSERT_NE(window, nullptr);
    // The room gets a known size and is shown before the selector opens, so the first offset is
    // measured on a settled layout.
    m_frame->resize(1100, 700);
    m_frame->show();
    pump();
    // The toolbar carries the share button, so it is shown before the button's position is asked
    // for.
    window->showToolbar(true);
    window->showShareSelectPage(true);
    QWidget* selector = window->getSharedPage()->shareSelector();
    ASSERT_TRUE(selector->isVisible());
    int x = 0, y = 0;
    ASSERT_TRUE(window->getShareButtonPos(&x, &y));
    // The offset is taken between the selector's corner and the button: a corner at (510, 690) and
    // a button at (500, 700) give (10, -10).
    const QPoint offset = selector->geometry().bottomLeft() - QPoint(x, y);

    m_frame->resize(1400, 860);
    pump();
    ASSERT_TRUE(window->getShareButtonPos(&x, &y));
    // The selector must still be open, since a hidden one could keep the right geometry without
    // being of use.
    ASSERT_TRUE(selector->isVisible());
    // Offsets are compared, not positions: the button itself moves with the resize, and the
    // selector has to move by the same amount.
    EXPECT_EQ(selector->geometry().bottomLeft() - QPoint(x, y), offset);
}
