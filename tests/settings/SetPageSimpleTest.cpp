// The settings window: what it shows of the room profile, what it writes back to setting.ini
// and when, the reconnect time's rules, the external-device check and the RTSP preview.
#include "CRoomProfile.h"
#include "CSetPageSimple.h"
#include "MsgBox.h"
#include "SettingsTestSupport.h"
#include "ui_CSetPageSimple.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

namespace t = vexo::ovk::test;

namespace {

// What setting.ini holds now, read by a profile of its own.
std::unique_ptr<CRoomProfile> reloadedProfile()
{
    std::unique_ptr<CRoomProfile> p(new CRoomProfile);
    p->LoadSettings();
    return p;
}

// Collects the client's log lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
            if (s_lines)
                s_lines->append(msg);
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    bool contains(const QString& text) const { return m_lines.join('\n').contains(text); }
    QString all() const { return m_lines.join('\n'); }

private:
    static QStringList* s_lines;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
QStringList* LogCapture::s_lines = nullptr;

}  // namespace

// Every test starts from the shipped settings and leaves them as it found them.
class SetPageSimpleTest : public RoomTest
{
protected:
    void SetUp() override
    {
        RoomTest::SetUp();
        QFile f(CRoomProfile::Instance()->settingsPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        m_saved = f.readAll();
    }
    void TearDown() override
    {
        writeSettings(m_saved);
        RoomTest::TearDown();
    }
    // Replaces setting.ini and has the one profile read it again.
    void writeSettings(const QByteArray& ini)
    {
        QFile f(CRoomProfile::Instance()->settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini);
        f.close();
        CRoomProfile::Instance()->LoadSettings();
    }

    QByteArray m_saved;
};

// The window coming up active hands the keyboard focus on: no row turns current (highlighted)
// while another section's page shows.
TEST_F(SetPageSimpleTest, ActivatedFirstShowingHighlightsNoOtherSection)
{
    CSetPageSimple page(nullptr);
    page.showSettings();
    QApplication::setActiveWindow(&page);
    QCoreApplication::processEvents();
    Ui::settingpage_simple* f = page.form();
    EXPECT_FALSE(f->listWidget->hasFocus());
    EXPECT_EQ(f->listWidget->currentRow(), -1);
    EXPECT_EQ(f->stackedWidget->currentWidget(), f->page_internet);
    page.close();
}

TEST_F(SetPageSimpleTest, FirstShowingOpensOnTheNetworkPageWithNoSectionChosen)
{
    CSetPageSimple page(nullptr);
    page.showSettings();
    Ui::settingpage_simple* f = page.form();
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(page.windowTitle(), QStringLiteral("设置"));
    EXPECT_EQ(f->stackedWidget->currentWidget(), f->page_internet);
    EXPECT_EQ(f->listWidget->currentRow(), -1);
    EXPECT_EQ(page.size(), QSize(647, 404));
    EXPECT_EQ(f->label_version->text(), QStringLiteral("v3.7.15"));
    EXPECT_TRUE(f->label_app_version->text().endsWith(QStringLiteral("版本号")));
    EXPECT_TRUE(f->btn_audioPreview->isHidden());
    EXPECT_TRUE(f->label_audioLevel->isHidden());

    // Each row shows its page.
    const char* rows[] = {"itembase", "itemaudio", "itemvideo", "itemouterDevs", "itemrecord", "itemabout", "iteminternet"};
    const QWidget* pages[] = {f->page_base, f->page_audio, f->page_video, f->page_4, f->page, f->page_about, f->page_internet};
    ASSERT_EQ(f->listWidget->count(), 7);
    for (int row = 6; row >= 0; --row) {
        SCOPED_TRACE(rows[row]);
        QListWidgetItem* item = f->listWidget->item(row);
        EXPECT_EQ(f->listWidget->itemWidget(item)->objectName(), QLatin1String(rows[row]));
        emit f->listWidget->itemClicked(item);
        EXPECT_EQ(f->stackedWidget->currentWidget(), pages[row]);
    }
    page.close();
}

TEST_F(SetPageSimpleTest, ClosingStoresEveryChangeAndTheNextShowingReadsItBack)
{
    QTemporaryDir recordings;
    CSetPageSimple page(nullptr);
    page.showSettings();
    Ui::settingpage_simple* f = page.form();
    const bool audioOn = !f->checkBox_2->isChecked();
    const bool videoOn = !f->checkBox_3->isChecked();
    const bool echo = !f->checkBox_echoCancel->isChecked();
    f->recordPath_lineEd->setText(recordings.path());
    f->recordType_com->setCurrentIndex(0);
    EXPECT_EQ(f->stackedWidget_2->currentIndex(), 0) << "screen recording shows its own options";
    f->audioRecoredType_com->setCurrentIndex(3);
    f->checkBox_onlyRecordAudio->setChecked(true);
    f->checkBox_4->setChecked(true);
    f->checkBox_5->setChecked(true);
    f->checkBox_2->setChecked(audioOn);
    f->checkBox_3->setChecked(videoOn);
    EXPECT_EQ(page.isOpenMicOnJoin(), audioOn) << "the lobby reads the box before the window closes";
    EXPECT_EQ(page.isOpenCameraOnJoin(), videoOn);
    f->checkBox_echoCancel->setChecked(echo);
    f->rbtn_audio->setChecked(true);
    f->lineEdit_rtspAddr->setText("rtsp://10.0.0.7:554/live");

    EXPECT_EQ(reloadedProfile()->getRtspDevAddr(), CRoomProfile::Instance()->getRtspDevAddr())
        << "nothing is written while the window is open";
    EXPECT_TRUE(page.close());
    EXPECT_FALSE(page.isVisible());

    auto stored = reloadedProfile();
    EXPECT_EQ(stored->getRecordFolder(), recordings.path());
    EXPECT_EQ(stored->getRecordType(), 0);
    EXPECT_EQ(stored->getAudioRecordType(), 3);
    EXPECT_TRUE(stored->isOnlyRecordAudio());
    EXPECT_TRUE(stored->isAttachThumbnailToRecord());
    EXPECT_TRUE(stored->isAttachTimestampToRecord());
    EXPECT_EQ(stored->isOpenAudio(), audioOn);
    EXPECT_EQ(stored->isOpenVideo(), videoOn);
    EXPECT_EQ(stored->isAudioAecDAEcho(), echo);
    EXPECT_EQ(stored->getExDevOption(), 2);
    EXPECT_EQ(stored->getRtspDevAddr(), QString("rtsp://10.0.0.7:554/live"));

    // A new page over the stored settings shows them.
    CRoomProfile::Instance()->LoadSettings();
    CSetPageSimple again(nullptr);
    again.showSettings();
    Ui::settingpage_simple* g = again.form();
    EXPECT_EQ(g->recordPath_lineEd->text(), recordings.path());
    EXPECT_EQ(g->recordType_com->currentIndex(), 0);
    EXPECT_EQ(g->stackedWidget_2->currentIndex(), 0);
    EXPECT_EQ(g->audioRecoredType_com->currentIndex(), 3);
    EXPECT_TRUE(g->checkBox_onlyRecordAudio->isChecked());
    EXPECT_EQ(g->checkBox_2->isChecked(), audioOn);
    EXPECT_EQ(g->checkBox_3->isChecked(), videoOn);
    EXPECT_EQ(g->checkBox_echoCancel->isChecked(), echo);
    EXPECT_TRUE(g->rbtn_audio->isChecked());
    EXPECT_EQ(g->lineEdit_rtspAddr->text(), QString("rtsp://10.0.0.7:554/live"));
    again.close();
}

TEST_F(SetPageSimpleTest, RtspChoiceWithoutAddressKeepsTheWindowOpenAndStoresNothing)
{
    CSetPageSimple page(nullptr);
    page.showSettings();
    Ui::settingpage_simple* f = page.form();
    const int optionBefore = reloadedProfile()->getExDevOption();
    f->checkBox_4->setChecked(!f->checkBox_4->isChecked());
    f->rbtn_video->setChecked(true);
    f->lineEdit_rtspAddr->clear();

    ModalAnswers answers;
    QString told;
    answers.push([&told](QDialog* d) {
        if (auto* box = qobject_cast<MsgBox*>(d))
            told = box->text();
        d->reject();
    });
    EXPECT_FALSE(page.close());
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(told, QStringLiteral("外部设备地址不能为空"));
    auto stored = reloadedProfile();
    EXPECT_EQ(stored->getExDevOption(), optionBefore) << "a refused close writes no key";
    EXPECT_EQ(stored->isAttachThumbnailToRecord(), CRoomProfile::Instance()->isAttachThumbnailToRecord());

    // Manual choice needs no address: the window closes and stores it.
    f->rbtn_manual->setChecked(true);
    EXPECT_TRUE(page.close());
    EXPECT_EQ(reloadedProfile()->getExDevOption(), 0);
    EXPECT_EQ(reloadedProfile()->getRtspDevAddr(), QString());
}

TEST_F(SetPageSimpleTest, UnknownExternalDeviceOptionLeavesTheButtonsAsTheyAre)
{
    writeSettings("[setting]\nexDevOption=7\nrtspDevAddr=rtsp://cam/1\n");
    CSetPageSimple page(nullptr);
    page.showSettings();
    EXPECT_TRUE(page.form()->rbtn_AudioVideo->isChecked());
    EXPECT_EQ(page.getExDevOption(), 1);
    page.setExDevOption(-1);
    EXPECT_EQ(page.getExDevOption(), 1);
    EXPECT_TRUE(page.close());
    EXPECT_EQ(reloadedProfile()->getExDevOption(), 1);
}

TEST_F(SetPageSimpleTest, ReconnectTimeTakesWholeMinutesFromOneTo9999)
{
    writeSettings("[setting]\nreconnecttime=5\n");
    struct Case {
        const char* typed;
        const char* shown;
        const char* stored;
    };
    const Case cases[] = {
        {"0", "1", "1"},      {"", "1", "1"},       {"0045", "45", "45"}, {"12a", "45", "45"},
        {"-3", "45", "45"},   {"9999", "9999", "9999"}, {" 7", "9999", "9999"}, {"7", "7", "7"},
    };
    CSetPageSimple page(nullptr);
    Ui::settingpage_simple* f = page.form();
    EXPECT_EQ(f->lineEdit_reconnecttime->text(), QString("5"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        f->lineEdit_reconnecttime->setText(QString::fromUtf8(c.typed));
        f->btn_changereconnecttime->click();
        EXPECT_EQ(f->lineEdit_reconnecttime->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(reloadedProfile()->getReconnectTime(), QString::fromUtf8(c.stored)) << "stored at once";
        // The line edit alone answers: the page says nothing besides its own labels.
        QStringList texts;
        for (const QLabel* label : f->page_internet->findChildren<QLabel*>())
            texts << label->text();
        texts.sort();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("网络"), QStringLiteral("重连时间(分钟)："),
                                      QStringLiteral("（请输入正整数）")}));
    }
    EXPECT_EQ(f->lineEdit_reconnecttime->maxLength(), 4);
}

// The network page shows its form whole: 确认修改 lies inside the form's box, at the height
// its style asks for.
TEST_F(SetPageSimpleTest, TheNetworkPageShowsItsButtonWhole)
{
    CSetPageSimple page(nullptr);
    Ui::settingpage_simple* f = page.form();
    page.show();
    f->stackedWidget->setCurrentWidget(f->page_internet);
    QApplication::processEvents();
    QPushButton* button = f->btn_changereconnecttime;
    const QRect place(button->mapTo(f->layoutWidget, QPoint(0, 0)), button->size());
    EXPECT_TRUE(f->layoutWidget->rect().contains(place))
        << "确认修改 reaches out of the form: " << place.y() << "+" << place.height() << " of " << f->layoutWidget->height();
    EXPECT_GE(button->height(), button->sizeHint().height());
}

// The about page's first line holds the whole product name and 版本号.
TEST_F(SetPageSimpleTest, TheAboutPageShowsTheWholeProductName)
{
    CSetPageSimple page(nullptr);
    QLabel* line = page.form()->label_app_version;
    EXPECT_EQ(line->text(), getStringVar(QStringLiteral("ovk3.name")) + QStringLiteral("版本号"));
    EXPECT_GE(line->width(), line->sizeHint().width()) << line->text().toStdString();
}

// The page comes up where it stands; placing a window that names no place is the window
// manager's.
TEST_F(SetPageSimpleTest, ShowingTheSettingsLeavesTheWindowWhereItIs)
{
    CSetPageSimple page(nullptr);
    page.move(17, 23);
    page.showSettings();
    EXPECT_EQ(page.pos(), QPoint(17, 23));
    page.close();
    page.showSettings();
    EXPECT_EQ(page.pos(), QPoint(17, 23));
    page.close();
}

TEST_F(SetPageSimpleTest, ReconnectForeverDisablesTheTimeAndStoresMinusOne)
{
    writeSettings("[setting]\nreconnecttime=-1\n");
    CSetPageSimple page(nullptr);
    Ui::settingpage_simple* f = page.form();
    EXPECT_TRUE(f->checkBox_forever->isChecked());
    EXPECT_EQ(f->lineEdit_reconnecttime->text(), QStringLiteral("一直重连"));
    EXPECT_FALSE(f->lineEdit_reconnecttime->isEnabled());
    EXPECT_FALSE(f->btn_changereconnecttime->isEnabled());

    f->checkBox_forever->click();
    EXPECT_EQ(f->lineEdit_reconnecttime->text(), QString("1"));
    EXPECT_TRUE(f->btn_changereconnecttime->isEnabled());
    EXPECT_EQ(reloadedProfile()->getReconnectTime(), QString("1"));
    f->checkBox_forever->click();
    EXPECT_FALSE(f->lineEdit_reconnecttime->isEnabled());
    EXPECT_EQ(reloadedProfile()->getReconnectTime(), QString("-1"));
}

TEST_F(SetPageSimpleTest, MissingRecordFolderShowsTheProgramsFolderAndStoresItOnlyOnClose)
{
    const QString missing = getAppDir() + "no/such/parent/rec";
    writeSettings("[setting]\nscRecordedFilesPath=" + missing.toUtf8() + "\n");
    CSetPageSimple page(nullptr);
    page.showSettings();
    const QString fallback = getAppDir() + "custom/Quarnets";
    EXPECT_EQ(page.form()->recordPath_lineEd->text(), fallback);
    EXPECT_TRUE(QDir(fallback).exists());
    EXPECT_EQ(reloadedProfile()->getRecordFolder(), missing) << "written only when the window closes";
    EXPECT_TRUE(page.close());
    EXPECT_EQ(reloadedProfile()->getRecordFolder(), fallback);
}

TEST_F(SetPageSimpleTest, RtspPreviewRunsUntilCloseAndLogsNoPassword)
{
    LogCapture log;
    CSetPageSimple page(nullptr);
    page.showSettings();
    Ui::settingpage_simple* f = page.form();

    // No address: the button springs back and the engine is not asked.
    f->lineEdit_rtspAddr->clear();
    f->btn_videoPreview->click();
    EXPECT_FALSE(f->btn_videoPreview->isChecked());
    EXPECT_TRUE(t::callsNamed("RtspClient::start").empty());

    f->lineEdit_rtspAddr->setText("rtsp://admin:s3cret@cam.local:554/live");
    f->btn_videoPreview->click();
    EXPECT_TRUE(CSetPageSimple::isPreviewRunning());
    EXPECT_EQ(t::callsNamed("RtspClient::start").size(), 1u);
    EXPECT_EQ(t::callsNamed("RtspClient::setRender").size(), 1u);
    EXPECT_TRUE(log.contains("ri = ")) << log.all().toStdString();
    EXPECT_TRUE(log.contains("rtsp://cam.local:554/live")) << log.all().toStdString();
    EXPECT_FALSE(log.contains("s3cret"));
    EXPECT_FALSE(log.contains("admin"));

    // Closing stops it; the next showing starts with an empty preview area.
    EXPECT_TRUE(page.close());
    EXPECT_FALSE(CSetPageSimple::isPreviewRunning());
    EXPECT_TRUE(log.contains("RTSP Video is stopping"));
    EXPECT_EQ(t::callsNamed("RtspClient::destroy").size(), 1u);
    page.showSettings();
    EXPECT_FALSE(f->btn_videoPreview->isChecked());
    EXPECT_TRUE(f->frame->findChildren<QWidget*>().isEmpty());
    f->rbtn_manual->setChecked(true);
    page.close();
}

TEST_F(SetPageSimpleTest, FailedRtspStartShowsTheEngineTextAndReleasesThePreview)
{
    CSetPageSimple page(nullptr);
    page.showSettings();
    Ui::settingpage_simple* f = page.form();
    f->lineEdit_rtspAddr->setText("http://not-rtsp/");
    ModalAnswers answers;
    int shown = 0;
    answers.push([&shown](QDialog* d) {
        ++shown;
        d->accept();
    });
    f->btn_videoPreview->click();
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(CSetPageSimple::isPreviewRunning());
    EXPECT_FALSE(f->btn_videoPreview->isChecked());
    EXPECT_TRUE(f->frame->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(t::callsNamed("RtspClient::destroy").size(), 1u);
}

TEST(AddressForLog, LeavesOutUserAndPassword)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"rtsp://admin:pw@10.0.0.1:554/live", "rtsp://10.0.0.1:554/live"},
        {"rtsp://user@cam/stream", "rtsp://cam/stream"},
        {"rtsp://a:b@c@cam/x", "rtsp://cam/x"},
        {"rtsp://cam/path@tag", "rtsp://cam/path@tag"},
        {"rtsp://cam", "rtsp://cam"},
        {"", ""},
        {"/x@y", "/x@y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(addressForLog(QString::fromUtf8(c.in)).toStdString(), c.out);
    }
}
