#include "MsgBox.h"

#include "AppUtils.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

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
    initUi();
    if (!title.isEmpty())
        setWindowTitle(title);
    m_textLabel->setText(text);
}

void MsgBox::initUi()
{
    resize(280, 110);
    const int w = width();
    const int h = height();
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    // Without a title of its own a box is listed as a note.
    setWindowTitle(getStringVar("ovk3.note"));

    m_iconLabel = new QLabel(this);
    m_iconLabel->setGeometry(20, 20, 36, 36);
    m_iconLabel->setScaledContents(true);

    m_textLabel = new QLabel(this);
    m_textLabel->setGeometry(75, 30, w - 100, 45);
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignTop);

    m_cancelButton = new QPushButton(this);
    m_okButton = new QPushButton(this);
    m_cancelButton->resize(70, 25);
    m_okButton->resize(70, 25);
    m_cancelButton->move(w - m_okButton->width() - m_cancelButton->width() - 20, h - 35);
    m_okButton->move(w - m_cancelButton->width() - 10, h - 35);

    connect(m_okButton, SIGNAL(clicked()), this, SLOT(okOperate()));
    connect(m_cancelButton, SIGNAL(clicked()), this, SLOT(cancelOperate()));

    m_okButton->setText(QString::fromUtf8("确认"));
    m_cancelButton->setText(QString::fromUtf8("取消"));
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
    m_textLabel->setText(text);
}

QString MsgBox::text() const
{
    return m_textLabel->text();
}

void MsgBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = true;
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
    box.move(screenWidth / 2 - 100, 100);
    return runBox(box);
}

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
