#include "CRoomProfile.h"
#include "CSetNameDlg.h"
#include "CSetUrlDlg.h"
#include "SigninSupport.h"
#include "ui_CSetNameDlg.h"
#include "ui_CSetUrlDlg.h"

#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Types text as key presses, also characters outside ASCII (as an input method delivers them).
void typeText(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

TEST(SetNameDlg, FormAndFlags)
{
    CSetNameDlg dlg(nullptr, "Bob");
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("改名"));
    EXPECT_EQ(dlg.form()->label->text(), QStringLiteral("修改用户\"Bob\"名字"));
    EXPECT_EQ(dlg.form()->lineEdit->maxLength(), 16);
    EXPECT_TRUE(dlg.form()->lineEdit->text().isEmpty());
    EXPECT_EQ(dlg.windowFlags() & (Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint),
              Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    EXPECT_EQ(dlg.getName(), QString("Bob"));
}

// Sixteen bytes of the client's code page (GBK), whatever the machine's locale: sixteen ASCII
// characters or eight Chinese ones, as on every page that limits a name.
TEST(SetNameDlg, TypingStopsAtSixteenBytes)
{
    struct Case {
        const char* name;
        QString typed;
        int expectedChars;
    };
    const std::vector<Case> cases = {
        {"ascii", QString(17, 'a'), 16},
        {"nine Chinese characters", QString(9, QChar(0x5f20)), 8},
        {"mixed", QStringLiteral("ab张三丰张三丰张三"), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSetNameDlg dlg(nullptr, "x");
        dlg.show();
        typeText(dlg.form()->lineEdit, c.typed);
        EXPECT_EQ(dlg.form()->lineEdit->text().size(), c.expectedChars);
        EXPECT_LE(CSetNameDlg::localLength(dlg.form()->lineEdit->text()), 16);
    }
}

// A key typed inside the name stays where it was typed, and so does the cursor: the text is put
// back only when it had to be cut.
TEST(SetNameDlg, TypingInsideTheNameKeepsTheCursorThere)
{
    CSetNameDlg dlg(nullptr, "x");
    dlg.show();
    QLineEdit* edit = dlg.form()->lineEdit;
    typeText(edit, QStringLiteral("abcd"));
    edit->setCursorPosition(1);
    typeText(edit, QStringLiteral("XY"));
    EXPECT_EQ(edit->text(), QStringLiteral("aXYbcd"));
    EXPECT_EQ(edit->cursorPosition(), 3);
}

TEST(SetNameDlg, ConfirmRules)
{
    struct Case {
        const char* name;
        QString text;
        int result;
        QString name_;
        QString tip;
    };
    const std::vector<Case> cases = {
        {"blanks only", "   ", 0, "old", QStringLiteral("用户名不能为空！")},
        {"trimmed", "  a b  ", 1, "a b", QString()},
        // Twelve bytes in GBK (eighteen in UTF-8).
        {"six Chinese characters", QStringLiteral("张三丰张三丰"), 1, QStringLiteral("张三丰张三丰"), QString()},
        {"nine Chinese characters", QString(9, QChar(0x5f20)), 0, "old", QStringLiteral("用户名长度范围:1~16个字符")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSetNameDlg dlg(nullptr, "old");
        dlg.form()->lineEdit->setText(c.text);
        dlg.form()->pushButton_ok->click();
        EXPECT_EQ(dlg.result(), c.result);
        EXPECT_EQ(dlg.getName(), c.name_);
        EXPECT_EQ(dlg.form()->label_tips->text(), c.tip);
    }
    CSetNameDlg dlg(nullptr, "old");
    dlg.show();
    dlg.form()->pushButton_ok->click();
    EXPECT_FALSE(dlg.form()->label_tips->text().isEmpty());
    QTest::mouseClick(dlg.form()->lineEdit, Qt::LeftButton);
    EXPECT_TRUE(dlg.form()->label_tips->text().isEmpty());
}

TEST(SetUrlDlg, ConfirmStoresTheTrimmedAddress)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString before = profile->getSiteUrl();
    {
        CSetUrlDlg dlg("http://old", nullptr);
        EXPECT_EQ(dlg.form()->lineEdit_url->text(), QString("http://old"));
        EXPECT_EQ(dlg.form()->lineEdit_url->maxLength(), 100);
        dlg.form()->lineEdit_url->setText("  http://127.0.0.1:1234  ");
        dlg.form()->pushButton_ok_url->click();
        EXPECT_EQ(dlg.result(), 1);
        EXPECT_EQ(dlg.address(), QString("http://127.0.0.1:1234"));
        EXPECT_EQ(profile->getSiteUrl(), QString("http://127.0.0.1:1234"));
    }
    {
        // Closed without confirming: nothing changes.
        CSetUrlDlg dlg("http://other", nullptr);
        dlg.reject();
        EXPECT_EQ(profile->getSiteUrl(), QString("http://127.0.0.1:1234"));
    }
    profile->SetSiteUrl(before);
}

// The dialog checks nothing: what the user confirms is the address, empty or not; an address
// the web-service client cannot use is answered there as a failure.
TEST(SetUrlDlg, ConfirmTakesAnyTextEvenEmpty)
{
    CRoomProfile* profile = CRoomProfile::Instance();
    const QString before = profile->getSiteUrl();
    for (const char* typed : {"   ", "127.0.0.1:80", "ftp://127.0.0.1"}) {
        SCOPED_TRACE(typed);
        CSetUrlDlg dlg(before, nullptr);
        dlg.form()->lineEdit_url->setText(QString::fromUtf8(typed));
        dlg.form()->pushButton_ok_url->click();
        EXPECT_EQ(dlg.result(), 1);
        EXPECT_EQ(profile->getSiteUrl(), QString::fromUtf8(typed).trimmed());
        EXPECT_TRUE(dlg.form()->label_tips->text().isEmpty());
    }
    profile->SetSiteUrl(before);
}

}  // namespace
