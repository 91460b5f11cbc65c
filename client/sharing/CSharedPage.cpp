// The share picker page. Thumbnail pictures are loaded into the buttons as they are added, so the
// folder that holds them is removed as soon as the page hides.
#include "CSharedPage.h"

#include "CScreenPage.h"
#include "CShareSelector.h"
#include "CZoneSelect.h"
#include "CheckComboBox.h"
#include "LogLine.h"
#include "MyToolButton.h"
#include "ui_CSharedPage.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>

using vexo::ovk::ScreenWindow;

namespace {

// A second click within this time of the first is dropped.
constexpr int kClickGuardMs = 1000;
// The list of thumbnails: buttons per row, its width, the height of a row, its least height.
constexpr int kColumns = 4;
constexpr int kListWidth = 821;
constexpr int kRowHeight = 200;
constexpr int kMinListHeight = 400;
constexpr int kTypeScreen = 1;
constexpr int kMaxTitleLength = 24;
constexpr int kShortTitleLength = 19;
const QSize kThumbSize(190, 140);
const QSize kButtonMinimum(195, 170);

// The button's text: screens say "桌面" for "Desktop"; long names are cut to 19 characters.
QString buttonText(const ScreenWindow& item)
{
    const QString name = QString::fromUtf8(item.name.c_str());
    QString text = name;
    if (item.type == kTypeScreen)
        text.replace("Desktop", QString::fromUtf8("桌面"));
    if (name.size() > kMaxTitleLength)
        text = text.left(kShortTitleLength) + "...";
    return text;
}

}  // namespace

CSharedPage::CSharedPage(QWidget* parent, QWidget* owner)
    : QWidget(parent)
    , ui(std::make_unique<Ui::SharePage>())
    , m_owner(owner)
{
    ui->setupUi(this);
    // The form's 50 pixels hold the label's four characters only in some fonts.
    ui->label_ex->setMaximumWidth(
        std::max(ui->label_ex->maximumWidth(), ui->label_ex->fontMetrics().horizontalAdvance(ui->label_ex->text()) + 2));
    setWindowFlags((windowFlags() & ~Qt::WindowMinimizeButtonHint) | Qt::WindowStaysOnTopHint);
    setWindowTitle(QString::fromUtf8("共享屏幕"));

    m_container = new QWidget;
    m_container->setMinimumSize(kListWidth, kMinListHeight);
    m_container->setMaximumSize(kListWidth, kMinListHeight);
    m_grid = new QGridLayout(m_container);
    m_grid->setContentsMargins(5, 5, 5, 5);
    m_grid->setSpacing(5);
    // Thumbnails fill rows of four from the top left instead of spreading over the list.
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    ui->scrollArea->setWidget(m_container);  // the form's placeholder contents go

    connect(ui->pushButton_shared, &QPushButton::clicked, this, &CSharedPage::slot_shared_clicked);
    connect(ui->pushButton_selectZone, &QPushButton::clicked, this, &CSharedPage::slot_select_zone);
    hide();
    ui->pushButton_shared->installEventFilter(this);

    m_selector = new CShareSelector(owner ? owner : this);
    m_selector->hide();
    m_clickGuard.setParent(this);
    m_clickGuard.setInterval(kClickGuardMs);
    m_clickGuard.setSingleShot(true);

    QScreen* primary = QGuiApplication::primaryScreen();
    m_zoneArea = primary ? primary->geometry() : QRect();
    m_zoneScreen = QGuiApplication::screens().indexOf(primary);
    if (primary) {
        LOG_LINE << "use primary screen :" << m_zoneArea.width() << "*" << m_zoneArea.height();
        LOG_LINE << "use screens :" << QGuiApplication::screens().size();
    }
    m_zone = new CZoneSelect(m_zoneArea, this);
    m_zone->hide();
    connect(m_zone, &CZoneSelect::signal_selectZoneOk, this, &CSharedPage::slot_selectZoneOk);
    connect(m_zone, &CZoneSelect::signal_selectZonePos, this, &CSharedPage::slot_selectZonePos);
}

CSharedPage::~CSharedPage() = default;

void CSharedPage::addWindowItem(QString path, ScreenWindow item)
{
    path.replace('\\', '/');
    auto* button = new MyToolButton(this);
    button->setMinimumSize(kButtonMinimum);
    const QPixmap picture(path);
    if (!picture.isNull())
        button->setIcon(picture.scaled(kThumbSize, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    button->setIconSize(kThumbSize);
    const QString text = buttonText(item);
    button->setText(text);
    button->setCheckable(true);
    button->setAutoExclusive(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

    const int n = m_buttons.size();
    m_grid->addWidget(button, n / kColumns, n % kColumns);
    m_buttons.insert(button, item);
    connect(button, &MyToolButton::doubleClicked, this, &CSharedPage::slot_itemClicked);
    ui->comboBox_filter->addCheckItem(text, item, item.type == kTypeScreen);
}

void CSharedPage::clearItems()
{
    // A double-click clears the page from inside the clicked button's own event handler, so the
    // buttons go once their events are done.
    for (auto it = m_buttons.begin(); it != m_buttons.end(); ++it) {
        m_grid->removeWidget(it.key());
        it.key()->hide();
        it.key()->deleteLater();
    }
    m_buttons.clear();
    ui->comboBox_filter->clear();
    for (QLineEdit* field : {ui->lineEdit_x, ui->lineEdit_y, ui->lineEdit_w, ui->lineEdit_h})
        field->setText("0");
}

void CSharedPage::adjustListHeight(int count)
{
    const int rows = count > 0 ? (count + kColumns - 1) / kColumns : 0;
    const int height = std::max(kMinListHeight, kRowHeight * rows);
    m_container->setMinimumSize(kListWidth, height);
    m_container->setMaximumSize(kListWidth, height);
}

void CSharedPage::setItemClicked()
{
    LOG_LINE << "setItemClicked b";
    // The first entry offered (the first screen) rather than the lowest pointer of the map,
    // which would pick an arbitrary one.
    QLayoutItem* first = m_grid->itemAtPosition(0, 0);
    if (auto* button = first ? qobject_cast<MyToolButton*>(first->widget()) : nullptr)
        button->setChecked(true);
    LOG_LINE << "setItemClicked e";
}

void CSharedPage::showShareSelector(bool show, int x, int y)
{
    if (!m_selector)
        return;
    if (show) {
        placeShareSelector(x, y);
        m_selector->show();
        m_selector->raise();
    } else {
        m_selector->hide();
    }
}

void CSharedPage::moveShareSelector(int x, int y)
{
    if (m_selector && m_selector->isVisible() && x > 0 && y > 0)
        placeShareSelector(x, y);
}

void CSharedPage::placeShareSelector(int x, int y)
{
    // The point is the owner's; the panel, a window of its own, is moved on the screen.
    QPoint corner(x, y - m_selector->height());
    if (m_selector->isWindow() && m_selector->parentWidget())
        corner = m_selector->parentWidget()->mapToGlobal(corner);
    m_selector->move(corner);
}

void CSharedPage::caculateSize(ScreenWindow& item)
{
    const float x = ui->lineEdit_x->text().toFloat();
    const float y = ui->lineEdit_y->text().toFloat();
    const float w = ui->lineEdit_w->text().toFloat();
    const float h = ui->lineEdit_h->text().toFloat();
    LOG_LINE << "1===>x*y*w*h:" << x << y << w << h << ",fx:fy:fw:fh:" << item.ext.x << item.ext.y
             << item.ext.width << item.ext.height;
    if (!(x > 0 && y > 0 && w > 0 && h > 0) || item.type != kTypeScreen)
        return;
    // The region was dragged on the zone selector's screen: it is a part of that screen only, and
    // is measured against that screen's size.
    bool numbered = false;
    const int screen = QString::fromStdString(item.handle).toInt(&numbered);
    if (!numbered || screen != m_zoneScreen || m_zoneArea.isEmpty()) {
        LOG_LINE << "region belongs to screen" << m_zoneScreen << ", not to" << item.handle.c_str();
        return;
    }
    const float width = float(m_zoneArea.width());
    const float height = float(m_zoneArea.height());
    item.ext.x = x / width * 100;
    item.ext.y = y / height * 100;
    item.ext.width = w / width * 100;
    item.ext.height = h / height * 100;
}

bool CSharedPage::passClickGuard()
{
    if (m_clickGuard.isActive()) {
        LOG_LINE << "frequently click shared.";
        return false;
    }
    m_clickGuard.start();
    return true;
}

void CSharedPage::slot_shared_clicked()
{
    if (!passClickGuard())
        return;
    for (auto it = m_buttons.begin(); it != m_buttons.end(); ++it) {
        if (it.key()->isChecked()) {
            shareItem(it.value());
            return;
        }
    }
    LOG_LINE << "no item selectd";
}

void CSharedPage::slot_itemClicked(MyToolButton* button)
{
    LOG_LINE << "shard cliecked.";
    if (!passClickGuard())
        return;
    const auto it = m_buttons.find(button);
    if (it == m_buttons.end())
        return;
    shareItem(it.value());
}

void CSharedPage::shareItem(ScreenWindow item)
{
    QVector<ScreenWindow> excluded = ui->comboBox_filter->selectedWindows();
    caculateSize(item);
    if (m_owner) {
        const bool called = QMetaObject::invokeMethod(
            m_owner.data(), "startScreen", Qt::DirectConnection, QGenericArgument("vexo::ovk::ScreenWindow", &item),
            QGenericArgument("QVector<vexo::ovk::ScreenWindow>&", &excluded));
        if (!called)
            LOG_LINE << "owner cannot start a share";
    }
    hide();
    clearItems();
}

void CSharedPage::slot_select_zone()
{
    LOG_LINE << "select zone.";
    m_zone->raise();
    m_zone->show();
    hide();
    setOwnerVisible(false);
}

void CSharedPage::slot_selectZonePos(float x, float y, float w, float h)
{
    ui->lineEdit_x->setText(QString::number(x, 'g', 6));
    ui->lineEdit_y->setText(QString::number(y, 'g', 6));
    ui->lineEdit_w->setText(QString::number(w, 'g', 6));
    ui->lineEdit_h->setText(QString::number(h, 'g', 6));
}

void CSharedPage::slot_selectZoneOk(bool)
{
    m_zone->hide();
    show();
    setOwnerVisible(true);
}

void CSharedPage::setOwnerVisible(bool visible)
{
    if (m_owner && !QMetaObject::invokeMethod(m_owner.data(), "setWndVisible", Qt::DirectConnection, Q_ARG(bool, visible)))
        LOG_LINE << "owner cannot show or hide itself";
}

bool CSharedPage::eventFilter(QObject* watched, QEvent* event)
{
    // The space bar would press the focused share button: a share starts only by a click.
    if (watched == ui->pushButton_shared && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CSharedPage::hideEvent(QHideEvent* event)
{
    // The buttons hold the pictures now; the screen contents on disk go.
    CScreenPage::releaseThumbnails();
    QWidget::hideEvent(event);
}
