/*
 * Shows a small modal box with an icon, a text and up to two buttons, and hands the user's answer
 * back as a number. The free functions at the end set up a box, place it and run it; they block in
 * exec() until it closes. Confirming ends in accept() and gives 1, while cancelling or closing
 * gives 0. The size follows the text: every new text is measured again from the least size, and
 * the buttons move with the box's lower right corner. The box can also be dragged by its own
 * surface.
 */
#include "MsgBox.h"

#include "AppUtils.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

// The parent is not passed to QDialog, so it neither owns nor deletes the box; whoever creates the
// box decides how long it lives.
MsgBox::MsgBox(QWidget* parent)
    : QDialog(nullptr)
{
    Q_UNUSED(parent);
    initUi();
}

MsgBox::MsgBox(QWidget* parent, QString title, QString text)
    : QDialog(nullptr)
{
    Q_UNUSED(parent);
    // The label and buttons must exist before the text is fitted, since fitting measures and moves
    // them.
    initUi();
    setWindowTitle(title);
    setTextFitted(text);
}

namespace {

// The least box and the text's place in it; buttons sit kButtonsBottom above the box's bottom.
constexpr int kLeastWidth = 280;
constexpr int kLeastHeight = 110;
constexpr int kTextLeft = 75;
constexpr int kTextTop = 30;
constexpr int kTextRightMargin = 25;
constexpr int kLeastTextHeight = 45;
// Measured from the box's bottom to the buttons' top: in the least box they start at 110 - 35 =
// 75, just where the text area (30 + 45) ends.
constexpr int kButtonsBottom = 35;
constexpr int kButtonWidth = 70;
constexpr int kButtonHeight = 25;
// A long text (a folder's path) widens the box in these steps up to this text width before the
// box grows taller.
constexpr int kWidthStep = 80;
// Reached exactly from the least text width: 180, 260, 340, 420, 500.
constexpr int kMostTextWidth = 500;

}  // namespace

void MsgBox::initUi()
{
    // Comes first because the positions below are worked out from this size.
    resize(kLeastWidth, kLeastHeight);
    const int w = width();
    const int h = height();
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);

    m_iconLabel = new QLabel(this);
    m_iconLabel->setGeometry(20, 20, 36, 36);
    // Scales a picture of another size to the 36 x 36 label instead of cropping it.
    m_iconLabel->setScaledContents(true);

    m_textLabel = new QLabel(this);
    m_textLabel->setGeometry(kTextLeft, kTextTop, w - kTextLeft - kTextRightMargin, kLeastTextHeight);
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignTop);

    m_cancelButton = new QPushButton(this);
    m_okButton = new QPushButton(this);
    m_cancelButton->resize(kButtonWidth, kButtonHeight);
    m_okButton->resize(kButtonWidth, kButtonHeight);
    // Cancel stands left of OK with a gap of 10: in a box 280 wide they start at 120 and 200.
    // setTextFitted repeats these sums after each resize, so a change here belongs there too.
    m_cancelButton->move(w - m_okButton->width() - m_cancelButton->width() - 20, h - kButtonsBottom);
    m_okButton->move(w - m_cancelButton->width() - 10, h - kButtonsBottom);

    connect(m_okButton, SIGNAL(clicked()), this, SLOT(okOperate()));
    connect(m_cancelButton, SIGNAL(clicked()), this, SLOT(cancelOperate()));

    m_okButton->setText(QString::fromUtf8("确认"));
    m_cancelButton->setText(QString::fromUtf8("取消"));
    // Paths and messages are shown as typed, even when they contain something like a tag.
    m_textLabel->setTextFormat(Qt::PlainText);
}

void MsgBox::setIconFile(QString file)
{
    // A missing picture leaves the label empty; the box still opens.
    m_iconLabel->setPixmap(QPixmap(file));
}

void MsgBox::setButtonsHidden(bool cancelHidden, bool okHidden)
{
    m_cancelButton->setVisible(!cancelHidden);
    m_okButton->setVisible(!okHidden);
    m_cancelButton->setFocus();
}

void MsgBox::setTitleAndText(QString title, QString text)
{
    setWindowTitle(title);
    setTextFitted(text);
}

void MsgBox::setTextFitted(const QString& text)
{
    m_textLabel->setText(text);
    // The font the style sheet gives the label, not the default one.
    m_textLabel->ensurePolished();
    const QFontMetrics metrics(m_textLabel->font());
    // The room the text takes wrapped at a width: wider than that width when a piece without a
    // break (a path) does not fit, and as tall as the label's own wrapping makes it.
    auto needed = [&](int width) {
        // The height of 100000 is only there so that it never limits the wrapping.
        const QSize wrapped = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).size();
        return QSize(wrapped.width(), qMax(wrapped.height(), m_textLabel->heightForWidth(width)));
    };
    int width = kLeastWidth - kTextLeft - kTextRightMargin;
    QSize size = needed(width);
    // Widens while a piece sticks out or the text is taller than 45. A single unbreakable piece of
    // 300 pixels fails at 180 and 260 and fits at 340, giving a box 440 wide.
    while ((size.width() > width || size.height() > kLeastTextHeight) && width < kMostTextWidth) {
        width = qMin(width + kWidthStep, kMostTextWidth);
        size = needed(width);
    }
    // The 500 limit holds for wrapped text only: an unbreakable piece of 620 still gets its full
    // width, and the box becomes 720 wide.
    width = qMax(width, size.width());
    const int height = qMax(kLeastTextHeight, size.height());
    const int boxWidth = qMax(kLeastWidth, kTextLeft + width + kTextRightMargin);
    // Text 70 high gives 30 + 70 + 35 = 135, so the buttons start right below it.
    const int boxHeight = qMax(kLeastHeight, kTextTop + height + kButtonsBottom);
    resize(boxWidth, boxHeight);
    m_textLabel->setGeometry(kTextLeft, kTextTop, boxWidth - kTextLeft - kTextRightMargin, height);
    m_cancelButton->move(boxWidth - m_okButton->width() - m_cancelButton->width() - 20, boxHeight - kButtonsBottom);
    m_okButton->move(boxWidth - m_cancelButton->width() - 10, boxHeight - kButtonsBottom);
}

QString MsgBox::text() const
{
    return m_textLabel->text();
}

void MsgBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = true;
    // Keeps the pointer's distance from the box's corner. Pressed at (130, 110) on a box at (100,
    // 100) it is (30, 10); with the pointer at (200, 150) the box moves to (170, 140).
    m_dragOffset = event->globalPos() - pos();
}

void MsgBox::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
}

void MsgBox::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        move(event->globalPos() - m_dragOffset);
}

void MsgBox::okOperate()
{
    accept();
}

void MsgBox::cancelOperate()
{
    reject();
}

namespace {

const char* const kWarnPicture = "custom/images/warn_tips.png";
const char* const kErrorPicture = "custom/images/error_tips.png";

void centreOn(MsgBox& box, QWidget* parent)
{
    // Without a parent the position is left as it is.
    if (!parent)
        return;
    int x = 0;
    int y = 0;
    getCenterPos(parent, &box, &x, &y);
    box.move(x, y);
}

int runBox(MsgBox& box)
{
    box.raise();
    box.activateWindow();
    box.showNormal();
    return box.exec();
}

// The box lives on the stack, which works because runBox returns only after it has closed. With
// okOnly the cancel button is hidden, and callers ignore the result.
int showTip(const QString& text, QWidget* parent, const char* objectName, const char* picture, bool okOnly)
{
    MsgBox box(parent, getStringVar("ovk3.note"), text);
    box.setObjectName(objectName);
    box.setIconFile(getAppDir() + picture);
    if (okOnly)
        box.setButtonsHidden(true, false);
    centreOn(box, parent);
    return runBox(box);
}

}  // namespace

void showInfoTip(QString text, QWidget* parent)
{
    showTip(text, parent, "info", kWarnPicture, true);
}

void showErrorTip(QString text, QWidget* parent)
{
    showTip(text, parent, "error", kErrorPicture, true);
}

int showNotifyTip(QString text, QWidget* parent)
{
    return showTip(text, parent, "notify", kWarnPicture, false);
}

int showNotifyTipOnDesktop(QString text)
{
    MsgBox box(nullptr, getStringVar("ovk3.note"), text);
    box.setObjectName("notify");
    box.setIconFile(getAppDir() + kWarnPicture);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 0;
    // Starts 100 pixels left of the middle and 100 from the top: x is 860 on a screen 1920 wide.
    box.move(screenWidth / 2 - 100, 100);
    return runBox(box);
}

// The box stays the caller's and can be run again; its buttons keep the visibility the caller gave
// them.
int showNotifyTipInBox(MsgBox* box, QString text, QWidget* parent)
{
    if (!box)
        return 0;
    box->setObjectName("notify");
    box->setIconFile(getAppDir() + kWarnPicture);
    box->setTitleAndText(getStringVar("ovk3.note"), text);
    centreOn(*box, parent);
    return runBox(*box);
}
