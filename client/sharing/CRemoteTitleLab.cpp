#include "CRemoteTitleLab.h"

#include "AppUtils.h"
#include "CRemoteMod.h"
#include "ui_CRemoteTitleLab.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QStyleOption>

namespace {

const char kApplyActionName[] = "apply_remote";
const char kWatchingStyle[] = "background-color:rgb(75,200,0);";
const char kControllingStyle[] = "background-color:rgb(255,128,0);";

QString applyText(bool applying)
{
    return applying ? QStringLiteral("取消远程控制") : QStringLiteral("请求远程控制");
}

}  // namespace

CRemoteTitleLab::CRemoteTitleLab(CRemoteMod* mod, QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::RemoteLab)
    , m_mod(mod)
{
    ui->setupUi(this);
    // The title carries the other participant's name, which he chose: shown as typed, never
    // laid out as markup.
    ui->remote_lab->setTextFormat(Qt::PlainText);
    m_menu = new QMenu(this);
    connect(ui->remote_btn, SIGNAL(clicked(bool)), this, SLOT(slot_clikmenu(bool)));
    connect(m_menu, SIGNAL(triggered(QAction*)), this, SLOT(slot_triggered_remote(QAction*)));
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    // Window lists show a frameless window by its title, not the form's placeholder.
    setWindowTitle(getStringVar("ovk3.meeting.becontroled"));
    setFocusPolicy(Qt::NoFocus);
    hide();
}

CRemoteTitleLab::~CRemoteTitleLab() = default;

QLabel* CRemoteTitleLab::label() const
{
    return ui->remote_lab;
}

QToolButton* CRemoteTitleLab::button() const
{
    return ui->remote_btn;
}

void CRemoteTitleLab::setCtrlStateText(bool controlling)
{
    const QString state = controlling ? QStringLiteral("正在控制") : QStringLiteral("正在观看");
    ui->remote_lab->setText(state + m_name + QStringLiteral("屏幕"));
}

void CRemoteTitleLab::setCtrlState(bool controlling)
{
    ui->remote_lab->setStyleSheet(controlling ? kControllingStyle : kWatchingStyle);
    setCtrlStateText(controlling);
}

void CRemoteTitleLab::setApplyState(bool applying)
{
    if (m_apply)
        m_apply->setText(applyText(applying));
}

void CRemoteTitleLab::setRemoteCtrlOffered(bool offered)
{
    if (m_apply) {
        m_menu->removeAction(m_apply);
        delete m_apply;
        m_apply = nullptr;
    }
    if (!offered)
        return;
    m_apply = new QAction(this);
    m_apply->setObjectName(kApplyActionName);
    m_apply->setText(applyText(false));
    m_apply->setToolTip(applyText(false));
    m_menu->addAction(m_apply);
}

void CRemoteTitleLab::showRemoteBtn(bool show)
{
    ui->remote_btn->setVisible(show);
}

void CRemoteTitleLab::setLabText(QString text)
{
    ui->remote_lab->setText(text);
}

void CRemoteTitleLab::setRemoteUser(QString userId, QString second)
{
    m_userId = userId;
    m_secondId = second;
}

void CRemoteTitleLab::setRemoteName(QString name)
{
    m_name = name;
}

void CRemoteTitleLab::slot_clikmenu(bool)
{
    m_menu->exec(QCursor::pos());
}

void CRemoteTitleLab::slot_triggered_remote(QAction* action)
{
    if (!action || action->objectName() != kApplyActionName)
        return;
    const int status = m_mod ? m_mod->getApplyStatus() : CRemoteMod::kApplyIdle;
    const std::string user = m_userId.toUtf8().toStdString();
    switch (status) {
    case CRemoteMod::kApplyIdle:
        if (m_mod && m_mod->applyCtrl(user) == CRemoteMod::kApplyBusy)
            m_mod->showTip(QStringLiteral("正在申请控制,请不要重复申请!"));
        break;
    case CRemoteMod::kApplyPending:
        if (m_mod)
            m_mod->cancelApplyCtrl(user);
        break;
    case CRemoteMod::kApplyBusy:
        if (m_mod)
            m_mod->showTip(QStringLiteral("正在申请控制,请不要重复申请!"));
        break;
    default:
        break;
    }
}

void CRemoteTitleLab::paintEvent(QPaintEvent*)
{
    // Painted through the style so that style sheets colour the bar.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
