// The host's mute-all over a participant he had muted himself, walked on the real program: the
// tile's menu mutes one participant (静音此参会者), 全员静音 silences the room, 解除全员静音 lifts
// it. The lift gives the others their microphones back and leaves the one the host had muted
// muted. Judged by what the participants list shows.
#include "CTipsMsg.h"
#include "CUserItem.h"
#include "CUserPageUi.h"
#include "CUsersPage.h"
#include "CVideoView.h"
#include "RoadFixture.h"
#include "RoomWindow.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

const QString kMuted = QStringLiteral("demo-1");
const QStringList kOthers = {"demo-2", "demo-3"};

// A participant's tile that the screen shows.
CVideoView* shownTileOf(const QString& uid)
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* v = qobject_cast<CVideoView*>(w); v && v->isVisible() && v->getUid() == uid && v->width() > 40)
            return v;
    return nullptr;
}

TEST(MuteRuleRoad, LiftingMuteAllLeavesTheParticipantTheHostMutedMuted)
{
    road::runRoad([](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(4)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        CUserPageUi* rows = room->getUsersPage()->getUserPageUi();
        auto open = [&](const QString& uid) { return rows->getUserItem(uid) && rows->getUserItem(uid)->isAudioOpen(); };
        for (const QString& uid : kOthers + QStringList{kMuted})
            ASSERT_TRUE(r.waitFor([&] { return open(uid); })) << uid.toStdString() << " speaks before";

        // 静音此参会者 in the menu of demo-1's tile on the wall (the participants list, a window
        // of its own, would lie over it), once the room's notices over the wall are gone.
        CVideoView* tile = nullptr;
        ASSERT_TRUE(r.waitFor([&] { return (tile = shownTileOf(kMuted)) != nullptr; }))
            << r.describeTopLevels().toStdString();
        ASSERT_TRUE(r.waitFor([room] { return !room->getTipsMsg()->isVisible(); }));
        ASSERT_TRUE(r.choose(tile, QStringLiteral("静音此参会者"), Qt::RightButton));

        r.click(r.widget(QStringLiteral("userslist")));
        QWidget* muteAll = r.waitForWidget(QStringLiteral("pushButton_muteall"));
        ASSERT_NE(muteAll, nullptr) << r.describeTopLevels().toStdString();
        ASSERT_TRUE(r.waitFor([&] { return !open(kMuted); })) << "the muted participant's row shows him open";
        for (const QString& uid : kOthers)
            EXPECT_TRUE(open(uid)) << uid.toStdString() << " was muted with him";
        r.saveScreen(QStringLiteral("one-muted"));

        r.click(muteAll);
        for (const QString& uid : kOthers)
            EXPECT_TRUE(r.waitFor([&] { return !open(uid); })) << uid.toStdString() << "'s row still shows him open";
        EXPECT_FALSE(open(kMuted));
        r.saveScreen(QStringLiteral("muted-all"));

        QWidget* release = r.waitForWidget(QStringLiteral("pushButton_unmuteall"));
        ASSERT_NE(release, nullptr) << r.describeTopLevels().toStdString();
        r.click(release);
        // The room hears of the microphones in the order of its participants, demo-1 first: once
        // the others' rows show them open again, whatever the lift did to demo-1 shows too.
        for (const QString& uid : kOthers)
            EXPECT_TRUE(r.waitFor([&] { return open(uid); })) << uid.toStdString() << " did not get his microphone back";
        r.saveScreen(QStringLiteral("lifted"));
        EXPECT_FALSE(open(kMuted)) << "the lift opened the microphone the host had muted";
        EXPECT_FALSE(room->isMuteAudioAll());
    });
}

}  // namespace
