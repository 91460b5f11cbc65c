// The invitation page's own part: the join link with the room's password digest, the https
// rule, the QR code drawn in memory, the copy actions through the clipboard, which views the
// local user may open, and the window widths of the result list.
#include "InviteTestSupport.h"

#include "AppUtils.h"
#include "CRoomProfile.h"
#include "RoomWindow.h"

#include <qrencode.h>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QUrlQuery>

using namespace invitetest;

namespace {

// The digest is taken over the UTF-8 bytes and written as 32 lower-case hex digits. Another
// encoding would change the result for the non-ASCII password only.
QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The page as the room window builds it, but with its own invite site.
std::unique_ptr<CinvitePage> pageWithSite(const QString& site, RoomWindow* room)
{
    // This page stands beside the one the room window already has, which page() returns; the
    // caller owns it and it ends with the test's scope.
    return std::make_unique<CinvitePage>(site, QString::fromLatin1(kRoomId), room);
}

}  // namespace

TEST_F(InviteTest, JoinLinkCarriesTheRoomAndTheDigestOfTheRealPassword)
{
    openRoom(true);
    // The link and the label follow different rules. A guest's link carries the same digest as the
    // owner's while the label shows "******"; a password that is set but not known gives the mask
    // and no digest at all.
    struct Case {
        const char* name;
        bool hasPassword;
        QString password;
        bool owner;
        QString pwdInLink;   // empty: no pwd item
        bool tipShown;
        QString shownPassword;
    } cases[] = {
        {"no password", false, "", true, "", false, ""},
        {"owner sees the password", true, "board42", true, md5Hex("board42"), true, "board42"},
        {"guest sees the mask", true, "board42", false, md5Hex("board42"), true, "******"},
        {"password not known: no digest of an empty text", true, "", true, "", true, "******"},
        {"non-ASCII password digested as UTF-8", true, QString::fromUtf8("会议密码"), true,
         md5Hex(QString::fromUtf8("会议密码")), true, QString::fromUtf8("会议密码")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The profile changes before the page is built, so whatever the page takes from it, while
        // being built or later, belongs to this case.
        CRoomProfile::Instance()->UpdateParams(params(true, true, true, c.hasPassword, c.password));
        // The role comes from the window argument: the room window for the owner, a null pointer
        // for a guest.
        auto invite = std::make_unique<CinvitePage>("https://meet.example.com", kRoomId, c.owner ? room() : nullptr);
        const QUrl link(invite->genJoinUrl());
        EXPECT_EQ(link.scheme(), "https");
        EXPECT_EQ(link.host(), "meet.example.com");
        EXPECT_EQ(link.path(), "/j");
        const QUrlQuery query(link);
        EXPECT_EQ(query.queryItemValue("id"), kRoomId);
        // queryItemValue() is empty both for a missing item and for "pwd=", so the presence of the
        // item is checked separately.
        EXPECT_EQ(query.hasQueryItem("pwd"), !c.pwdInLink.isEmpty());
        EXPECT_EQ(query.queryItemValue("pwd"), c.pwdInLink);
        // The page is never shown here, so isVisible() would be false in each case; isVisibleTo()
        // tells whether the label would show together with the page.
        EXPECT_EQ(invite->form()->label_pwd_tip->isVisibleTo(invite.get()), c.tipShown);
        if (c.hasPassword) {
            EXPECT_EQ(invite->form()->label_invite_pwd->text(), c.shownPassword);
        }
    }
}

TEST_F(InviteTest, JoinLinkKeepsTheSitePathAndEncodesTheRoomId)
{
    openRoom(true);
    struct Case {
        const char* site;
        const char* roomId;
        const char* expected;
    } cases[] = {
        {"https://meet.example.com/", "800100", "https://meet.example.com/j?id=800100"},
        {"https://meet.example.com:8443/conf//", "800100", "https://meet.example.com:8443/conf/j?id=800100"},
        {" https://meet.example.com ", "800100", "https://meet.example.com/j?id=800100"},
        {"https://meet.example.com", "8 0&pwd=x#y+z", "https://meet.example.com/j?id=8%200%26pwd%3Dx%23y%2Bz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site + std::string(" / ") + c.roomId);
        CinvitePage invite(c.site, c.roomId, room());
        const QString link = invite.genJoinUrl();
        EXPECT_EQ(link, c.expected);
        // Whatever the room id holds comes back as one value.
        EXPECT_EQ(QUrlQuery(QUrl(link)).queryItemValue("id", QUrl::FullyDecoded), c.roomId);
        // The last room id contains "&pwd=x". Left unencoded, it would turn up here as a pwd item
        // of its own.
        EXPECT_FALSE(QUrlQuery(QUrl(link)).hasQueryItem("pwd"));
    }
}

TEST_F(InviteTest, JoinLinkIsMadeForAnHttpSiteToo)
{
    openRoom(true);
    auto invite = pageWithSite("http://127.0.0.1:18080", room());
    EXPECT_EQ(invite->genJoinUrl(), "http://127.0.0.1:18080/j?id=800100");
    invite->form()->pushButton_cp_url->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "http://127.0.0.1:18080/j?id=800100");
    EXPECT_EQ(lastTip(), QString::fromUtf8("复制成功，请粘贴到支持webrtc的浏览器地址栏！"));
    invite->form()->pushButton_cp_invite->click();
    // Only the end is compared; the full wording is checked in the test of the copy actions.
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith("http://127.0.0.1:18080/j?id=800100"));
}

TEST_F(InviteTest, JoinLinkIsOnlyMadeForAWebAddressWithAHost)
{
    openRoom(true);
    const QString before = QStringLiteral("clipboard before");
    // In order: no scheme, a scheme other than http or https, no host, an empty site, and a scheme
    // that carries script. Each must give an empty link.
    for (const char* site : {"meet.example.com", "ftp://meet.example.com", "https://", "", "javascript:alert(1)"}) {
        SCOPED_TRACE(site);
        auto invite = pageWithSite(site, room());
        EXPECT_TRUE(invite->genJoinUrl().isEmpty());
        // Set again in each round, so that a copy made for an earlier site cannot pass for an
        // untouched clipboard.
        QApplication::clipboard()->setText(before);
        invite->form()->pushButton_cp_url->click();
        EXPECT_EQ(QApplication::clipboard()->text(), before) << "nothing is copied without a link";
        // The page is not shown, so its notice arrives at the room, where lastTip() finds it. In
        // an open page the notice would appear in the page's own label instead.
        EXPECT_EQ(lastTip(), QString::fromUtf8("邀请地址无效，请检查邀请站点设置！"));
        invite->form()->pushButton_cp_invite->click();
        EXPECT_EQ(QApplication::clipboard()->text(), before);
    }
}

TEST_F(InviteTest, CopyActionsPutTheLinkAndTheInvitationOnTheClipboard)
{
    openRoom(true);
    auto invite = pageWithSite("https://meet.example.com", room());
    const QString link = QStringLiteral("https://meet.example.com/j?id=800100");

    invite->form()->pushButton_cp_url->click();
    EXPECT_EQ(QApplication::clipboard()->text(), link);
    EXPECT_EQ(lastTip(), QString::fromUtf8("复制成功，请粘贴到支持webrtc的浏览器地址栏！"));

    invite->form()->pushButton_cp_invite->click();
    // The product's name of the shipped string table ends in 会议 itself: the word is said once.
    ASSERT_EQ(getStringVar("ovk3.name"), QString::fromUtf8("Talvane 视频会议"));
    // The link follows the colon directly, with no blank or line break, and is the last thing in
    // the text.
    const QString expected = QString::fromUtf8("您好：您被邀请参加一个Talvane 视频会议。在 PC、 Mac、 Android、 IPhone/IPad，"
                                               "安卓手机/平板上，点击下面链接即可轻松加入 :") + link;
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    EXPECT_EQ(lastTip(), QString::fromUtf8("复制成功，请粘贴到您的微信/QQ上发给您的好友！"));

    // A new room id reaches the next copy.
    invite->updateRoomId("900900");
    // The link is made anew at the click: the page keeps no earlier one, or the old room id would
    // be copied here.
    invite->form()->pushButton_cp_url->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "https://meet.example.com/j?id=900900");
}

TEST_F(InviteTest, QrCodeIsDrawnInMemoryWithTheModulesOfTheEncoder)
{
    openRoom(true);
    // With a password the link holds a digest, so the check for leftover files at the end covers
    // that too.
    CRoomProfile::Instance()->UpdateParams(params(true, true, true, true, "board42"));
    // Listed before the page exists, so that a file written while it is built or shown would
    // appear as a difference.
    const QStringList before = QDir::current().entryList(QDir::Files);
    auto invite = pageWithSite("https://meet.example.com", room());
    invite->show();
    const QString link = invite->genJoinUrl();
    ASSERT_TRUE(link.contains("pwd="));

    const QPixmap pixmap = invite->form()->label_qrcode->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(pixmap.isNull());
    const QImage image = pixmap.toImage();
    // The arguments have to match the page's own: smallest fitting version, error correction level
    // H, 8-bit mode, case kept. Another level or mode can give a different pattern for the same
    // link.
    QRcode* code = QRcode_encodeString(link.toUtf8().constData(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    ASSERT_NE(code, nullptr);
    const int n = code->width;
    // The light margin around the code, counted in modules on each side.
    const int quiet = 4;
    ASSERT_EQ(image.width(), image.height());
    // The side must be a whole multiple of the modules, margin included, so that none is
    // stretched. A code of 37 modules makes 37 + 2 * 4 = 45, and an image 90 pixels wide then has
    // 2 pixels a module.
    ASSERT_EQ(image.width() % (n + 2 * quiet), 0);
    const int px = image.width() / (n + 2 * quiet);
    EXPECT_GE(px, 1);
    EXPECT_LE(image.width(), invite->form()->label_qrcode->width());
    int mismatches = 0;
    // Starts at -quiet so that the margin is compared as well; negative indexes and those from n
    // up are expected to be light.
    for (int row = -quiet; row < n + quiet; ++row) {
        for (int col = -quiet; col < n + quiet; ++col) {
            const bool inside = row >= 0 && col >= 0 && row < n && col < n;
            // "inside" is tested first, which keeps margin positions from indexing the encoder's
            // array. Only the lowest bit tells dark from light; the other bits of the byte
            // describe the module's role.
            const bool dark = inside && (code->data[row * n + col] & 1);
            // Every pixel of the module has the module's colour.
            for (int dy = 0; dy < px; ++dy)
                for (int dx = 0; dx < px; ++dx) {
                    // Adding quiet moves module -4 to pixel 0. pixel() takes x before y, so the
                    // column comes first; swapped, the code would be compared with its mirror
                    // image.
                    const QRgb rgb = image.pixel((col + quiet) * px + dx, (row + quiet) * px + dy);
                    // qRgb() sets full opacity, so a pixel of the right colour that is partly
                    // transparent counts as a mismatch too.
                    if (rgb != (dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255)))
                        ++mismatches;
                }
        }
    }
    QRcode_free(code);
    EXPECT_EQ(mismatches, 0);
    // Nothing holding the link or its digest was written to the working folder.
    EXPECT_EQ(QDir::current().entryList(QDir::Files), before);
    EXPECT_FALSE(QFile::exists("invite.bmp"));
}

TEST_F(InviteTest, QrLabelSaysSoWhenThereIsNoLink)
{
    openRoom(true);
    auto invite = pageWithSite("meet.example.com", room());
    invite->show();
    // A QLabel shows either a picture or a text, so the message and a leftover code cannot stand
    // together.
    EXPECT_TRUE(invite->form()->label_qrcode->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(invite->form()->label_qrcode->text(), QString::fromUtf8("无法生成二维码：\n邀请站点地址无效"));
}

// The room's invite button opens the page through the room window: the code is painted there,
// never the form's placeholder, and a copy's notice shows inside the open window.
TEST_F(InviteTest, RoomsInviteButtonShowsTheCodeAndTipsInsideTheWindow)
{
    openRoom(true);
    CinvitePage* invite = page();
    ASSERT_NE(invite, nullptr);
    room()->showInviteing(true);
    ASSERT_TRUE(invite->isVisible());
    EXPECT_NE(invite->form()->label_qrcode->text(), QString("TextLabel"));
    EXPECT_FALSE(invite->form()->label_qrcode->pixmap(Qt::ReturnByValue).isNull());
    // Kept to show that the notice moves with the window: an open page shows it in its own label
    // and leaves the room's last notice alone.
    const QString roomTipBefore = lastTip();
    invite->form()->pushButton_cp_url->click();
    // The label may be null, so it is checked before its text and position are read.
    ASSERT_NE(invite->tipLabel(), nullptr);
    EXPECT_TRUE(invite->tipLabel()->isVisible());
    EXPECT_EQ(invite->tipLabel()->text(), QString::fromUtf8("复制成功，请粘贴到支持webrtc的浏览器地址栏！"));
    EXPECT_TRUE(invite->rect().contains(invite->tipLabel()->geometry()));
    EXPECT_EQ(lastTip(), roomTipBefore) << "the room's own notice stays as it was";
    invite->hide();
}

TEST_F(InviteTest, ViewsFollowTheRoomParametersAndTheRole)
{
    // In the first case both tab buttons still count as visible to the page. What marks that state
    // is the height of 50 and the copy row at index 0 of the layout; in the other cases the row
    // sits at index 3.
    struct Case {
        const char* name;
        bool qrCode;
        bool invite;
        QSize size;
        int copyRowIndex;
        bool qrButton;
        bool callButton;
        int stackIndex;
    } cases[] = {
        {"neither: only the copy row, at the top", false, false, QSize(440, 50), 0, true, true, 0},
        {"call view only", false, true, QSize(440, 465), 3, false, true, 1},
        {"QR view only", true, false, QSize(440, 465), 3, true, false, 0},
        {"both: the current view stays", true, true, QSize(440, 465), 3, true, true, 0},
    };
    openRoom(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRoomProfile::Instance()->UpdateParams(params(c.qrCode, c.invite));
        // A fresh page for each case, so that the size and the current view left by the case
        // before cannot carry over. The parameters have to be in the profile by then.
        auto invite = pageWithSite("https://meet.example.com", room());
        invite->show();
        EXPECT_TRUE(invite->isVisible());
        EXPECT_EQ(invite->size(), c.size);
        EXPECT_EQ(invite->minimumSize(), c.size) << "the size is fixed";
        EXPECT_EQ(invite->form()->verticalLayout->indexOf(invite->form()->horizontalLayout), c.copyRowIndex);
        EXPECT_EQ(invite->form()->btn_qrCode_page->isVisibleTo(invite.get()), c.qrButton);
        EXPECT_EQ(invite->form()->btn_devs_page->isVisibleTo(invite.get()), c.callButton);
        // With both views allowed the index stays at 0; with the call view alone the page has to
        // move to 1 by itself.
        EXPECT_EQ(invite->form()->stackedWidget->currentIndex(), c.stackIndex);
    }
}

TEST_F(InviteTest, HostChangeWhileOpenReappliesTheViews)
{
    openRoom(true);
    ParamInfo p = params(true, true);
    // With this off, the right to open the call view hangs on being the host, which is what
    // changes further down.
    p.is_user_invite_device_on = false;  // only the host may invite
    CRoomProfile::Instance()->UpdateParams(p);
    room()->showInviteing(true);
    ASSERT_TRUE(page()->isVisible());
    EXPECT_TRUE(form()->btn_devs_page->isVisibleTo(page()));

    room()->setHost("someone-else");
    // The button has to go while the window stays open; the page is not hidden and shown again in
    // between.
    EXPECT_FALSE(form()->btn_devs_page->isVisibleTo(page()));
    EXPECT_TRUE(form()->btn_qrCode_page->isVisibleTo(page()));

    // A guest who tries anyway gets the tip, inside the open window, and stays where they are.
    form()->btn_devs_page->click();
    ASSERT_NE(page()->tipLabel(), nullptr);
    EXPECT_EQ(page()->tipLabel()->text(), QString::fromUtf8("权限不足"));
    // click() in code also reaches a hidden button that is enabled, and it checks a checkable one.
    // The page must therefore refuse the call and take the check back as well.
    EXPECT_FALSE(form()->btn_devs_page->isChecked());
    EXPECT_EQ(form()->stackedWidget->currentIndex(), 0);
}

TEST_F(InviteTest, OnlyTheTabOfTheShownViewStaysChecked)
{
    openRoom(true);
    page()->show();
    // Collects names instead of a count, so a failure shows which tabs were left checked.
    const auto checkedTabs = [&] {
        QStringList on;
        for (QPushButton* b : {form()->btn_qrCode_page, form()->btn_devs_page, form()->btn_search_page})
            if (b->isChecked())
                on << b->objectName();
        return on;
    };
    // Every way between the three views, the QR code's included: a tab left behind checked would
    // look like a second view open.
    struct Step {
        QPushButton* tab;
        int view;
    };
    // After the first click the views run 2, 0, 1, 0, 2, 1, 2, which takes each of the six ordered
    // changes between two different views once.
    const Step steps[] = {{form()->btn_search_page, 2}, {form()->btn_qrCode_page, 0}, {form()->btn_devs_page, 1},
                          {form()->btn_qrCode_page, 0}, {form()->btn_search_page, 2}, {form()->btn_devs_page, 1},
                          {form()->btn_search_page, 2}};
    for (const Step& s : steps) {
        s.tab->click();
        EXPECT_EQ(form()->stackedWidget->currentIndex(), s.view) << s.tab->objectName().toStdString();
        // Joined with blanks, a second checked tab makes the text longer and no checked tab makes
        // it empty; both differ from the single expected name.
        EXPECT_EQ(checkedTabs().join(QLatin1Char(' ')).toStdString(), s.tab->objectName().toStdString());
    }
}

TEST_F(InviteTest, ResultListWidensAndNarrowsTheWindow)
{
    openRoom(true);
    CinvitePage* invite = page();
    invite->show();
    // The widths are taken from the form's own widgets, so the test holds when the form is
    // resized. The 10 is the space the window adds beside the list.
    const int narrow = form()->line->width();
    const int results = form()->list_invite_result->width() + 10;
    ASSERT_EQ(invite->width(), narrow);
    ASSERT_FALSE(form()->btn_result_page->isVisibleTo(invite));

    // The button opens the list beside the column of views, and folds it by the same width.
    form()->btn_devs_page->click();
    EXPECT_EQ(form()->stackedWidget->currentIndex(), 1);
    EXPECT_TRUE(form()->btn_result_page->isVisibleTo(invite));
    form()->btn_result_page->click();
    EXPECT_EQ(invite->width(), form()->stackedWidget->width() + results);
    EXPECT_EQ(form()->btn_result_page->text(), "<<");
    form()->btn_result_page->click();
    EXPECT_EQ(invite->width(), form()->stackedWidget->width());
    EXPECT_EQ(form()->btn_result_page->text(), ">>");
    // Opened once more so that the next step leaves the call view with the list showing.
    form()->btn_result_page->click();

    // The code view folds the list away to the line's width; the call view widens by it again.
    form()->btn_qrCode_page->click();
    EXPECT_EQ(invite->width(), narrow);
    EXPECT_FALSE(form()->btn_result_page->isVisibleTo(invite));
    // The hidden button keeps its check, and this is how the page remembers that the list was open
    // and has to come back with the call view.
    EXPECT_TRUE(form()->btn_result_page->isChecked());

    form()->btn_devs_page->click();
    // Coming back, the list's width is added to the line's width, whereas the first opening was
    // measured from the stacked widget's width.
    EXPECT_EQ(invite->width(), narrow + results);
    EXPECT_EQ(form()->btn_result_page->text(), "<<");

    form()->btn_result_page->click();
    EXPECT_EQ(invite->width(), narrow);
    EXPECT_EQ(form()->btn_result_page->text(), ">>");
}

TEST_F(InviteTest, PageIsAHiddenStayOnTopWindowUntilShown)
{
    openRoom(true);
    CinvitePage* invite = page();
    EXPECT_FALSE(invite->isVisible());
    EXPECT_TRUE(invite->isWindow());
    // Without a QObject parent, Qt does not delete the page along with another object, so its
    // lifetime has to be managed by its holder.
    EXPECT_EQ(invite->parent(), nullptr);
    EXPECT_EQ(invite->windowTitle(), QString::fromUtf8("邀请他人加入会议"));
    EXPECT_TRUE(invite->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(invite->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Window modal blocks input only to the windows it belongs with, not to the whole application.
    EXPECT_EQ(invite->windowModality(), Qt::WindowModal);
    EXPECT_EQ(invite->inviteSite(), CRoomProfile::Instance()->GetInviteSite());

    room()->showInviteing(true);
    EXPECT_TRUE(invite->isVisible());
    invite->hide();
    // The buttons' checked state is no request to close: every press opens the page.
    room()->showInviteing(false);
    // The page was hidden just before, so being visible again shows that the call with false
    // opened it and did not merely leave it open.
    EXPECT_TRUE(invite->isVisible());
    invite->hide();
}
