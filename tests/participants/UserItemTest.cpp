// One row of the participant list on its own: the name with its tags, the flag, the pictures
// and the hover buttons.
#include "AppUtils.h"
#include "CUserItem.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using vexo::ovk::User;

namespace {

// Exercises a single CUserItem, built from a user record without a parent or a list around it. The
// tests set its state through setters, send it enter and leave events directly, and read the
// result back from its labels, buttons and signals. Name changes are followed by updateName before
// the text is read, and rows are shown before the visibility of their children is checked.
// Expected pictures are loaded from the application directory and compared by pixels.
User user(const std::string& id, const std::string& name)
{
    User u;
    u.userId = id;
    u.userName = name;
    return u;
}

QImage picture(const QString& relative)
{
    // The path is appended as it stands, so the application directory has to end with a slash.
    // Loading through QPixmap gives the file the same conversion as the label's picture.
    return QPixmap(getAppDir() + relative).toImage();
}

QImage shown(const QLabel* label)
{
    // QPixmap has no comparison by content, so the picture is turned into a QImage, which
    // EXPECT_EQ can compare.
    return label->pixmap(Qt::ReturnByValue).toImage();
}

}  // namespace

TEST(UserItem, NameCarriesTheTagsOfSelfAndHost)
{
    const QString me = getStringVar("ovk3.meeting.me");
    const QString host = getStringVar("ovk3.meeting.host");
    // The tags come from the string table. An empty one would reduce the expected names to bare
    // brackets, so the test stops here.
    ASSERT_FALSE(me.isEmpty());
    ASSERT_FALSE(host.isEmpty());
    // The host tag alone is set off by a blank, the self tag is not. With both, they share one
    // pair of brackets, self first.
    struct Case {
        bool self;
        bool host;
        QString want;
    } cases[] = {
        {false, false, "Ann"},
        {true, false, "Ann(" + me + ")"},
        {false, true, "Ann (" + host + ")"},
        {true, true, "Ann(" + me + "," + host + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.toStdString());
        CUserItem row(user("u1", "Ann"), nullptr);
        row.setSelf(c.self);
        row.setHost(c.host);
        row.updateName();
        EXPECT_EQ(row.getNameText(), c.want);
        // The flag is taken from the bare name, so the tags do not alter it.
        EXPECT_EQ(row.label_Flag->text(), "A");
    }
}

TEST(UserItem, NamesAreShownAsPlainTextNeverMarkup)
{
    CUserItem row(user("u1", "<b>Bold</b><img src=x>"), nullptr);
    row.updateName();
    // A QLabel left on automatic format would render this name as rich text, so the format itself
    // is checked besides the stored string.
    EXPECT_EQ(row.label_name->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.label_Flag->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.getNameText(), "<b>Bold</b><img src=x>");
    EXPECT_EQ(row.label_Flag->text(), "<");
}

TEST(UserItem, EmptyNameLeavesTheFlagEmpty)
{
    CUserItem row(user("u1", ""), nullptr);
    // There is no first character to take for the flag here.
    row.updateName();
    EXPECT_TRUE(row.label_Flag->text().isEmpty());
}

TEST(UserItem, RenamedRecordShowsTheNewName)
{
    CUserItem row(user("u1", "Old"), nullptr);
    row.updateName();
    row.setUser(user("u1", "New"));
    // setUser replaces the record but not the displayed text; a caller has to follow it with
    // updateName.
    EXPECT_EQ(row.getNameText(), "Old");
    row.updateName();
    EXPECT_EQ(row.getNameText(), "New");
    EXPECT_EQ(row.getUserId(), "u1");
    EXPECT_EQ(row.getUser().userName, "New");
}

TEST(UserItem, MicrophoneAndCameraPicturesFollowTheirFlags)
{
    CUserItem row(user("u1", "Ann"), nullptr);
    EXPECT_FALSE(row.isAudioOpen());
    EXPECT_FALSE(row.isVideoOpen());
    // No setter has run yet, so the row must load the closed pictures while it is being built.
    EXPECT_EQ(shown(row.label_audio), picture("custom/images/bt_audio_close.png"));
    EXPECT_EQ(shown(row.label_video), picture("custom/images/bt_video_close.png"));
    row.setAudio(true);
    row.setVideo(true);
    EXPECT_TRUE(row.isAudioOpen());
    EXPECT_TRUE(row.isVideoOpen());
    EXPECT_EQ(shown(row.label_audio), picture("custom/images/bt_audio_open.png"));
    EXPECT_EQ(shown(row.label_video), picture("custom/images/bt_video_open.png"));
}

TEST(UserItem, MissingPictureKeepsTheLabelButTheFlagChanges)
{
    const QString dir = getAppDir();
    // Has to happen before the row is built, because its first pictures are loaded then. The
    // setting outlives this test, so the old directory is put back at the end.
    setAppDir(dir + "nowhere/");
    {
        CUserItem row(user("u1", "Ann"), nullptr);
        // The design-time texts stay while no picture loads.
        EXPECT_EQ(row.label_audio->text(), "s");
        EXPECT_EQ(row.label_video->text(), "3");
        row.setAudio(true);
        row.setVideo(true);
        EXPECT_TRUE(row.isAudioOpen());
        EXPECT_TRUE(row.isVideoOpen());
        EXPECT_EQ(row.label_audio->text(), "s");
    }
    setAppDir(dir);
}

TEST(UserItem, HandMarkShowsAndHides)
{
    CUserItem row(user("u1", "Ann"), nullptr);
    row.show();
    EXPECT_FALSE(row.isHandUp());
    row.setHandUp(true);
    EXPECT_TRUE(row.isHandUp());
    EXPECT_EQ(shown(row.label_handup), picture("custom/images/handup.png"));
    row.setHandUp(false);
    EXPECT_FALSE(row.isHandUp());
}

TEST(UserItem, HoverButtonsByRoleAndRaisedHand)
{
    // The button that lowers a hand needs three things at once: the viewer is host, the row
    // belongs to someone else, and its hand is up.
    struct Case {
        const char* name;
        bool self;
        bool hand;
        bool hostView;
        bool putdown;
    } cases[] = {
        {"host over another without hand", false, false, true, false},
        {"host over another with hand", false, true, true, true},
        {"host over own row with hand", true, true, true, false},
        {"own row of a guest", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUserItem row(user("u1", "Ann"), nullptr);
        // The buttons are placed from the right edge, so the width must be set before showButtons
        // runs.
        row.resize(400, 40);
        row.setSelf(c.self);
        row.setHandUp(c.hand);
        // A child of a hidden widget never counts as visible, so without this the checks for shown
        // buttons would fail.
        row.show();
        row.showButtons(true, c.hostView);
        EXPECT_TRUE(row.renameButton()->isVisible());
        EXPECT_TRUE(row.moreButton()->isVisible());
        EXPECT_EQ(row.putdownButton()->isVisible(), c.putdown);
        EXPECT_FALSE(row.releaseAudioButton()->isVisible());
        // At width 400 the rename button spans 315 to 355 and the more button starts at 365. The
        // putdown button, when shown, spans 265 to 305, leaving ten pixels between neighbours.
        EXPECT_EQ(row.renameButton()->geometry(), QRect(400 - 85, 5, 40, 30));
        EXPECT_EQ(row.moreButton()->geometry(), QRect(400 - 35, 9, 26, 22));
        if (c.putdown) {
            EXPECT_EQ(row.putdownButton()->geometry(), QRect(400 - 135, 5, 40, 30));
        }
        // Leaving the row hides every hover button.
        QEvent leave(QEvent::Leave);
        // sendEvent delivers at once, so the buttons can be checked without running the event
        // loop.
        QApplication::sendEvent(&row, &leave);
        for (QPushButton* b : {row.renameButton(), row.moreButton(), row.putdownButton(), row.releaseAudioButton()})
            EXPECT_FALSE(b->isVisible()) << b->objectName().toStdString();
    }
}

// The hover buttons are laid over the row at their places; the hand, microphone and camera
// pictures underneath keep what they show, before, during and after the hover.
TEST(UserItem, TheHoverButtonsLeaveThePicturesAsTheyAre)
{
    // The narrow width moves the buttons further left over the row: the putdown button starts at
    // 125 instead of 265.
    for (int width : {260, 400}) {
        SCOPED_TRACE(width);
        CUserItem row(user("u1", "Ann"), nullptr);
        row.resize(width, 40);
        row.setHandUp(true);
        row.setAudio(true);
        row.setVideo(true);
        row.show();
        QApplication::processEvents();
        const QList<QLabel*> pictures = {row.label_handup, row.label_audio, row.label_video};
        // Establishes that the pictures are visible before the hover; otherwise the later checks
        // would say nothing about its effect.
        for (QLabel* p : pictures)
            ASSERT_TRUE(p->isVisible()) << p->objectName().toStdString();
        row.showButtons(true, true);
        EXPECT_TRUE(row.renameButton()->isVisible());
        for (QLabel* p : pictures)
            EXPECT_TRUE(p->isVisible()) << p->objectName().toStdString() << " was hidden by the hover";
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&row, &leave);
        for (QLabel* p : pictures)
            EXPECT_TRUE(p->isVisible()) << p->objectName().toStdString();
        EXPECT_TRUE(row.isHandUp());
    }
}

TEST(UserItem, ButtonsHandTheParticipantIdOn)
{
    CUserItem row(user("u-42", "Ann"), nullptr);
    QStringList got;
    // The signals pass the id as a non-const reference, so the handlers must take it that way.
    // They run directly during the click, and the list is complete when the last click returns.
    QObject::connect(&row, &CUserItem::sig_renameUser, [&](QString& uid) { got << "rename:" + uid; });
    QObject::connect(&row, &CUserItem::sig_putdownUser, [&](QString& uid) { got << "putdown:" + uid; });
    QObject::connect(&row, &CUserItem::sig_userItemMenu, [&](QString& uid) { got << "menu:" + uid; });
    CUserItem* entered = nullptr;
    QObject::connect(&row, &CUserItem::sig_listItemEntered, [&](CUserItem* r) { entered = r; });
    // click works on a button that is not on screen, so the row needs neither showing nor
    // hovering.
    row.renameButton()->click();
    row.putdownButton()->click();
    row.moreButton()->click();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&row, &enter);
    EXPECT_EQ(got, QStringList({"rename:u-42", "putdown:u-42", "menu:u-42"}));
    // Entering reports the row itself, unlike the buttons, which report the participant's id.
    EXPECT_EQ(entered, &row);
}
