#include "CTipsMsg.h"

#include "AppUtils.h"
#include "ui_CTipsMsg.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOption>

namespace {
const int kTipWidth = 370;
}

CTipsMsg::CTipsMsg(QWidget* parent, int durationMs)
    : QWidget(parent)
    , ui(new Ui::tipMsg)
    , m_closeTimer(this)
    , m_duration(durationMs)
{
    ui->setupUi(this);
    // A notice blocks nothing. The form's window modality did not while the tip had no owner
    // window; the room's window owns it now (it stays over the room in full screen), and a
    // window-modal tip would block the room for as long as it is up.
    setWindowModality(Qt::NonModal);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::Tool);
    // Window lists show a frameless window by its title, not the form's placeholder.
    setWindowTitle(getStringVar("ovk3.note"));
    setAttribute(Qt::WA_TranslucentBackground);
    QFont font(QStringLiteral("微软雅黑"), 16);
    font.setBold(true);
    ui->tipMsg_lable->setFont(font);
    connect(&m_closeTimer, &QTimer::timeout, this, &CTipsMsg::slot_close_wnd);
    hide();
}

CTipsMsg::~CTipsMsg()
{
    delete ui;
}

QString CTipsMsg::labelText() const
{
    return ui->tipMsg_lable->text();
}

void CTipsMsg::showTipMsg(QString text, int ms)
{
    if (m_sticky)
        return;
    m_text = text;
    QFont font(QStringLiteral("微软雅黑"), 16);
    font.setBold(true);
    const int measured = QFontMetrics(font).horizontalAdvance(text);
    // Names of other participants reach this label: never let them be read as markup.
    ui->tipMsg_lable->setTextFormat(Qt::PlainText);
    ui->tipMsg_lable->setText(text);
    const int width = measured <= kTipWidth ? kTipWidth : measured + 40;
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    ui->tipMsg_lable->setFixedWidth(width);
    setFixedWidth(width);
    ui->tipMsg_lable->setAlignment(Qt::AlignCenter);
    if (ms != 0)
        m_duration = ms;
    show();
    activateWindow();
    raise();
    m_closeTimer.stop();
    m_closeTimer.start(m_duration);
}

void CTipsMsg::showStickyTipMsg(QString text, bool show)
{
    m_text = text;
    ui->tipMsg_lable->setTextFormat(Qt::PlainText);
    ui->tipMsg_lable->setText(text);
    ui->tipMsg_lable->setAlignment(Qt::AlignCenter);
    m_closeTimer.stop();
    m_sticky = show;
    if (show) {
        QWidget::show();
        activateWindow();
        raise();
    } else {
        hide();
    }
}

void CTipsMsg::slot_close_wnd()
{
    m_closeTimer.stop();
    ui->tipMsg_lable->clear();
    hide();
}

void CTipsMsg::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
