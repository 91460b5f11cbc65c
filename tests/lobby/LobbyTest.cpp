#include "AppUtils.h"
#include "CHttpHandle.h"
#include "CRoomProfile.h"
#include "CWaitTipWidget.h"
#include "CMeettingItem.h"
#include "Cmitem.h"
#include "LobbyFixture.h"
#include "CQuarnetItem.h"
#include "RecordFolders.h"
#include "loginjoin.h"
#include "url_catcher.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTimer>
#include <QLineEdit>

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QRegularExpression>
#include <QMutex>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimerEvent>
#include <QToolButton>
#include <QUrl>

#include <sys/file.h>

namespace {

const char* const kInvited = "/ovk2api/v1/room/get_invited_list";

QStringList roomsOf(QListWidget* list)
{
    QStringList rooms;
    for (int i = 0; i < list->count(); ++i)
        rooms << qobject_cast<Cmitem*>(list->itemWidget(list->item(i)))->info().room_id;
    return rooms;
}

// The machine's locale for the rows made while it lives: the client sets no default locale of
// its own, so the default is the system's; the one before comes back however the test ends.
class MachineLocale
{
public:
    explicit MachineLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~MachineLocale() { QLocale::setDefault(m_previous); }
    MachineLocale(const MachineLocale&) = delete;
    MachineLocale& operator=(const MachineLocale&) = delete;

private:
    const QLocale m_previous;
};

TEST_F(SignedIn, MeetingsPageListsTheScheduledMeetingsAndRefreshes)
{
    Ui::brelclientClass* ui = m_lobby->form();
    ui->toolButton_metting->click();
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 1);
    // Entering the page refreshes silently: no wait animation.
    EXPECT_FALSE(m_lobby->isBusy());
    ASSERT_TRUE(waitUntil([&] { return ui->listWidget_meeting->count() == 2; }));
    EXPECT_EQ(roomsOf(ui->listWidget_meeting), QStringList({"800100", "800200"}));
    EXPECT_EQ(ui->stackedWidget_info->currentIndex(), 0);
    const auto q = testService().requests().last().query;
    EXPECT_TRUE(q.contains({"user_id", m_frame->loginRespond().user_id}));
    // The demo user owns the first meeting only: start there, join on the other.
    auto* own = qobject_cast<Cmitem*>(ui->listWidget_meeting->itemWidget(ui->listWidget_meeting->item(0)));
    auto* other = qobject_cast<Cmitem*>(ui->listWidget_meeting->itemWidget(ui->listWidget_meeting->item(1)));
    EXPECT_EQ(own->buttonStack()->currentIndex(), 0);
    EXPECT_EQ(other->buttonStack()->currentIndex(), 1);
    EXPECT_EQ(own->topicLabel()->toolTip(), QString("Weekly review"));
    // No row starts selected: a selected row paints its texts on the selection colour.
    EXPECT_TRUE(ui->listWidget_meeting->selectedItems().isEmpty());

    // The refresh button asks again, busy meanwhile.
    ui->toolButton_refresh->click();
    EXPECT_TRUE(m_lobby->isBusy());
    EXPECT_TRUE(m_lobby->waitTip()->isVisible());
    EXPECT_FALSE(ui->toolButton_video->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !m_lobby->isBusy(); }));
    EXPECT_EQ(requestsTo(kInvited), 2);
    EXPECT_EQ(ui->listWidget_meeting->count(), 2);
    EXPECT_FALSE(m_lobby->waitTip()->isVisible());
    EXPECT_TRUE(ui->toolButton_video->isEnabled());
}

TEST_F(SignedIn, MeetingsAreSortedByStartAndOwnershipDecidesTheButton)
{
    const MachineLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    GetInviteListRespond answer;
    answer.ret = 0;
    const QString me = m_frame->loginRespond().user_id;
    const qint64 afternoon = QDateTime(QDate(2030, 1, 2), QTime(14, 30)).toSecsSinceEpoch();
    answer.room_list = {{"3", "x", 300, 400, "c", "", ""}, {"1", me, 100, 200, "a", "", ""},
                        {"2", "y", 0x100000000LL + afternoon, afternoon + 3600, "b", "", ""}};
    emit CHttpHandle::Instance()->sig_get_invite_list(true, answer);
    QListWidget* list = m_lobby->form()->listWidget_meeting;
    EXPECT_EQ(roomsOf(list), QStringList({"1", "3", "2"}));
    // Each new row became the current one as it came: the last is.
    EXPECT_EQ(list->currentRow(), 2);
    auto* first = qobject_cast<Cmitem*>(list->itemWidget(list->item(0)));
    EXPECT_EQ(first->buttonStack()->currentIndex(), 0);
    // Only the low 32 bits of a time stamp count.
    auto* last = qobject_cast<Cmitem*>(list->itemWidget(list->item(2)));
    EXPECT_EQ(last->timeLabel()->text(), QString::fromUtf8("02:30PM 到 03:30PM"));
    EXPECT_EQ(last->dateLabel()->text(), QString("2030.01.02 Wednesday"));
    m_lobby->setBusy(true);
    EXPECT_TRUE(first->startButton()->isHidden());
    m_lobby->setBusy(false);
    EXPECT_FALSE(first->startButton()->isHidden());
}

// The time-out is driven, not waited for: the service holds its answer, the lobby's timer event
// is sent at once; the late answer still fills the list and brings no second message.
TEST_F(SignedIn, AServiceThatDoesNotAnswerShowsTheTimeOut)
{
    Ui::brelclientClass* ui = m_lobby->form();
    ui->toolButton_metting->click();
    ASSERT_TRUE(waitUntil([&] { return ui->listWidget_meeting->count() == 2; }));
    ui->listWidget_meeting->clear();
    testService().setFailure(kInvited, meetingservice::FailRule::delay(700));
    ModalAnswerer boxes;
    ui->toolButton_refresh->click();
    ASSERT_TRUE(m_lobby->isRefreshPending());
    QTimerEvent timeout(m_lobby->refreshTimerId());
    QCoreApplication::sendEvent(m_lobby, &timeout);
    ASSERT_TRUE(waitUntil([&] { return boxes.texts.size() == 1; }));
    EXPECT_EQ(boxes.texts[0], QString("刷新失败，请检查您的网络并重试"));
    EXPECT_FALSE(m_lobby->isBusy());
    EXPECT_FALSE(m_lobby->isRefreshPending());
    ASSERT_TRUE(waitUntil([&] { return ui->listWidget_meeting->count() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.texts.size(), 1);
}

// The texts of the message box the next action opens, which is then closed as its user would.
void readNextBox(QString& shown)
{
    QTimer::singleShot(0, [&shown] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            for (QLabel* l : box->findChildren<QLabel*>())
                shown += l->text();
            box->done(0);
        }
    });
}

TEST_F(SignedIn, RecordingTabListsTheOwnRoomsFoldersOnly)
{
    QTemporaryDir records;
    const QString own = m_frame->loginRespond().room_id;
    ASSERT_TRUE(QDir().mkpath(records.path() + "/" + own + "_20260101"));
    ASSERT_TRUE(QDir().mkpath(records.path() + "/999999_20260101"));
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString previous = profile->getRecordFolder();
    profile->setRecordFolder(records.path());
    Ui::brelclientClass* ui = m_lobby->form();
    ui->toolButton_metting->click();
    ui->toolButton_Quarnet->click();
    ui->toolButton_refresh->click();
    ASSERT_EQ(ui->listWidget_record->count(), 1);
    auto* row = qobject_cast<CQuarnetItem*>(ui->listWidget_record->itemWidget(ui->listWidget_record->item(0)));
    EXPECT_EQ(row->subjectLabel()->text(), own + "_20260101");
    EXPECT_EQ(ui->stackedWidget_info->currentIndex(), 1);

    // 打开 hands the folder to the desktop as a file address, and shows nothing of its own
    // whatever the desktop does with it.
    {
        UrlCatcher desktop(QStringLiteral("file"));
        QString shown;
        readNextBox(shown);
        row->openButton()->click();
        QApplication::processEvents();
        EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl::fromLocalFile(row->path())});
        EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
    }

    // The row's convert button reaches the converter through the lobby.
    QFile recording(records.path() + "/" + own + "_20260101/m.kpx");
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    recording.close();
    QTemporaryDir scratch;
    const QString argsFile = scratch.path() + "/args.txt";
    qputenv("LOBBY_STANDIN_ARGS", argsFile.toLocal8Bit());
    setConverterProgram(CONVERTER_STANDIN);
    row->convertButton()->click();
    const bool converted = waitUntil([&] { return listUnconvertedRecordings(row->path()).isEmpty(); });
    EXPECT_TRUE(converted);

    // A recording being converted (the meeting's end started its converter) is left to it, and
    // 转码 says so.
    QFile second(records.path() + "/" + own + "_20260101/n.kpx");
    ASSERT_TRUE(second.open(QIODevice::WriteOnly));
    ASSERT_EQ(::flock(second.handle(), LOCK_EX | LOCK_NB), 0);
    QString tip;
    readNextBox(tip);
    row->convertButton()->click();
    EXPECT_TRUE(tip.contains(recordingBeingConvertedTip())) << tip.toStdString();
    EXPECT_EQ(listUnconvertedRecordings(row->path()), QStringList{second.fileName()});
    second.close();
    setConverterProgram(QString());

    // With no own room every folder matches, but "." and ".." are never rows.
    LoginRespond empty = m_frame->loginRespond();
    empty.room_id.clear();
    m_lobby->SetLoginRespon(empty);
    m_lobby->listRecordFolders();
    EXPECT_EQ(ui->listWidget_record->count(), 2);
    profile->setRecordFolder(previous);
    m_lobby->listRecordFolders();
    EXPECT_EQ(ui->stackedWidget_info->currentIndex(), 2);
    EXPECT_EQ(ui->stackedWidget_empty_tip->currentIndex(), 1);
}


// The lobby lists the folder the room records into: where the settings name a folder that cannot
// be made, that is custom/Quarnets beside the program, and the recordings there are listed.
TEST_F(SignedIn, RecordingTabListsTheFolderTheRoomRecordsInto)
{
    const QString own = m_frame->loginRespond().room_id;
    const QString fallback = getAppDir() + "custom/Quarnets";
    const QString recording = fallback + "/" + own + "_lobbyfallback";
    ASSERT_TRUE(QDir().mkpath(recording));
    const auto removeRecording = qScopeGuard([&] { QDir(recording).removeRecursively(); });
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString ini = getAppDir() + "custom/setting.ini";
    const QVariant previous = QSettings(ini, QSettings::IniFormat).value("setting/scRecordedFilesPath");
    const auto restore = qScopeGuard([&] {
        QSettings(ini, QSettings::IniFormat).setValue("setting/scRecordedFilesPath", previous);
        profile->LoadSettings();
    });
    QTemporaryDir scratch;
    const QString unmakeable = scratch.path() + "/no/such/folder";
    QSettings(ini, QSettings::IniFormat).setValue("setting/scRecordedFilesPath", unmakeable);
    profile->LoadSettings();
    ASSERT_EQ(profile->getRecordFolder(), unmakeable);

    m_lobby->listRecordFolders();
    QListWidget* list = m_lobby->form()->listWidget_record;
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << qobject_cast<CQuarnetItem*>(list->itemWidget(list->item(i)))->subjectLabel()->text();
    EXPECT_TRUE(rows.contains(own + "_lobbyfallback")) << rows.join(',').toStdString();
    EXPECT_EQ(profile->getRecordFolder(), fallback);
}

QStringList g_lines;
QMutex g_linesMutex;
void keepLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_linesMutex);
    g_lines << text;
}

TEST_F(SignedIn, AdminPageCarriesTheSessionButTheLogDoesNot)
{
    QList<QUrl> opened;
    g_lines.clear();
    {
        UrlCatcher catcher(QStringLiteral("http"));
        QtMessageHandler previous = qInstallMessageHandler(keepLine);
        m_lobby->form()->toolButton_set_meeting->click();
        qInstallMessageHandler(previous);
        opened = catcher.urls;
    }
    const QString session = CRoomProfile::Instance()->getSessionId();
    ASSERT_FALSE(session.isEmpty());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), CRoomProfile::Instance()->getSiteUrl() + "/my_admin?sso=" + session);
    const QString log = g_lines.join('\n');
    EXPECT_TRUE(log.contains("sUrl ="));
    EXPECT_FALSE(log.contains(session));
}

// The address goes to the system's handler for web addresses, whose outcome is not checked: with
// no browser to take it (none is installed offscreen) nothing opens and nothing is said.
TEST_F(SignedIn, AdminPageLeavesItsOutcomeToTheSystem)
{
    QString shown;
    readNextBox(shown);
    m_lobby->form()->toolButton_set_meeting->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
    EXPECT_TRUE(m_lobby->isVisible());
    EXPECT_TRUE(m_lobby->form()->toolButton_set_meeting->isEnabled());
}

// Without a tray a hidden lobby has no way back on the desktop: closing it asks the client to
// quit, through the same signal as the account menu's quit. The quit itself only ends the event
// loop (the program's teardown follows it), so here the sign-in frame is not listening. Where a
// tray is, the client runs on: a road with a tray host shows that.
TEST_F(SignedIn, ClosingTheLobbyWithoutATrayHidesItAndQuitsTheClient)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    QObject::disconnect(m_lobby, &brelclient::sig_quit, m_frame.get(), nullptr);
    int quits = 0;
    QObject::connect(m_lobby, &brelclient::sig_quit, [&quits] { ++quits; });
    m_lobby->close();
    EXPECT_FALSE(m_lobby->isVisible());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(m_frame->isEngineReady());
    EXPECT_FALSE(m_lobby->form()->toolButton_audio->isEnabled());
    EXPECT_FALSE(m_lobby->form()->toolButton_share->isEnabled());
}

// The meeting buttons and the audio-meeting and sharing buttons are set opposite to each other;
// the client only ever restores the meeting buttons, so the other two stay off.
TEST_F(SignedIn, MeetingButtonsAndTheUnusedButtonsAreSetOpposite)
{
    Ui::brelclientClass* f = m_lobby->form();
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        m_lobby->setMeetingButtons(enabled);
        for (QToolButton* button : {f->toolButton_video, f->toolButton_set_meeting, f->toolButton_join_meeting})
            EXPECT_EQ(button->isEnabled(), enabled) << button->objectName().toStdString();
        for (QToolButton* button : {f->toolButton_audio, f->toolButton_share})
            EXPECT_EQ(button->isEnabled(), !enabled) << button->objectName().toStdString();
        EXPECT_TRUE(f->toolButton_mymetting->isChecked());
    }
}

// Wherever a window manager left it, the lobby comes back from a meeting in the middle of its
// screen, never outside it.
TEST_F(SignedIn, LobbyComesBackCentredOnItsScreenAfterAMeeting)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const QPoint places[] = {{-3000, -3000}, {area.right() - 20, area.bottom() - 20}, {area.x(), area.y()}};
    for (const QPoint& place : places) {
        SCOPED_TRACE(std::to_string(place.x()) + "," + std::to_string(place.y()));
        m_lobby->hide();
        m_lobby->move(place);
        m_lobby->slot_close_meetingroom(0);
        EXPECT_TRUE(m_lobby->isVisible());
        EXPECT_EQ(m_lobby->pos(), centredOnScreen(m_lobby->frameGeometry().size(), screen));
        EXPECT_TRUE(area.contains(m_lobby->frameGeometry().topLeft()));
    }
}

// The lobby's buttons without text show a picture, never a blank square.
TEST_F(SignedIn, ButtonsWithoutTextShowAPicture)
{
    for (QToolButton* button : {m_lobby->form()->toolButton_refresh, m_lobby->form()->toolButton_user}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_FALSE(button->icon().isNull());
    }
}

TEST_F(SignedIn, BigButtonsAndTabsShowAPictureAboveTheirText)
{
    const auto* f = m_lobby->form();
    for (QToolButton* button : {f->toolButton_video, f->toolButton_audio, f->toolButton_join_meeting,
                                f->toolButton_set_meeting, f->toolButton_share, f->toolButton_main,
                                f->toolButton_metting}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->text().isEmpty());
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        // Picture and text together fit the button, so neither is cut.
        const int textHeight = button->fontMetrics().height();
        EXPECT_LE(button->iconSize().height() + textHeight, button->height());
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width());
    }
    // The checked tab shows its picture in the checked colour.
    EXPECT_FALSE(f->toolButton_main->icon().pixmap(QSize(30, 30), QIcon::Normal, QIcon::On).toImage()
                 == f->toolButton_main->icon().pixmap(QSize(30, 30), QIcon::Normal, QIcon::Off).toImage());
}

TEST(LobbyName, LongNamesAreShortenedForShowOnly)
{
    brelclient lobby(nullptr);
    struct Case {
        QString name;
        QString shown;
        QString flag;
    };
    const std::vector<Case> cases = {{"abcdefghijklmn", "abcdefghijklmn", "a"},
                                     {"abcdefghijklmno", "abcdefghijklmn...", "a"},
                                     {"", "", ""}};
    for (const Case& c : cases) {
        lobby.setUserName(c.name);
        EXPECT_EQ(lobby.form()->label_useName->text(), c.shown);
        EXPECT_EQ(lobby.form()->label_flag->text(), c.flag);
        EXPECT_EQ(lobby.displayName(), c.name);
    }
}

TEST(MeetingRow, TodayLongSubjectsAndOwnership)
{
    InviteMeetingInfo today;
    today.room_id = "800100";
    today.start_time = QDateTime::currentDateTime().toSecsSinceEpoch();
    today.end_time = today.start_time + 3600;
    today.topic = QString("A subject far too long to be shown whole in the narrow row of the lobby list");
    Cmitem row(today);
    EXPECT_EQ(row.dateLabel()->text(), QString("今天"));
    EXPECT_EQ(row.roomLabel()->text(), QString("800100"));
    EXPECT_EQ(row.topicLabel()->toolTip(), today.topic);
    EXPECT_TRUE(row.topicLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(row.buttonStack()->isHidden());
    row.setOwnedMeeting(false);
    EXPECT_EQ(row.buttonStack()->currentIndex(), 1);

    InviteMeetingInfo later = today;
    later.start_time = QDateTime(QDate(2030, 1, 2), QTime(9, 0)).toSecsSinceEpoch();
    Cmitem other(later);
    // Another day shows its date and day name (in the machine's language, as
    // DatesAndTimesAreWrittenInTheMachinesLocale shows).
    EXPECT_TRUE(other.dateLabel()->text().startsWith(QString("2030.01.02 "))) << other.dateLabel()->text().toStdString();
    int joins = 0;
    QObject::connect(&other, &Cmitem::sig_join_meeting, [&](InviteMeetingInfo info) {
        ++joins;
        EXPECT_EQ(info.room_id, QString("800100"));
    });
    other.joinButton()->click();
    EXPECT_EQ(joins, 1);
}

// A row writes its date, day name and times in the machine's locale and language: a 12-hour
// clock with the morning or afternoon mark after the time ("02:30PM" on an English or a C
// machine, "02:30下午" on a Chinese one), and every text fits its label at the form's widths.
TEST(MeetingRow, DatesAndTimesAreWrittenInTheMachinesLocale)
{
    const QLocale posix = QLocale::c();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    struct Case {
        const char* name;
        QLocale locale;
        QDateTime start;
        int minutes;
        const char* date;
        const char* times;
    } cases[] = {
        {"C, Wednesday afternoon", posix, QDateTime(QDate(2030, 1, 2), QTime(14, 30)), 60, "2030.01.02 Wednesday",
         "02:30PM 到 03:30PM"},
        {"en_US, Wednesday afternoon", english, QDateTime(QDate(2030, 1, 2), QTime(14, 30)), 60,
         "2030.01.02 Wednesday", "02:30PM 到 03:30PM"},
        {"zh_CN, Wednesday afternoon", chinese, QDateTime(QDate(2030, 1, 2), QTime(14, 30)), 60, "2030.01.02 星期三",
         "02:30下午 到 03:30下午"},
        {"en_US, Saturday noon to afternoon", english, QDateTime(QDate(2030, 12, 28), QTime(11, 55)), 300,
         "2030.12.28 Saturday", "11:55AM 到 04:55PM"},
        {"zh_CN, Saturday noon to afternoon", chinese, QDateTime(QDate(2030, 12, 28), QTime(11, 55)), 300,
         "2030.12.28 星期六", "11:55上午 到 04:55下午"},
        {"C, Thursday after midnight", posix, QDateTime(QDate(2030, 1, 3), QTime(0, 5)), 45, "2030.01.03 Thursday",
         "12:05AM 到 12:50AM"},
        {"zh_CN, Thursday noon", chinese, QDateTime(QDate(2030, 1, 3), QTime(12, 0)), 30, "2030.01.03 星期四",
         "12:00下午 到 12:30下午"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MachineLocale machine(c.locale);
        InviteMeetingInfo info;
        info.room_id = "80010012345";
        info.topic = QString::fromUtf8("季度计划与预算评审会议，请各部门负责人准时参加并准备材料");
        info.start_time = c.start.toSecsSinceEpoch();
        info.end_time = c.start.addSecs(c.minutes * 60).toSecsSinceEpoch();
        Cmitem row(info);
        EXPECT_EQ(row.dateLabel()->text(), QString::fromUtf8(c.date));
        EXPECT_EQ(row.timeLabel()->text(), QString::fromUtf8(c.times));
        row.show();
        // The date starts where the captions below it start and reaches to the time label, so
        // that a long day name has the room the time's text leaves.
        const QLabel* caption = row.findChild<QLabel*>(QStringLiteral("label"));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(row.dateLabel()->x(), caption->x());
        EXPECT_EQ(row.dateLabel()->geometry().right() + 1, row.timeLabel()->x());
        for (QLabel* label : {row.dateLabel(), row.timeLabel(), row.topicLabel(), row.roomLabel()}) {
            SCOPED_TRACE(label->objectName().toStdString());
            label->ensurePolished();
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            EXPECT_LE(needed, label->contentsRect().width()) << label->text().toStdString();
        }
    }
}

// A meeting's subject is written by whoever scheduled it: markup in it is shown as typed in the
// meeting rows and the recording rows, and neither the label nor its tooltip grows with it
// (an image tag of width 900 would otherwise make a 900 x 900 label).
TEST(MeetingRow, SubjectMarkupIsShownAsTyped)
{
    const QStringList subjects = {
        "<img width=900 height=900>",
        "<b>bold</b> & <i>it</i>",
        "<a href=\"http://a/\">link</a>",
        "<table width=900><td>x",
    };
    for (const QString& subject : subjects) {
        SCOPED_TRACE(subject.toStdString());
        InviteMeetingInfo info;
        info.room_id = "800300";
        info.start_time = QDateTime(QDate(2030, 1, 2), QTime(9, 0)).toSecsSinceEpoch();
        info.end_time = info.start_time + 3600;
        info.topic = subject;
        Cmitem listed(info);
        CMeettingItem invited(info);
        const QString path = "/tmp/" + subject;
        CQuarnetItem recorded(subject, "2030-01-02 09:00", path, nullptr);
        const std::vector<std::pair<QLabel*, QString>> labels = {{listed.topicLabel(), subject},
                                                                 {invited.topicLabel(), subject},
                                                                 {recorded.subjectLabel(), subject},
                                                                 {recorded.pathLabel(), path}};
        for (const auto& [label, typed] : labels) {
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            // As typed, or its start and an ellipsis where the row is too narrow.
            const QString shown = label->text();
            EXPECT_TRUE(shown == typed || (shown.endsWith(QChar(0x2026)) && typed.startsWith(shown.chopped(1))))
                << shown.toStdString();
            EXPECT_LE(label->sizeHint().height(), 40);
            EXPECT_LE(label->sizeHint().width(), 400);
            // The tooltip, laid out as a tooltip lays it out, reads as the text typed.
            QTextDocument tip;
            if (Qt::mightBeRichText(label->toolTip()))
                tip.setHtml(label->toolTip());
            else
                tip.setPlainText(label->toolTip());
            // The recording row's labels carry no tooltip.
            const bool recordingRow = label == recorded.subjectLabel() || label == recorded.pathLabel();
            EXPECT_EQ(tip.toPlainText(), recordingRow ? QString() : typed);
            EXPECT_LE(tip.size().height(), 100);
        }
        EXPECT_EQ(listed.topicLabel()->text(), subject);
        EXPECT_EQ(recorded.subjectLabel()->text(), subject);
    }
}

}  // namespace


namespace {

// Joining by number hands the signed-in user's name, own room and user id to the join page,
// which shows the room number grouped; logging off ends the hand-over.
TEST_F(SignedIn, JoinByNumberHandsTheSignedInUserToTheJoinPage)
{
    loginjoin* join = m_frame->joinPage();
    ASSERT_NE(join, nullptr);
    m_lobby->form()->toolButton_join_meeting->click();
    EXPECT_FALSE(m_lobby->isVisible());
    EXPECT_TRUE(join->isVisible());
    EXPECT_TRUE(join->isFromLobby());
    EXPECT_EQ(join->lobbyRoomId(), QString("800100"));
    EXPECT_FALSE(join->lobbyUserId().isEmpty());
    EXPECT_EQ(join->nameEdit()->text(), m_lobby->displayName());
    EXPECT_EQ(join->roomEdit()->text(), QString("800-100"));
    EXPECT_TRUE(join->useCurrentNameBox()->isHidden());
    EXPECT_EQ(join->getWndManager(), nullptr);

    emit m_lobby->sig_log_off();
    EXPECT_FALSE(join->isFromLobby());
    EXPECT_FALSE(join->useCurrentNameBox()->isHidden());
}

// What Qt does when the pointer comes onto a widget (the delivery of Enter marks it as under the
// pointer).
void pointerEnters(QWidget* w)
{
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(w, &enter);
    ASSERT_TRUE(w->underMouse());
}

// The lobby can hide while the pointer is on one of its widgets and no Leave comes (a pop-up menu
// held the pointer): that widget must not come back with the look of the pointer on it.
TEST_F(SignedIn, HidingTheLobbyMakesItsWidgetsForgetThePointer)
{
    Ui::brelclientClass* ui = m_lobby->form();
    ui->toolButton_metting->click();
    ASSERT_TRUE(waitUntil([&] { return ui->listWidget_meeting->count() == 2; }));
    auto* row = qobject_cast<Cmitem*>(ui->listWidget_meeting->itemWidget(ui->listWidget_meeting->item(0)));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->buttonStack()->isHidden()) << "a row shows its buttons only under the pointer";

    const struct {
        const char* what;
        QWidget* widget;
    } cases[] = {{"the account button", ui->toolButton_user}, {"a meeting row", row}};
    for (const auto& c : cases)
        pointerEnters(c.widget);
    ASSERT_FALSE(row->buttonStack()->isHidden());

    emit m_lobby->sig_change_usr();
    ASSERT_FALSE(m_lobby->isVisible());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.widget->underMouse());
    }
    EXPECT_TRUE(row->buttonStack()->isHidden()) << "the row never saw the pointer go";
}

}  // namespace
