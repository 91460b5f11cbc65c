// The host calls addresses into his meeting from the invitation window's 邀请加会 view, as a user
// does (the address typed, the call type picked in its box or none, 呼叫 clicked), and reads how
// each invitation stands in the result list: its time with a Chinese morning or afternoon mark,
// 设备, the address called and the verdict in its colour, one Chinese text whatever the
// machine's locale. Judged by what the screen shows at each row.
#include "RoadFixture.h"
#include "status_time.h"

#include "CInviteRepItem.h"
#include "CTipsMsg.h"
#include "CinvitePage.h"
#include "RoomWindow.h"
#include "ui_CinvitePage.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTime>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace {

using testutil::statusTime;
using testutil::statusTimes;

// The status row of the invitation of the address name; null while there is none.
CInviteRepItem* rowOf(QListWidget* list, const QString& name)
{
    for (int i = 0; i < list->count(); ++i)
        if (auto* item = static_cast<CInviteRepItem*>(list->item(i)); item->name() == name)
            return item;
    return nullptr;
}

// The colour most of the image's pixels have: the background under a row of text.
QRgb commonColour(const QImage& image)
{
    QHash<QRgb, int> counts;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[rgb.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return best;
}

// Whether the screen at label's place shows the text `expected` as the label paints it: a label
// like it (its parent's styles, its own style, size and format) with that text, painted on the
// row's background, is what the screen shows there. Another text, a glyph more or less, or a
// window over the row shows as strokes where the one or the other has none.
// When it does not and report is set, says so and keeps both pictures in the road's folder.
bool screenShowsText(road::Road& r, QLabel* label, const QString& expected, bool report)
{
    QLabel twin(label->parentWidget());
    twin.hide();
    twin.setStyleSheet(label->styleSheet());
    twin.setTextFormat(label->textFormat());
    twin.setWordWrap(label->wordWrap());
    twin.setAlignment(label->alignment());
    twin.resize(label->size());
    twin.setText(expected);
    const QImage onScreen = r.grabScreen(QRect(label->mapToGlobal(QPoint(0, 0)), label->size())).convertToFormat(QImage::Format_RGB32);
    QImage painted(onScreen.size(), QImage::Format_RGB32);
    painted.fill(commonColour(onScreen));
    twin.render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
    const double share = road::differingShare(onScreen, painted);
    if (share > 0.002 && report) {
        std::cout << "the row's pixels that differ from its expected text: " << share * 100 << "%" << std::endl;
        onScreen.save(QString::fromStdString(r.folder()) + "/status-row-screen.png");
        painted.save(QString::fromStdString(r.folder()) + "/status-row-expected.png");
    }
    return share <= 0.002;
}

// Picks the entry text of box with the pointer: the box opens its list, the entry is clicked.
bool pickType(road::Road& r, QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    if (index < 0)
        return false;
    r.click(box);
    QAbstractItemView* view = box->view();
    // The list is a pop-up of its own, which may roll out: it is clicked once the screen shows it.
    if (!r.waitFor([&r, view] { return view->isVisible() && r.shownOnScreen(view->viewport()); }))
        return false;
    // On its text, near its left end: the list may be wider than the pop-up that shows it.
    const QRect entry = view->visualRect(view->model()->index(index, box->modelColumn()));
    r.click(view->viewport(), QPoint(entry.left() + 10, entry.center().y()));
    return r.waitFor([box, index] { return box->currentIndex() == index && !box->view()->isVisible(); });
}

}  // namespace

TEST(InviteStatusRoad, EachCallsRowReadsAsOneChineseTextWithItsVerdict)
{
    road::RoadOptions options;
    options.participants = 1;
    road::runRoad(options, [](road::Road& r) {
        ASSERT_TRUE(r.enterRoomWith(2)) << r.describeTopLevels().toStdString();
        RoomWindow* room = r.room();
        // The room's notice of a participant joining lies over the toolbar for a while.
        ASSERT_TRUE(r.waitFor([room] { return !room->getTipsMsg()->isVisible(); }));
        r.click(r.widget(QStringLiteral("inviteing")));
        ASSERT_TRUE(r.waitFor([room] { return room->getInvitePage() && room->getInvitePage()->isVisible(); }))
            << r.describeTopLevels().toStdString();
        CinvitePage* page = room->getInvitePage();
        Ui::invite_page* form = page->form();
        r.click(form->btn_devs_page);
        // The call types come from the service on the view's first opening.
        ASSERT_TRUE(r.waitFor([form] { return form->comboBox_inviteType->count() > 0; }))
            << "no call types in the box";

        struct Call {
            const char* name;
            const char* type;     // the call type picked, or null for none
            const char* entered;  // the address typed
            const char* called;   // the address the row names
            const char* verdict;  // the verdict's word as the row's rich text holds it
            QRgb colour;          // the verdict's colour
        } calls[] = {
            // Nobody answers this address: the call rings until its time-out (60 s).
            {"no type, ringing", nullptr, "sip:1000@127.0.0.1", "sip:1000@127.0.0.1",
             "<font color=\"#ff963c\">邀请中...</font>", qRgb(0xff, 0x96, 0x3c)},
            // The service's reception answers at once.
            {"sip, answered", "sip", "reception@10.0.0.21", "sip:reception@10.0.0.21",
             "<font color=\"#00b400\">邀请成功</font>", qRgb(0x00, 0xb4, 0x00)},
        };
        for (const Call& c : calls) {
            SCOPED_TRACE(c.name);
            if (c.type)
                ASSERT_TRUE(pickType(r, form->comboBox_inviteType, QString::fromUtf8(c.type)))
                    << "could not pick " << c.type << " in the box";
            else
                EXPECT_EQ(form->comboBox_inviteType->currentIndex(), -1);
            // The address of the call before is selected and typed over.
            r.key(form->lineEdit_inviteAddr, Qt::Key_A, Qt::ControlModifier);
            r.type(form->lineEdit_inviteAddr, QString::fromUtf8(c.entered));
            ASSERT_EQ(form->lineEdit_inviteAddr->text(), QString::fromUtf8(c.entered));
            const QTime before = QTime::currentTime();
            r.click(form->btn_call);
            const QTime after = QTime::currentTime();
            EXPECT_TRUE(form->label_error_tip->text().isEmpty()) << form->label_error_tip->text().toStdString();

            const QString called = QString::fromUtf8(c.called);
            QListWidget* list = form->list_invite_result;
            CInviteRepItem* item = nullptr;
            QLabel* row = nullptr;
            ASSERT_TRUE(r.waitFor([&] {
                item = rowOf(list, called);
                row = item ? qobject_cast<QLabel*>(list->itemWidget(item)) : nullptr;
                return row && row->isVisible() && row->text().endsWith(QString::fromUtf8(c.verdict));
            })) << "no row for " << c.called << " with its verdict: "
                << (row ? row->text().toStdString() : std::string("none"));
            EXPECT_TRUE(statusTimes(before, after).contains(item->time())) << item->time().toStdString();
            const QString expected = item->time() + QString::fromUtf8(":设备:") + called + ":" + QString::fromUtf8(c.verdict);
            EXPECT_EQ(row->text(), expected);

            // A loaded machine may take a while to paint the new row: the screen is read until it
            // shows the row (a wait for the machine, bounded by the fixture's default).
            EXPECT_TRUE(r.waitFor([&] { return r.shownOnScreen(row) && screenShowsText(r, row, expected, false); }));
            r.saveScreen(QStringLiteral("invite-status-%1").arg(list->count()));
            EXPECT_TRUE(screenShowsText(r, row, expected, true)) << "the screen does not show " << expected.toStdString();
            const QImage shown = r.grabScreen(QRect(row->mapToGlobal(QPoint(0, 0)), row->size()));
            EXPECT_GT(road::colourShare(shown, c.colour, 40), 0.002) << "no verdict in its colour on the screen";
        }
    });
}
