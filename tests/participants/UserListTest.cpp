// The participant list's order (the local user first, the host second, raised hands and open
// cameras ahead of the others), host changes, the wall's tiles following their rows, the search,
// the host buttons and the more menu.
#include "ParticipantsTestSupport.h"

#include <QAction>

using namespace participants_test;

namespace {

class UserListTest : public MeetingTest
{
protected:
    // Guest "u-me" with the host "u-host" and three participants without media.
    void joinAsGuestWithThree()
    {
        join(false);
        addParticipant("u-a", "Ann");
        addParticipant("u-b", "Bob");
        addParticipant("u-c", "Cid");
        ASSERT_EQ(rowOrder(list), "u-me,u-host,u-a,u-b,u-c");
    }
};

}  // namespace

TEST_F(UserListTest, LocalUserFirstAndRemoteHostSecond)
{
    joinAsGuestWithThree();
    EXPECT_TRUE(list->rowAt(1)->isHost());
    EXPECT_FALSE(list->rowAt(0)->isHost());
    // Whatever moves, those two stay.
    list->raiseHand("u-c");
    list->updataCamera("u-b", true);
    list->moveItem(0, 3);
    list->moveItem(1, 4);
    const std::string order = rowOrder(list);
    EXPECT_EQ(order.substr(0, std::string("u-me,u-host").size()), "u-me,u-host") << order;
}

TEST_F(UserListTest, LocalHostStaysFirst)
{
    join(true);
    addParticipant("u-a", "Ann");
    addParticipant("u-b", "Bob");
    list->raiseHand("u-b");
    list->moveItem(0, 2);
    EXPECT_EQ(rowOrder(list), "u-me,u-b,u-a");
}

// A raises a hand with the camera open; B (camera off) raises a hand and goes after A; C lowers
// a hand with the camera off and goes below every row with a hand or a camera.
TEST_F(UserListTest, HandsAndCamerasGoAheadOfTheOthers)
{
    joinAsGuestWithThree();
    list->updataCamera("u-a", true);
    list->raiseHand("u-a");
    EXPECT_EQ(rowOrder(list), "u-me,u-host,u-a,u-b,u-c");
    list->raiseHand("u-c");
    EXPECT_EQ(rowOrder(list), "u-me,u-host,u-a,u-c,u-b");
    list->raiseHand("u-b");
    EXPECT_EQ(rowOrder(list), "u-me,u-host,u-a,u-b,u-c");
    EXPECT_TRUE(list->getUserItem("u-b")->isHandUp());
    list->lowerHand("u-c");
    EXPECT_EQ(rowOrder(list), "u-me,u-host,u-a,u-b,u-c");
    list->lowerHand("u-b");
    // B has neither hand nor camera now: right below the rows that have one (A).
    EXPECT_EQ(rowOrder(list), "u-me,u-host,u-a,u-b,u-c");
    EXPECT_FALSE(list->getUserItem("u-b")->isHandUp());
}

TEST_F(UserListTest, MovedRowKeepsItsMarksAndStates)
{
    joinAsGuestWithThree();
    list->updateMicphone("u-c", true);
    list->raiseHand("u-c");
    CUserItem* row = list->getUserItem("u-c");
    ASSERT_EQ(list->rowAt(2), row);
    EXPECT_TRUE(row->isHandUp());
    EXPECT_TRUE(row->isAudioOpen());
    EXPECT_FALSE(row->isVideoOpen());
    EXPECT_FALSE(row->getFlagStyle().isEmpty());
}

TEST_F(UserListTest, HandOfSomeoneWithoutARowMovesNobody)
{
    joinAsGuestWithThree();
    list->raiseHand("u-nobody");
    list->lowerHand("u-nobody");
    list->updataCamera("u-nobody", true);
    EXPECT_EQ(rowOrder(list), "u-me,u-host,u-a,u-b,u-c");
}

TEST_F(UserListTest, RefreshPutsRaisedHandsInPlaceAgain)
{
    joinAsGuestWithThree();
    list->getUserItem("u-c")->setHandUp(true);   // marked without re-placing
    list->refreshHandOrder();
    EXPECT_EQ(rowOrder(list), "u-me,u-host,u-c,u-a,u-b");
}

TEST_F(UserListTest, NewHostWhoRaisedAHandLosesItAndPublishesALoweredHand)
{
    joinAsGuestWithThree();
    list->form()->pushButton_handup->click();
    pump();
    ASSERT_TRUE(list->getUserItem("u-me")->isHandUp());
    t::clearCallLog();
    room->setHost("u-me");
    pump();
    EXPECT_FALSE(list->getUserItem("u-me")->isHandUp());
    auto data = t::callsNamed("IMUserManager::updateSelfUserData");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_NE(data[0].args.find("\"{}\""), std::string::npos) << data[0].args;
    EXPECT_TRUE(list->getUserItem("u-me")->isHost());
    EXPECT_FALSE(list->getUserItem("u-host")->isHost());
    EXPECT_EQ(rowOrder(list).substr(0, 4), "u-me");
    // The host's buttons replace the hand buttons.
    EXPECT_TRUE(list->form()->pushButton_muteall->isVisibleTo(list));
    EXPECT_TRUE(list->form()->pushButton_forbidden_cams->isVisibleTo(list));
    EXPECT_FALSE(list->form()->pushButton_handup->isVisibleTo(list));
    EXPECT_FALSE(list->form()->pushButton_putdown->isVisibleTo(list));
}

TEST_F(UserListTest, HostHandedToAnotherParticipantTakesTheSecondRow)
{
    joinAsGuestWithThree();
    room->setHost("u-c");
    pump();
    EXPECT_EQ(rowOrder(list).substr(0, 9), "u-me,u-c,") << rowOrder(list);
    EXPECT_TRUE(list->getUserItem("u-c")->isHost());
    EXPECT_FALSE(list->getUserItem("u-host")->isHost());
    EXPECT_EQ(list->getUserItem("u-c")->getNameText(), "Cid (" + getStringVar("ovk3.meeting.host") + ")");
    EXPECT_EQ(list->getUserItem("u-host")->getNameText(), "Hannah");
}

// Rows and tiles keep different orders: a camera that opens moves its owner's tile, not the tile
// that happens to stand at the row's index.
TEST_F(UserListTest, CameraMovesTheTileOfTheRightParticipant)
{
    join(true);
    addParticipant("u-a", "Ann");
    addParticipant("u-b", "Bob");
    addParticipant("u-c", "Cid");
    ASSERT_EQ(rowOrder(list), "u-me,u-a,u-b,u-c");
    // Tiles in another order than the rows.
    video->moveVideo(3, 1);
    const std::string tilesBefore = tileOrder(video);
    ASSERT_NE(tilesBefore, "u-me,u-a,u-b,u-c") << tilesBefore;
    page->updateCamera("u-c", true);
    EXPECT_EQ(rowOrder(list), "u-me,u-c,u-a,u-b");
    // C's tile now stands right before A's tile, the tile of the row it passed.
    const std::string tiles = tileOrder(video);
    EXPECT_NE(tiles.find("u-c,u-a"), std::string::npos) << tilesBefore << " -> " << tiles;
    // Every tile is still there once.
    for (const char* uid : {"u-me", "u-a", "u-b", "u-c"})
        EXPECT_NE(tiles.find(uid), std::string::npos) << uid;
    EXPECT_EQ(video->getVideoCount(), 4);

    // B's camera: B passes A and goes below C, whose camera is open; B's tile goes before A's.
    page->updateCamera("u-b", true);
    EXPECT_EQ(rowOrder(list), "u-me,u-c,u-b,u-a");
    const std::string after = tileOrder(video);
    EXPECT_NE(after.find("u-b,u-a"), std::string::npos) << tiles << " -> " << after;
    EXPECT_EQ(video->getVideoCount(), 4);
}

// The list's own index moves never reach the wall: only a camera change moves a tile.
TEST_F(UserListTest, HandsMoveRowsButNoTiles)
{
    join(true);
    addParticipant("u-a", "Ann");
    addParticipant("u-b", "Bob");
    const std::string tiles = tileOrder(video);
    list->raiseHand("u-b");
    ASSERT_EQ(rowOrder(list), "u-me,u-b,u-a");
    EXPECT_EQ(tileOrder(video), tiles);
}

TEST_F(UserListTest, SearchIsCaseSensitiveFindsTagsAndClears)
{
    join(false);
    addParticipant("u-a", "anna");
    addParticipant("u-b", "Bob");
    auto visible = [&]() {
        std::vector<std::string> ids;
        for (int i = 0; i < list->rowCount(); ++i)
            if (!list->form()->listWidget->item(i)->isHidden())
                ids.push_back(list->rowAt(i)->getUserId().toStdString());
        return commaJoined(ids);
    };
    list->form()->pushButton_search_user->click();
    EXPECT_TRUE(list->form()->widget_search->isVisibleTo(list));
    struct Case {
        QString text;
        const char* shown;
    } cases[] = {
        {"A", ""},
        {"a", "u-host,u-a"},
        {"Bo", "u-b"},
        {getStringVar("ovk3.meeting.host"), "u-host"},
        {getStringVar("ovk3.meeting.me"), "u-me"},
        {"", "u-me,u-host,u-a,u-b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        list->form()->lineEdit_searchKey->setText(c.text);
        EXPECT_EQ(visible(), c.shown);
    }
    // A row added while searching is filtered too.
    list->form()->lineEdit_searchKey->setText("Bo");
    addParticipant("u-c", "Cid");
    EXPECT_EQ(visible(), "u-b");
    list->form()->pushButton_quitSearch->click();
    EXPECT_TRUE(list->form()->lineEdit_searchKey->text().isEmpty());
    EXPECT_FALSE(list->form()->widget_search->isVisibleTo(list));
    EXPECT_EQ(visible(), "u-me,u-host,u-a,u-b,u-c");
}

TEST_F(UserListTest, HoverShowsButtonsByRole)
{
    join(false);
    addParticipant("u-a", "Ann");
    list->show();
    CUserItem* mine = list->getUserItem("u-me");
    CUserItem* other = list->getUserItem("u-a");
    hoverRow(other);
    EXPECT_FALSE(other->renameButton()->isVisible());
    hoverRow(mine);
    EXPECT_TRUE(mine->renameButton()->isVisible());
    EXPECT_FALSE(mine->putdownButton()->isVisible());
    mine->showButtons(false, false);
    room->setHost("u-me");
    hoverRow(other);
    EXPECT_TRUE(other->renameButton()->isVisible());
}

TEST_F(UserListTest, MoreMenuOffersLoweringAllHandsOnlyToTheHost)
{
    join(false);
    list->prepareMoreMenu();
    EXPECT_FALSE(list->putdownAllAction()->isVisible());
    EXPECT_TRUE(list->combineAction()->isVisible());
    EXPECT_EQ(list->combineAction()->text(), getStringVar("ovk3.meeting.merge_window"));
    room->setHost("u-me");
    list->setCombined(true);
    list->prepareMoreMenu();
    EXPECT_TRUE(list->putdownAllAction()->isVisible());
    EXPECT_TRUE(list->combineAction()->isChecked());
    EXPECT_EQ(list->combineAction()->text(), getStringVar("ovk3.meeting.split_window"));
    page->setMoreActionVisible(false);
    EXPECT_FALSE(list->combineAction()->isVisible());
}

TEST_F(UserListTest, MergeEntryIsHiddenInFullScreen)
{
    join(true);
    m_frame->showFullScreen();
    pump();
    ASSERT_TRUE(room->IsfullScreenWnd());
    list->prepareMoreMenu();
    EXPECT_FALSE(list->combineAction()->isVisible());
}

TEST_F(UserListTest, MergingGoesThroughTheRoomWindowToTheFrame)
{
    join(true);
    m_frame->show();
    pump();
    list->combineAction()->trigger();
    pump();
    EXPECT_TRUE(list->isCombined());
    EXPECT_TRUE(room->isUserPageCombined());
    EXPECT_EQ(list->parentWidget(), m_frame->innerSplitter());
}

TEST_F(UserListTest, HostButtonsFollowTheRoomState)
{
    join(true);
    room->setHost("u-me");
    Ui::userpage* f = list->form();
    EXPECT_TRUE(f->pushButton_muteall->isVisibleTo(list));
    EXPECT_FALSE(f->pushButton_unmuteall->isVisibleTo(list));
    f->pushButton_muteall->click();
    pump();
    EXPECT_TRUE(room->isMuteAll());
    EXPECT_FALSE(f->pushButton_muteall->isVisibleTo(list));
    EXPECT_TRUE(f->pushButton_unmuteall->isVisibleTo(list));
    f->pushButton_unmuteall->click();
    pump();
    EXPECT_FALSE(room->isMuteAll());
    EXPECT_TRUE(f->pushButton_muteall->isVisibleTo(list));

    f->pushButton_forbidden_cams->click();
    pump();
    EXPECT_TRUE(room->isCamerasForbidden());
    EXPECT_TRUE(f->pushButton_unforbidden_cams->isVisibleTo(list));
    EXPECT_FALSE(f->pushButton_forbidden_cams->isVisibleTo(list));
    auto writes = t::callsNamed("IRoom::updateAppData");
    int forbids = 0;
    for (const auto& w : writes)
        forbids += w.args.find("meeting_forbiddenCameraAll") != std::string::npos;
    EXPECT_EQ(forbids, 1);

    // A guest sees none of them.
    page->updateForbiddenState(true);
    list->updateAllMicphone(true, false);
    list->updateForbiddenState(true, false);
    for (QWidget* b : {static_cast<QWidget*>(f->pushButton_muteall), static_cast<QWidget*>(f->pushButton_unmuteall),
                       static_cast<QWidget*>(f->pushButton_forbidden_cams),
                       static_cast<QWidget*>(f->pushButton_unforbidden_cams)})
        EXPECT_FALSE(b->isVisibleTo(list)) << b->objectName().toStdString();
}

// The button's text must not take the form's key away: Ctrl+S raises the hand.
TEST_F(UserListTest, HandUpButtonKeepsItsCtrlSKey)
{
    join(false);
    EXPECT_EQ(list->form()->pushButton_handup->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_FALSE(list->form()->pushButton_handup->text().isEmpty());
}

TEST_F(UserListTest, FlagColoursTakeTurns)
{
    join(true);
    const QString first = list->getUserItemFlagBkgroud();
    const QString second = list->getUserItemFlagBkgroud();
    const QString third = list->getUserItemFlagBkgroud();
    const QString fourth = list->getUserItemFlagBkgroud();
    EXPECT_EQ(list->getUserItemFlagBkgroud(), first);
    EXPECT_EQ(QSet<QString>({first, second, third, fourth}).size(), 4);
    EXPECT_TRUE(first.startsWith("QLabel{background-color:rgb(")) << first.toStdString();
}
