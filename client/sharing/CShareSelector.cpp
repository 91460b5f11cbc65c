// The share selector panel. The owner's slots are called by name so that the panel needs only
// a widget as its owner, not the whole room window.
#include "CShareSelector.h"

#include "LogLine.h"
#include "ui_CShareSelector.h"

#include <QPainter>
#include <QStyleOption>

CShareSelector::CShareSelector(QWidget* owner)
    : QWidget(owner)
    , ui(std::make_unique<Ui::shareSelector>())
    , m_owner(owner)
{
    ui->setupUi(this);
    // A window of its own over the room, not a child drawn inside it: the room's other windows
    // (the participant list, the chat) stay on top of the room and would cover a child panel.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setWindowTitle(ui->toolButton_sharewnd->text() + QLatin1Char('/') + ui->toolButton_shareboard->text());
    ui->toolButton_sharewnd->setCursor(Qt::PointingHandCursor);
    ui->toolButton_shareboard->setCursor(Qt::PointingHandCursor);
    connect(ui->toolButton_sharewnd, &QToolButton::clicked, this, &CShareSelector::showSharedPage);
    connect(ui->toolButton_shareboard, &QToolButton::clicked, this, &CShareSelector::showBoardPage);
}

CShareSelector::~CShareSelector() = default;

void CShareSelector::showSharedPage(bool value)
{
    handToOwner("shareScreenMode", value);
}

void CShareSelector::showBoardPage(bool balue)
{
    handToOwner("createWhiteBoard", balue);
}

bool CShareSelector::handToOwner(const char* slot, bool value)
{
    if (!m_owner)
        return false;
    hide();
    const bool called = QMetaObject::invokeMethod(m_owner.data(), slot, Qt::DirectConnection, Q_ARG(bool, value));
    if (!called)
        LOG_LINE << "owner has no slot" << slot;
    return called;
}

void CShareSelector::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
