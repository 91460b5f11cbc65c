#include "MsgBox.h"
#include "ClientTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

// What a box looked like while it was open.
struct Seen {
    bool opened = false;
    QString objectName, title, text;
    bool okVisible = false, cancelVisible = false, iconLoaded = false;
    QPoint pos;
};

// Answers the next modal box from the event loop, as a user would, and records it.
void answerNextBox(Seen* seen, std::function<void(MsgBox*)> answer)
{
    QTimer::singleShot(0, [seen, answer] {
        auto* box = qobject_cast<MsgBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen->opened = true;
        seen->objectName = box->objectName();
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->okVisible = box->okButton()->isVisible();
        seen->cancelVisible = box->cancelButton()->isVisible();
        seen->iconLoaded = !box->iconLabel()->pixmap(Qt::ReturnByValue).isNull();
        seen->pos = box->pos();
        answer(box);
    });
}

void clickOk(MsgBox* box) { box->okButton()->click(); }
void clickCancel(MsgBox* box) { box->cancelButton()->click(); }
void closeBox(MsgBox* box) { box->close(); }
void pressEscape(MsgBox* box)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &press);
}

class MsgBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app.write("custom/stringVars.json", u8R"({"ovk3.note":"提示"})");
        // A tiny real picture for the warning kind; the error picture stays missing.
        QImage img(4, 4, QImage::Format_RGB32);
        img.fill(Qt::red);
        QDir().mkpath(app.path("custom/images"));
        img.save(app.path("custom/images/warn_tips.png"));
    }
    TempAppDir app;
};

}  // namespace

TEST_F(MsgBoxTest, LayoutOfTheBox)
{
    MsgBox box(nullptr, "t", "x");
    EXPECT_EQ(box.size(), QSize(280, 110));
    EXPECT_EQ(box.parentWidget(), nullptr);
    EXPECT_TRUE(box.isModal());
    EXPECT_EQ(box.textLabel()->geometry(), QRect(75, 30, 180, 45));
    EXPECT_EQ(box.cancelButton()->geometry(), QRect(120, 75, 70, 25));
    EXPECT_EQ(box.okButton()->geometry(), QRect(200, 75, 70, 25));
    EXPECT_EQ(box.okButton()->text(), QString::fromUtf8("确认"));
    EXPECT_EQ(box.cancelButton()->text(), QString::fromUtf8("取消"));
    EXPECT_EQ(box.textLabel()->textFormat(), Qt::PlainText);
}

// A box takes the title it is given, none when made empty: its owner names it as it asks.
TEST_F(MsgBoxTest, TitleIsTheOneGiven)
{
    MsgBox empty(nullptr);
    EXPECT_EQ(empty.windowTitle(), QString());
    EXPECT_EQ(empty.text(), QString());
    MsgBox untitled(nullptr, QString(), "x");
    EXPECT_EQ(untitled.windowTitle(), QString());
    MsgBox titled(nullptr, "t", "x");
    EXPECT_EQ(titled.windowTitle(), QString("t"));
}

TEST_F(MsgBoxTest, NotifyTipAnswers)
{
    struct Case { const char* name; std::function<void(MsgBox*)> answer; int result; };
    const Case cases[] = {
        {"ok", clickOk, 1},
        {"cancel", clickCancel, 0},
        {"close", closeBox, 0},
        {"escape", pressEscape, 0},
    };
    for (const Case& c : cases) {
        Seen seen;
        answerNextBox(&seen, c.answer);
        EXPECT_EQ(showNotifyTip("question?"), c.result) << c.name;
        EXPECT_TRUE(seen.opened) << c.name;
        EXPECT_EQ(seen.objectName, QString("notify"));
        EXPECT_EQ(seen.title, QString::fromUtf8("提示"));
        EXPECT_EQ(seen.text, QString("question?"));
        EXPECT_TRUE(seen.okVisible);
        EXPECT_TRUE(seen.cancelVisible);
        EXPECT_TRUE(seen.iconLoaded);
    }
}

TEST_F(MsgBoxTest, InfoAndErrorShowOnlyOkAndCentreOnTheParent)
{
    QWidget parent;
    parent.setGeometry(100, 50, 400, 300);
    parent.move(100, 50);

    struct Case {
        const char* objectName;
        void (*show)(QString, QWidget*);
        void (*answer)(MsgBox*);
        bool iconLoaded;  // the error picture is missing: the box opens anyway
    };
    const Case cases[] = {
        {"info", showInfoTip, clickOk, true},
        {"error", showErrorTip, closeBox, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objectName);
        const QString text = QString(c.objectName) + " text";
        Seen seen;
        answerNextBox(&seen, c.answer);
        c.show(text, &parent);
        EXPECT_TRUE(seen.opened);
        EXPECT_EQ(seen.objectName, QString(c.objectName));
        EXPECT_EQ(seen.text, text);
        EXPECT_TRUE(seen.okVisible);
        EXPECT_FALSE(seen.cancelVisible);
        EXPECT_EQ(seen.iconLoaded, c.iconLoaded);
        EXPECT_EQ(seen.pos, QPoint(100 + (400 - 280) / 2, 50 + (300 - 110) / 2));
    }
}

TEST_F(MsgBoxTest, DesktopTipSitsLeftOfTheMiddle)
{
    Seen seen;
    answerNextBox(&seen, clickOk);
    EXPECT_EQ(showNotifyTipOnDesktop("d"), 1);
    const int width = QGuiApplication::primaryScreen()->availableGeometry().width();
    EXPECT_EQ(seen.pos, QPoint(width / 2 - 100, 100));
}

TEST_F(MsgBoxTest, CallersOwnBox)
{
    EXPECT_EQ(showNotifyTipInBox(nullptr, "nothing"), 0);

    MsgBox box(nullptr);
    box.setButtonsHidden(true, false);
    Seen seen;
    answerNextBox(&seen, clickOk);
    EXPECT_EQ(showNotifyTipInBox(&box, "first"), 1);
    EXPECT_EQ(seen.objectName, QString("notify"));
    EXPECT_EQ(seen.title, QString::fromUtf8("提示"));
    EXPECT_FALSE(seen.cancelVisible);  // the caller's choice of buttons stays
    // The box is still the caller's and can ask again.
    answerNextBox(&seen, closeBox);
    EXPECT_EQ(showNotifyTipInBox(&box, "second"), 0);
    EXPECT_EQ(box.text(), QString("second"));
}

// A box shows its whole text: a long one (a folder's path, which has no place to wrap but its
// slashes) widens the box and then makes it taller, the buttons staying at its bottom right; a
// short one keeps the least box.
TEST_F(MsgBoxTest, TheBoxGrowsUntilItsWholeTextShows)
{
    struct Case {
        const char* name;
        QString text;
        bool least;  // the box keeps its least size, 280 x 110
    } cases[] = {
        {"short", QStringLiteral("已保存"), true},
        {"a folder's path",
         QStringLiteral("没有可以打开文件夹的程序，无法打开录像文件夹：/home/someone/talvane/build/bin/custom/"
                        "Quarnets/MIX_800100_2026-01-01_10.00.00"),
         false},
        {"a path without slashes", QStringLiteral("/") + QString(120, QLatin1Char('x')), false},
        {"a long sentence", QString(12, QChar(0x6587)).repeated(8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MsgBox box(nullptr, "t", c.text);
        QLabel* label = box.textLabel();
        EXPECT_EQ(box.text(), c.text);
        if (c.least) {
            EXPECT_EQ(box.size(), QSize(280, 110));
        }
        EXPECT_GE(box.width(), 280);
        EXPECT_GE(box.height(), 110);
        // The label's own measure: its widest piece without a break, and its height wrapped at its width.
        EXPECT_LE(label->minimumSizeHint().width(), label->width()) << "a piece of the text is cut at the right";
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "lines are cut at the bottom";
        EXPECT_LE(label->geometry().right(), box.width() - 1);
        EXPECT_LE(label->geometry().bottom(), box.okButton()->geometry().top());
        EXPECT_EQ(box.okButton()->geometry().bottomRight(), QPoint(box.width() - 11, box.height() - 11));
        EXPECT_LT(box.cancelButton()->geometry().right(), box.okButton()->geometry().left());
    }
}
