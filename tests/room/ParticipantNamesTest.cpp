// Names that participants choose for themselves, shown in labels beside a text of ours: the float
// window's speaker, the host's rename dialog and the remote-control title over a shared screen.
// A name is shown as typed: markup in it is neither laid out nor lets it pull a local picture
// into the label.
#include "CFloatVideos.h"
#include "CRemoteTitleLab.h"
#include "CSetNameDlg.h"
#include "ui_CSetNameDlg.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Pixels near pure red in a picture of the label as it paints itself.
int redPixels(QLabel* label)
{
    QImage shot(label->size(), QImage::Format_RGB32);
    shot.fill(Qt::white);
    label->render(&shot);
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                ++red;
        }
    return red;
}

// One label that shows a participant's name: the widget that holds it (kept alive for the check)
// and the label.
struct Shown {
    std::shared_ptr<QWidget> owner;
    QLabel* label = nullptr;
};

struct NameLabelCase {
    const char* where;
    std::function<Shown(const QString& name)> show;
};

}  // namespace

TEST(ParticipantNames, MarkupInANameIsShownAsTyped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.path() + "/red.png";
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture));
    const QString name = QStringLiteral("<b>Boss</b><img src=\"%1\" width=900 height=900>").arg(picture);

    const NameLabelCase cases[] = {
        {"the float window's speaker",
         [](const QString& n) {
             auto page = std::make_shared<QWidget>();
             auto* floatWnd = new CFloatVideos(page.get());
             std::shared_ptr<QWidget> owner(floatWnd, [page](QWidget* w) { delete w; });
             floatWnd->setSpeaker(n);
             return Shown{owner, floatWnd->findChild<QLabel*>(QStringLiteral("label_hide"))};
         }},
        {"the host's rename dialog",
         [](const QString& n) {
             auto* dialog = new CSetNameDlg(nullptr, n);
             return Shown{std::shared_ptr<QWidget>(dialog), dialog->form()->label};
         }},
        {"the remote-control title",
         [](const QString& n) {
             auto* title = new CRemoteTitleLab(nullptr, nullptr);
             title->setRemoteName(n);
             title->setCtrlState(false);
             return Shown{std::shared_ptr<QWidget>(title), title->label()};
         }},
    };
    for (const NameLabelCase& c : cases) {
        SCOPED_TRACE(c.where);
        const Shown shown = c.show(name);
        ASSERT_NE(shown.label, nullptr);
        EXPECT_TRUE(shown.label->text().contains(name)) << shown.label->text().toStdString();
        // Laid out as markup, the picture's size makes the label 900 pixels tall.
        EXPECT_LT(shown.label->sizeHint().height(), 100)
            << "the label takes the picture's size: " << shown.label->sizeHint().width() << "x"
            << shown.label->sizeHint().height();
        EXPECT_EQ(redPixels(shown.label), 0) << "the label shows the local picture the name names";
    }
}
