#include "AppUtils.h"
#include "CRoomProfile.h"
#include "CSetUrlDlg.h"
#include "HttpSender.h"
#include "CSerializeUserData.h"
#include "SigninSupport.h"
#include "brelclient.h"
#include "loginframe.h"
#include "loginjoin.h"
#include "qt_pixels.h"
#include "ui_CSetUrlDlg.h"
#include "ui_loginframe.h"

#include <ovkengine/ovk_test_control.h>
#include <ovkengine/ovkengine.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QPushButton>
#include <QLabel>
#include <QMouseEvent>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using vexo::ovk::IOVKEngine;
namespace sim = vexo::ovk::test;

QMutex g_linesMutex;
QStringList g_lines;  // guarded by g_linesMutex
void keepLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_linesMutex);
    g_lines << text;
}

int loginRequests()
{
    int n = 0;
    for (const auto& r : testService().requests())
        if (r.path.startsWith("/ovk2api/v1/auth/"))
            ++n;
    return n;
}

class SignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::reset();
        testService().clearFailures();
        testService().clearRequests();
        QFile::remove(CSerializeUserData::filePath());
        CRoomProfile::Instance()->setIsAutoLogin(false);
        {
            QMutexLocker lock(&g_linesMutex);
            g_lines.clear();
        }
        m_previousHandler = qInstallMessageHandler(keepLine);
    }
    void TearDown() override
    {
        m_frame.reset();
        qInstallMessageHandler(m_previousHandler);
        sim::reset();
    }

    loginframe* makeFrame(int answerDelayMs = 0)
    {
        m_frame = std::make_unique<loginframe>();
        m_frame->setAnswerDelayMs(answerDelayMs);
        m_frame->showAtStart();
        m_frame->form()->pushButton_loginPage->click();
        return m_frame.get();
    }

    void typeAndSignIn(const QString& account, const QString& password)
    {
        m_frame->form()->lineEdit_user->setText(account);
        m_frame->form()->lineEdit_pwd->setText(password);
        m_frame->form()->pushButton_login->click();
    }

    QString allLines()
    {
        QMutexLocker lock(&g_linesMutex);
        return g_lines.join('\n');
    }

    std::unique_ptr<loginframe> m_frame;
    QtMessageHandler m_previousHandler = nullptr;
};

// The two logo labels hold neither text nor picture: the program's style sheet draws the logo
// into them, whole, above the first page's buttons and in the sign-in page's left half. 返回
// lies in the sign-in page's bottom left corner, wholly inside the page.
TEST_F(SignIn, TheStyleSheetDrawsTheLogoAndBackLiesInItsCorner)
{
    const QString before = qApp->styleSheet();
    const auto restore = qScopeGuard([&] { qApp->setStyleSheet(before); });
    const QString sheet = readFileWithAbsPath(QStringLiteral("custom/qss/loginframe.qss"));
    ASSERT_FALSE(sheet.isEmpty()) << "the program's style sheet is missing";
    qApp->setStyleSheet(sheet);
    const QImage logo(getAppDir() + QStringLiteral("custom/images/logo.png"));
    ASSERT_FALSE(logo.isNull());
    // The logo's blue ground, most of its pixels.
    const QColor blue = logo.pixelColor(8, logo.height() / 2);
    const int logoBlue = pixelsNear(logo, blue);
    ASSERT_GT(logoBlue, logo.width() * logo.height() / 2);

    loginframe* frame = makeFrame();
    for (QLabel* label : {frame->form()->label_logo, frame->form()->label_right_logo}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(label->text().isEmpty());
        EXPECT_TRUE(label->pixmap(Qt::ReturnByValue).isNull()) << "the code set the picture";
        frame->form()->stackedWidget->setCurrentWidget(label->parentWidget());
        QApplication::processEvents();
        const int shown = pixelsNear(label->grab().toImage(), blue);
        EXPECT_GE(shown, logoBlue * 9 / 10) << "the logo is not drawn whole";
        EXPECT_LE(shown, logoBlue * 11 / 10) << "the logo is drawn larger than it is";
    }
    const QRect back = frame->form()->pushButton_back->geometry();
    EXPECT_EQ(back, QRect(15, 230, 93, 28));
    EXPECT_LE(back.bottom() + 1, frame->form()->pagelogin->height()) << "返回 is cut off";
}

// The program's style sheet gives the sign-in frame's buttons no picture: each carries its text
// from the string table, so that none stands blank.
TEST_F(SignIn, TheButtonsCarryTheirTextsUnderTheStyleSheet)
{
    const QString before = qApp->styleSheet();
    const auto restore = qScopeGuard([&] { qApp->setStyleSheet(before); });
    qApp->setStyleSheet(readFileWithAbsPath(QStringLiteral("custom/qss/loginframe.qss")));
    loginframe* frame = makeFrame();
    const std::pair<QPushButton*, const char*> buttons[] = {
        {frame->form()->pushButton_joinPage, "ovk3.login.btn.join_page"},
        {frame->form()->pushButton_loginPage, "ovk3.login.btn.login_page"},
        {frame->form()->pushButton_url, "ovk3.login.btn.server"},
        {frame->form()->pushButton_login, "ovk3.login.btn.login"},
        {frame->form()->pushButton_back, "ovk3.login.btn.back"},
    };
    for (const auto& [button, key] : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(getStringVar(key).isEmpty()) << "the string table has no text for " << key;
        EXPECT_EQ(button->text(), getStringVar(key));
        EXPECT_TRUE(button->icon().isNull());
    }
}

// The sign-in button keeps the form's size (62 x 23) under the program's style sheet and lies
// wholly inside the form: a sheet that makes it taller pushes its bottom edge out of the form,
// where it is cut off.
TEST_F(SignIn, TheSignInButtonShowsWholeUnderTheStyleSheet)
{
    const QString before = qApp->styleSheet();
    const QString sheet = readFileWithAbsPath(QStringLiteral("custom/qss/loginframe.qss"));
    ASSERT_FALSE(sheet.isEmpty()) << "the program's style sheet is missing";
    qApp->setStyleSheet(sheet);
    loginframe* frame = makeFrame();
    QPushButton* login = frame->form()->pushButton_login;
    frame->form()->gridLayout->activate();
    QApplication::processEvents();
    QWidget* form = frame->form()->layoutWidget;
    const QRect place(login->mapTo(form, QPoint(0, 0)), login->size());
    EXPECT_EQ(login->size(), QSize(62, 23)) << "the style sheet changed the button's size";
    EXPECT_TRUE(form->rect().contains(place)) << "the button reaches out of the form: " << place.y() << "+"
                                              << place.height() << " of " << form->height();
    qApp->setStyleSheet(before);
}

// Back from the guest join page the first window returns to the middle of its screen, placed by
// the program (a window without a place of its own lands in the corner).
TEST_F(SignIn, FirstWindowComesBackCentredAfterTheJoinPage)
{
    loginframe* frame = makeFrame();
    frame->form()->pushButton_back->click();
    frame->form()->pushButton_joinPage->click();
    EXPECT_FALSE(frame->isVisible());
    // The join page's 返回.
    emit frame->joinPage()->sig_close_wnd(false);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->testAttribute(Qt::WA_Moved));
    EXPECT_EQ(frame->pos(), centredOnScreen(frame->frameGeometry().size(), frame->screen()));
}

// 切换账号 in the lobby's account menu (▾ beside the name) leaves the password of the account
// left nowhere: not in the field (nor in its undo history), not in the user data, and so not in
// the file written at the end. A password remembered for automatic sign-in goes with it, and
// automatic sign-in goes off: a later 登录 does not sign the old account in again.
TEST_F(SignIn, SwitchingAccountLeavesNoPasswordAnywhere)
{
    struct Case {
        const char* name;
        bool remembered;  // signed in automatically with the remembered password
    };
    for (const Case& c : {Case{"typed", false}, Case{"remembered", true}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(CSerializeUserData::filePath());
        CRoomProfile::Instance()->setIsAutoLogin(c.remembered);
        if (c.remembered) {
            CSerializeUserData seed;
            seed.account = "demo@talvane.test";
            seed.password = "demo1234";
            seed.setKeepPassword(true);
            seed.SaveData();
            m_frame = std::make_unique<loginframe>();
            m_frame->setAnswerDelayMs(0);
            m_frame->showAtStart();
        } else {
            makeFrame();
            // Typed key by key, as the user does: the field's undo history holds every key.
            m_frame->form()->lineEdit_user->setText("demo@talvane.test");
            QTest::keyClicks(m_frame->form()->lineEdit_pwd, "demo1234");
            m_frame->form()->pushButton_login->click();
        }
        loginframe* frame = m_frame.get();
        ASSERT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));
        ASSERT_EQ(frame->userData()->password, QString("demo1234")) << "the user data never held the password";

        QAction* switchUser = nullptr;
        for (QAction* a : frame->lobby()->form()->toolButton_user->menu()->actions())
            if (a->text() == getStringVar("ovk3.switch_account"))
                switchUser = a;
        ASSERT_NE(switchUser, nullptr) << "the account menu offers no 切换账号";
        switchUser->trigger();
        EXPECT_TRUE(frame->isVisible());
        EXPECT_FALSE(frame->lobby()->isVisible());
        EXPECT_EQ(frame->form()->stackedWidget->currentIndex(), 1);
        EXPECT_EQ(frame->form()->lineEdit_user->text(), QString("demo@talvane.test"));
        EXPECT_FALSE(frame->form()->pushButton_login->isEnabled());
        QLineEdit* password = frame->form()->lineEdit_pwd;
        EXPECT_TRUE(password->text().isEmpty());
        // What undo would bring back, were the field not a password field.
        password->setEchoMode(QLineEdit::Normal);
        password->undo();
        EXPECT_TRUE(password->text().isEmpty()) << "the field's history keeps " << password->text().toStdString();
        password->setText(QString());
        password->setEchoMode(QLineEdit::Password);
        EXPECT_TRUE(frame->userData()->password.isEmpty()) << "the user data keeps the old password";
        EXPECT_FALSE(CRoomProfile::Instance()->isAutoLogin());
        EXPECT_FALSE(frame->form()->checkBox->isChecked());

        // 返回, then 登录 on the first page: the sign-in page waits for the next account.
        testService().clearRequests();
        frame->form()->pushButton_back->click();
        frame->form()->pushButton_loginPage->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(frame->form()->stackedWidget->currentIndex(), 1);
        EXPECT_EQ(loginRequests(), 0) << "the old account signed in again by itself";

        // The file the client writes as it ends keeps the account, not the password.
        m_frame.reset();
        CSerializeUserData stored;
        stored.ReadData();
        EXPECT_EQ(stored.account, QString("demo@talvane.test"));
        EXPECT_TRUE(stored.password.isEmpty()) << "the file keeps the old password";
        sim::reset();
    }
}

TEST_F(SignIn, DemoAccountReachesTheLobby)
{
    loginframe* frame = makeFrame();
    typeAndSignIn("demo@talvane.test", "demo1234");
    EXPECT_EQ(frame->form()->stackedWidget->currentIndex(), 2);
    ASSERT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));

    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(frame->isEngineReady());
    EXPECT_TRUE(IOVKEngine::Instance()->isInitialized());
    EXPECT_EQ(frame->userState(), 513);
    EXPECT_EQ(frame->lobby()->nameLabel()->text(), QString("Demo User"));
    const LoginRespond& answer = frame->loginRespond();
    CRoomProfile* profile = CRoomProfile::Instance();
    EXPECT_EQ(profile->getToken(), answer.room_token);
    EXPECT_FALSE(answer.room_token.isEmpty());
    EXPECT_EQ(profile->getSessionId(), answer.session_id);
    EXPECT_EQ(profile->getRoomId(), QString("800100"));
    // The engine was started once, after an uninit, against the profile's address.
    const auto inits = sim::callsNamed("IOVKEngine::init");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_NE(inits[0].args.find(profile->getSiteUrl().toStdString()), std::string::npos);

    // The account is remembered; without automatic sign-in the password is not.
    CSerializeUserData stored;
    stored.ReadData();
    EXPECT_EQ(stored.account, QString("demo@talvane.test"));
    EXPECT_TRUE(stored.password.isEmpty());

    // No secret of the sign-in reached the log.
    const QString log = allLines();
    EXPECT_TRUE(log.contains("init engine success!"));
    EXPECT_FALSE(log.contains(answer.room_token));
    EXPECT_FALSE(log.contains(answer.session_id));
    EXPECT_FALSE(log.contains("demo1234"));
}

TEST_F(SignIn, AutomaticSignInKeepsThePasswordForNextTime)
{
    CSerializeUserData seed;
    seed.account = "demo@talvane.test";
    seed.password = "demo1234";
    seed.setKeepPassword(true);
    seed.SaveData();
    CRoomProfile::Instance()->setIsAutoLogin(true);
    m_frame = std::make_unique<loginframe>();
    m_frame->setAnswerDelayMs(0);
    m_frame->showAtStart();
    ASSERT_TRUE(waitUntil([&] { return m_frame->lobby()->isVisible(); }));
    CSerializeUserData stored;
    stored.ReadData();
    EXPECT_EQ(stored.password, QString("demo1234"));
}

struct FailCase {
    const char* name;
    QString account;
    QString password;
    QString labelKey;   // the error label's text key, or empty
    QString boxKey;     // the modal box's text key, or empty
};

TEST_F(SignIn, FailedSignInsReturnToTheSignInPage)
{
    const std::vector<FailCase> cases = {
        {"wrong password", "demo@talvane.test", "wrong-one", "ovk3.login.fail.pwd_account", QString()},
        {"unknown account", "nobody@talvane.test", "whatever", "ovk3.login.fail.pwd_account", QString()},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        loginframe* frame = makeFrame();
        ModalAnswerer boxes;
        typeAndSignIn(c.account, c.password);
        ASSERT_TRUE(waitUntil([&] { return frame->connectionState() == 256; }));
        EXPECT_EQ(frame->form()->label_err_tips->text(), getStringVar(c.labelKey));
        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_EQ(frame->form()->stackedWidget->currentIndex(), 1);
        EXPECT_TRUE(frame->form()->lineEdit_pwd->text().isEmpty());
        EXPECT_FALSE(frame->lobby()->isVisible());
        EXPECT_FALSE(IOVKEngine::Instance()->isInitialized());
        m_frame.reset();
    }
}

// The service's throttle (10006) judged nothing: the user is told to try again shortly, never
// that the account or password was wrong.
TEST_F(SignIn, ASignInTheThrottleRefusedSaysSoAndNotWrongPassword)
{
    testService().setFailure(QStringLiteral("/ovk2api/v1/auth/login"), meetingservice::FailRule::code(10006));
    loginframe* frame = makeFrame();
    ModalAnswerer boxes;
    typeAndSignIn("demo@talvane.test", "demo1234");
    ASSERT_TRUE(waitUntil([&] { return frame->connectionState() == 256; }));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("尝试过于频繁，请稍后再试"));
    EXPECT_NE(frame->form()->label_err_tips->text(), getStringVar("ovk3.login.fail.pwd_account"));
    EXPECT_EQ(frame->form()->stackedWidget->currentIndex(), 1);
    EXPECT_FALSE(frame->lobby()->isVisible());
    // Nothing keeps the form busy: the next sign-in goes through.
    testService().clearFailures();
    typeAndSignIn("demo@talvane.test", "demo1234");
    EXPECT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));
}

TEST_F(SignIn, ServiceDownShowsTheConnectionMessage)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString url = profile->getSiteUrl();
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    profile->SetSiteUrl(QString("http://127.0.0.1:%1").arg(closedPort));
    loginframe* frame = makeFrame();
    ModalAnswerer boxes;
    typeAndSignIn("demo@talvane.test", "demo1234");
    const bool answered = waitUntil([&] { return frame->connectionState() == 256; });
    profile->SetSiteUrl(url);
    ASSERT_TRUE(answered);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], getStringVar("ovk3.login.fail.connect_net"));
    EXPECT_EQ(boxes.kinds[0], QString("error"));
    EXPECT_EQ(frame->form()->stackedWidget->currentIndex(), 1);
    EXPECT_FALSE(frame->lobby()->isVisible());
}

// Starting the engine while it runs ends the running session first: each start is an uninit and
// then an init, and the new one succeeds.
TEST_F(SignIn, EngineStartedAgainEndsTheRunningSessionFirst)
{
    loginframe* frame = makeFrame();
    typeAndSignIn("demo@talvane.test", "demo1234");
    ASSERT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));
    ASSERT_TRUE(IOVKEngine::Instance()->isInitialized());
    sim::clearCallLog();
    ModalAnswerer boxes;
    frame->initSdkWithToken(frame->loginRespond().room_token, false);
    ASSERT_TRUE(waitUntil([&] { return frame->isEngineReady() && IOVKEngine::Instance()->isInitialized(); }));
    QStringList order;
    for (const auto& call : sim::callLog())
        if (call.name == "IOVKEngine::init" || call.name == "IOVKEngine::uninit")
            order << QString::fromStdString(call.name);
    EXPECT_EQ(order, QStringList({"IOVKEngine::uninit", "IOVKEngine::init"}));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(", ").toStdString();
}

TEST_F(SignIn, EngineInitFailureStopsBeforeTheLobby)
{
    struct Case {
        const char* name;
        const char* call;
        int code;
        QString kind;
        QString textKey;
    };
    const std::vector<Case> cases = {
        {"refused at once", "IOVKEngine::init", 1008, "messagebox", "ovk3.login.fail.init_engine"},
        {"failed later", "onInitResult", 1001, "messagebox", "ovk3.login.fail.init_engine"},
        {"network", "onInitResult", 1016, "error", "ovk3.join.fail.connect_net"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::forceResult(c.call, c.code);
        loginframe* frame = makeFrame();
        ModalAnswerer boxes;
        typeAndSignIn("demo@talvane.test", "demo1234");
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.kinds[0], c.kind);
        EXPECT_TRUE(boxes.texts[0].startsWith(getStringVar(c.textKey))) << boxes.texts[0].toStdString();
        if (c.kind == "messagebox") {
            EXPECT_TRUE(boxes.texts[0].contains(QString::number(c.code)));
            // The box's text speaks the interface's language; its one button is Qt's own Yes,
            // the default.
            const QRegularExpression latin("[A-Za-z]");
            EXPECT_FALSE(boxes.texts[0].contains(latin)) << boxes.texts[0].toStdString();
            QMessageBox plain;
            plain.setStandardButtons(QMessageBox::Yes);
            EXPECT_EQ(boxes.buttons, QStringList{plain.button(QMessageBox::Yes)->text()});
            EXPECT_EQ(boxes.defaults, QStringList{plain.button(QMessageBox::Yes)->text()});
        }
        EXPECT_EQ(frame->form()->stackedWidget->currentIndex(), 1);
        EXPECT_FALSE(frame->isEngineReady());
        EXPECT_FALSE(frame->isRenewalPending());
        EXPECT_FALSE(frame->isSignInPending());
        EXPECT_FALSE(frame->lobby()->isVisible());
        // After the failure the user can sign in again, and this time it works.
        typeAndSignIn("demo@talvane.test", "demo1234");
        ASSERT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));
        m_frame.reset();
    }
}

// A renewal whose engine start failed is over: a later, ordinary sign-in enters the lobby
// instead of resuming the meeting that renewal was for.
TEST_F(SignIn, FailedRenewalDoesNotHijackTheNextSignIn)
{
    loginframe* frame = makeFrame();
    frame->setRenewalPending(true);
    sim::forceResult("onInitResult", 1001);
    ModalAnswerer boxes;
    typeAndSignIn("demo@talvane.test", "demo1234");
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_FALSE(frame->isRenewalPending());
    typeAndSignIn("demo@talvane.test", "demo1234");
    ASSERT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));
    EXPECT_EQ(frame->userState(), 513);
}

TEST_F(SignIn, EmptyFieldsSendNothing)
{
    loginframe* frame = makeFrame();
    frame->form()->lineEdit_user->clear();
    frame->slot_login_brel();
    EXPECT_EQ(frame->form()->label_err_tips->text(), getStringVar("ovk3.login.fail.mail_account"));
    frame->form()->lineEdit_user->setText("demo@talvane.test");
    frame->slot_return_lgoin();
    EXPECT_EQ(frame->form()->label_err_tips->text(), getStringVar("ovk3.login.fail.empty_pwd"));
    EXPECT_NE(frame->form()->label_err_tips->text(), QString("system upgrading"));
    QCoreApplication::processEvents();
    EXPECT_EQ(loginRequests(), 0);
    // A click into a field clears the message.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame->form()->lineEdit_user, &press);
    EXPECT_TRUE(frame->form()->label_err_tips->text().isEmpty());
}

TEST_F(SignIn, ButtonNeedsSixCharactersButEnterAlwaysSignsIn)
{
    loginframe* frame = makeFrame();
    frame->form()->lineEdit_pwd->setText("12345");
    EXPECT_FALSE(frame->form()->pushButton_login->isEnabled());
    frame->form()->lineEdit_pwd->setText("123456");
    EXPECT_TRUE(frame->form()->pushButton_login->isEnabled());
    frame->form()->lineEdit_user->setText("demo@talvane.test");
    frame->form()->lineEdit_pwd->setText("x");
    ModalAnswerer boxes;
    emit frame->form()->lineEdit_pwd->returnPressed();
    ASSERT_TRUE(waitUntil([&] { return frame->connectionState() == 256; }));
    EXPECT_EQ(loginRequests(), 1);
}

// Typing the password logs its length at every change, never its text.
TEST_F(SignIn, TypingThePasswordLogsItsLengthNeverItsText)
{
    loginframe* frame = makeFrame();
    {
        QMutexLocker lock(&g_linesMutex);
        g_lines.clear();
    }
    QTest::keyClicks(frame->form()->lineEdit_pwd, "zq7secret");
    EXPECT_TRUE(frame->form()->pushButton_login->isEnabled());
    QMutexLocker lock(&g_linesMutex);
    QStringList lengths;
    for (const QString& line : qAsConst(g_lines)) {
        EXPECT_FALSE(line.contains("zq7") || line.contains("secret")) << line.toStdString();
        const int at = line.indexOf("password length");
        if (at >= 0)
            lengths << line.mid(at + int(strlen("password length"))).trimmed();
    }
    EXPECT_EQ(lengths, QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(SignIn, NoSecondSignInWhileTheFirstIsUnderWay)
{
    loginframe* frame = makeFrame(300);
    typeAndSignIn("demo@talvane.test", "demo1234");
    // A click and a link's session sign-in while the request is out, and again while its answer
    // waits in its local event loop.
    int fired = 0;
    for (int at : {1, 150}) {
        QTimer::singleShot(at, frame, [frame, &fired] {
            frame->slot_login_brel();
            frame->slot_login_by_session("abc");
            ++fired;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(loginRequests(), 1);
    EXPECT_EQ(sim::callsNamed("IOVKEngine::init").size(), 1u);
}

TEST_F(SignIn, LinkSessionDoesNotSwitchAccountsSilently)
{
    loginframe* frame = makeFrame();
    typeAndSignIn("demo@talvane.test", "demo1234");
    ASSERT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));
    const int before = loginRequests();
    ModalAnswerer declines(0);
    frame->directJoinMeeting({{"sessionId", "another-session"}, {"id", "999"}});
    ASSERT_EQ(declines.texts.size(), 1);
    EXPECT_EQ(declines.texts[0], QStringLiteral("是否切换用户，登录指定账户"));
    QCoreApplication::processEvents();
    EXPECT_EQ(loginRequests(), before);
    EXPECT_TRUE(frame->lobby()->isVisible());
    EXPECT_EQ(frame->userState(), 513);
    EXPECT_TRUE(frame->launchMap().isEmpty());
}

// A link that asks for a device joins only once the user agrees; declined, the join page stays
// filled in and nothing is joined.
TEST_F(SignIn, LinkDevicesAreOnlyOfferedUntilTheUserAgrees)
{
    loginframe* frame = makeFrame();
    ModalAnswerer declines(0);
    frame->directJoinMeeting({{"id", "800100"}, {"name", "guest"}, {"isOpenVideo", "TRUE"}, {"isOpenAudio", "no"}});
    ASSERT_EQ(declines.texts.size(), 1);
    EXPECT_TRUE(declines.texts[0].contains(QStringLiteral("摄像头"))) << declines.texts[0].toStdString();
    EXPECT_FALSE(declines.texts[0].contains(QStringLiteral("麦克风"))) << declines.texts[0].toStdString();
    EXPECT_TRUE(frame->joinPage()->isVisible());
    EXPECT_EQ(frame->joinPage()->roomEdit()->text(), QString("800100"));
    EXPECT_EQ(frame->joinPage()->currentPage(), int(loginjoin::kEntryPage));
    EXPECT_TRUE(frame->joinPage()->wantsVideo());
    EXPECT_FALSE(frame->joinPage()->wantsAudio());
    EXPECT_FALSE(IOVKEngine::Instance()->isInitialized());
}

TEST_F(SignIn, SessionLinkWhenSignedOutSignsInWithIt)
{
    // A session of the demo account, as a link made by the web site would carry it.
    loginframe* first = makeFrame();
    typeAndSignIn("demo@talvane.test", "demo1234");
    ASSERT_TRUE(waitUntil([&] { return first->lobby()->isVisible(); }));
    const QString session = first->loginRespond().session_id;
    m_frame.reset();
    sim::reset();

    loginframe* frame = makeFrame();
    ModalAnswerer agrees(1);
    frame->directJoinMeeting({{"sessionId", session}});
    ASSERT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));
    // The link's account is the user's choice, asked once.
    EXPECT_EQ(agrees.texts, QStringList({QStringLiteral("是否登录链接指定的账户？")}));
    EXPECT_EQ(frame->loginRespond().session_id, session);
}

// A session link the client was started with keeps the frame hidden while it runs; when its road
// ends without the lobby (the user declines, the service refuses the session, no service address
// is set) the frame shows, as at a start without the link, so that the client is never left on no
// window at all.
TEST_F(SignIn, ASessionLinkAtStartThatEndsWithoutTheLobbyShowsTheFrame)
{
    // A session of the demo account, as a link made by the web site would carry it.
    makeFrame();
    typeAndSignIn("demo@talvane.test", "demo1234");
    ASSERT_TRUE(waitUntil([&] { return m_frame->lobby()->isVisible(); }));
    const QString session = m_frame->loginRespond().session_id;
    m_frame.reset();
    sim::reset();

    CRoomProfile* profile = CRoomProfile::Instance();
    const QString url = profile->getSiteUrl();
    const auto restore = qScopeGuard([&] { profile->SetSiteUrl(url); });
    const struct {
        const char* name;
        int answer;
        bool address;
        bool session;       // the link carries the session above, else one the service refuses
        bool engineFails;
        int requests;
    } cases[] = {
        {"declined", 0, true, false, false, 0},
        {"refused by the service", 1, true, false, false, 1},
        {"no service address", 1, false, false, false, 0},
        {"the engine does not start", 1, true, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        profile->SetSiteUrl(c.address ? url : QString());
        testService().clearRequests();
        sim::reset();
        if (c.engineFails)
            sim::forceResult("onInitResult", 1016);
        m_frame = std::make_unique<loginframe>();
        m_frame->setAnswerDelayMs(0);
        ASSERT_FALSE(m_frame->isVisible());
        ModalAnswerer boxes(c.answer);
        m_frame->directJoinMeeting({{"sessionId", c.session ? session : QStringLiteral("not-a-session")}});
        ASSERT_TRUE(waitUntil([&] { return m_frame->isVisible(); })) << boxes.texts.join('|').toStdString();
        EXPECT_EQ(boxes.texts.value(0), QStringLiteral("是否登录链接指定的账户？"));
        QCoreApplication::processEvents();
        EXPECT_EQ(loginRequests(), c.requests);
        EXPECT_FALSE(m_frame->lobby()->isVisible());
        EXPECT_FALSE(m_frame->joinPage()->isVisible());
        EXPECT_FALSE(m_frame->isSignInPending());
        m_frame.reset();
    }
}

TEST_F(SignIn, UninstallMessageQuitsAndTakesEverythingDown)
{
    loginframe* frame = makeFrame();
    EXPECT_TRUE(frame->paramThread().waitServing(5000));
    ASSERT_NE(frame->findChild<QSystemTrayIcon*>("systemtray"), nullptr);
    frame->directJoinMeeting({{"uninstall", "true"}});
    EXPECT_EQ(frame->lobby(), nullptr);
    EXPECT_EQ(frame->joinPage(), nullptr);
    // The tray icon goes with the rest, not only with the frame at the end of the program.
    EXPECT_EQ(frame->trayIcon(), nullptr);
    EXPECT_EQ(frame->findChild<QSystemTrayIcon*>("systemtray"), nullptr);
    EXPECT_TRUE(frame->paramThread().isFinished());
    QCoreApplication::processEvents();  // the queued exit, with no loop to end
    // A second take-down finds nothing left to delete.
    frame->uninit();
    EXPECT_EQ(frame->userData(), nullptr);
    // The exit asked for would end every event loop started after it (a message box's): an
    // application loop run and left takes it back for the tests that follow.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace

// Without a service address nothing can be sent: 登录 and a link's session say so at once and
// leave the sign-in free, and once the address is put right in the address dialog the same
// sign-in goes through.
TEST_F(SignIn, MissingAddressIsToldAndSignInWorksOnceItIsPutRight)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString url = profile->getSiteUrl();
    const auto restore = qScopeGuard([&] { profile->SetSiteUrl(url); });
    profile->SetSiteUrl(QString());
    loginframe* frame = makeFrame();
    {
        ModalAnswerer boxes;
        typeAndSignIn("demo@talvane.test", "demo1234");
        EXPECT_EQ(frame->form()->label_err_tips->text(), getStringVar("ovk3.login.fail.connect_net"));
        EXPECT_EQ(frame->form()->stackedWidget->currentIndex(), 1) << "the frame is left on 连接中";
        frame->slot_login_by_session("abc");
        ASSERT_TRUE(waitUntil([&] { return boxes.texts.size() == 1; }));
        EXPECT_EQ(boxes.texts[0], getStringVar("ovk3.login.fail.connect_net"));
        EXPECT_EQ(frame->form()->stackedWidget->currentIndex(), 1);
    }
    EXPECT_EQ(loginRequests(), 0);

    // The address dialog takes the text as the user confirms it, trimmed: a sign-in to an address
    // that names no web server is answered as a failure, and the address put right is kept.
    for (const QString& typed : {QStringLiteral("ftp://127.0.0.1"), QStringLiteral(" 127.0.0.1:80 "), url}) {
        SCOPED_TRACE(typed.toStdString());
        int result = -1;
        QTimer fill;
        fill.setInterval(5);
        QObject::connect(&fill, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CSetUrlDlg*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            fill.stop();
            dialog->form()->lineEdit_url->setText(typed);
            dialog->form()->pushButton_ok_url->click();
            result = dialog->result();
        });
        fill.start();
        frame->form()->pushButton_url->click();
        fill.stop();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(profile->getSiteUrl(), typed.trimmed());
        if (typed == url)
            break;
        ModalAnswerer boxes;
        typeAndSignIn("demo@talvane.test", "demo1234");
        EXPECT_TRUE(waitUntil([&] { return boxes.texts.size() == 1; })) << "the sign-in got no answer";
        EXPECT_FALSE(frame->lobby()->isVisible());
    }
    EXPECT_EQ(loginRequests(), 0);

    typeAndSignIn("demo@talvane.test", "demo1234");
    ASSERT_TRUE(waitUntil([&] { return frame->lobby()->isVisible(); }));
    EXPECT_EQ(loginRequests(), 1);
}

// A sign-in request the request builder drops is answered all the same, as a failure: the
// sign-in that waits for it ends.
TEST_F(SignIn, ADroppedSignInRequestIsAnsweredAsAFailure)
{
    // Taken on this thread, through the queue: a spy would record on the handler's thread, while
    // this one reads its list.
    QList<QPair<bool, LoginRespond>> answers;
    QObject receiver;
    QObject::connect(CHttpHandle::Instance(), &CHttpHandle::sig_http_login_respond, &receiver,
                     [&answers](bool ok, const LoginRespond& respond) { answers.append({ok, respond}); });
    emit HttpSender::Instance()->sig_http_login_request("demo@talvane.test", "demo1234", QString());
    emit HttpSender::Instance()->sig_http_login_request(QString(51, QChar('a')), "demo1234",
                                                        CRoomProfile::Instance()->getSiteUrl());
    emit HttpSender::Instance()->sig_loginbySessionid(QString(), "abc");
    ASSERT_TRUE(waitUntil([&] { return answers.count() == 3; }));
    for (const QPair<bool, LoginRespond>& a : answers) {
        EXPECT_FALSE(a.first);
        EXPECT_NE(a.second.ret, 0);
    }
    EXPECT_EQ(loginRequests(), 0);
}
