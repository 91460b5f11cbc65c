/*
 * Builds the participant list window and keeps its rows in rank order. Each row is a CUserItem set
 * as the widget of a list item. Rows are looked up by user id, since a move deletes the row and
 * builds a new one: a row pointer or an index is good only until the next move. Hand and camera
 * changes count the rows that rank ahead, turn that into a target index and end in moveItem. The
 * room window says who the local user and the host are, so it has to be set before rows are added.
 */
#include "CUserPageUi.h"

#include "ui_CUserPageUi.h"

#include "AppUtils.h"
#include "CVideoPage.h"
#include "CVideoView.h"
#include "HandMessages.h"
#include "LogLine.h"
#include "RoomWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QIcon>
#include <QListWidgetItem>
#include <QMenu>

using vexo::ovk::User;

namespace {

constexpr int kRowHeight = 42;
// Index of the local user's row, and of the host's row when the host is someone else.
constexpr int kSelfRow = 0;
constexpr int kHostRow = 1;

// Flag colours, taken in turn by every new row of every list of the program.
const char* const kFlagColours[] = {"rgb(255,214,200)", "rgb(15,214,200)", "rgb(25,214,50)", "rgb(100,120,200)"};

// Each call uses up a colour, also when the result is dropped. After index 3 the next is (3 + 1) %
// 4 = 0, so the fifth row gets the first colour again.
QString nextUserColor()
{
    static int next = 0;
    const QString colour = kFlagColours[next];
    next = (next + 1) % int(sizeof(kFlagColours) / sizeof(kFlagColours[0]));
    return colour;
}

// Dark like the room: the rows' open-microphone and open-camera pictures are light.
const char kListStyle[] =
    "#userpage, QListWidget { background-color: rgb(40,44,52); color: rgb(230,232,236); }"
    "QListWidget { border: none; outline: none; }"
    "QListWidget::item:selected { background-color: rgb(58,64,76); }"
    "QListWidget::item:hover { background-color: rgb(50,55,65); }"
    "QLabel { color: rgb(230,232,236); }"
    "QLabel#label_Flag { color: rgb(30,30,30); }"
    "#btn_useritem_chnageName, #btn_useritem_putdown { padding: 0px; font-size: 9px; }";

// Level pictures: two level steps per picture, 0..9 -> a0..a4.
constexpr int kMaxLevel = 9;

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

}  // namespace

CUserPageUi::CUserPageUi(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::userpage)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setTitle(QStringLiteral("参会者(1)"));
    ui->pushButton_muteall->hide();
    ui->pushButton_unmuteall->hide();
    ui->pushButton_putdown->hide();
    ui->toolButton_more->setPopupMode(QToolButton::InstantPopup);
    ui->listWidget->setMouseTracking(true);

    connect(ui->pushButton_muteall, &QPushButton::clicked, this, &CUserPageUi::slot_muteall);
    connect(ui->pushButton_unmuteall, &QPushButton::clicked, this, &CUserPageUi::slot_muteall);
    connect(ui->pushButton_forbidden_cams, &QPushButton::clicked, this, &CUserPageUi::slot_forbiddenCams);
    connect(ui->pushButton_unforbidden_cams, &QPushButton::clicked, this, &CUserPageUi::slot_forbiddenCams);
    connect(ui->pushButton_handup, &QPushButton::clicked, this, &CUserPageUi::slot_handup);
    connect(ui->pushButton_putdown, &QPushButton::clicked, this, &CUserPageUi::slot_putdown);
    connect(ui->toolButton_more, &QToolButton::clicked, this, &CUserPageUi::slot_more);
    connect(ui->pushButton_search_user, &QPushButton::clicked, this, &CUserPageUi::slot_searchUser);
    connect(ui->pushButton_search_user2, &QPushButton::clicked, this, &CUserPageUi::slot_searchUser);
    connect(ui->pushButton_quitSearch, &QPushButton::clicked, this, &CUserPageUi::slot_quitSearch);
    connect(ui->lineEdit_searchKey, &QLineEdit::textChanged, this, &CUserPageUi::slot_searchKeyChanged);

    ui->lineEdit_searchKey->setPlaceholderText(QStringLiteral("请输入想要搜索的名字"));
    ui->pushButton_quitSearch->setText(QStringLiteral("取消"));
    ui->pushButton_search_user->setText(QStringLiteral("搜索"));
    ui->pushButton_search_user2->setText(QStringLiteral("搜索"));
    ui->pushButton_forbidden_cams->setText(QStringLiteral("全员禁用视频"));
    ui->pushButton_unforbidden_cams->setText(QStringLiteral("取消全员禁用视频"));
    // The client ships no pictures for these buttons: they carry their action as text. A text
    // sets a button's shortcut to its mnemonic: the form's key for raising the hand stays.
    const QKeySequence handupKey = ui->pushButton_handup->shortcut();
    ui->pushButton_handup->setText(QStringLiteral("举手"));
    ui->pushButton_handup->setShortcut(handupKey);
    ui->pushButton_putdown->setText(QStringLiteral("放下手"));
    ui->toolButton_more->setText(getStringVar("ovk3.more"));
    ui->pushButton_muteall->setText(QStringLiteral("全员静音"));
    ui->pushButton_unmuteall->setText(QStringLiteral("解除全员静音"));

    ui->pushButton_search_user->setIcon(QIcon(getAppDir() + "custom/images/search.png"));
    // The title row's button is too narrow for its text: the picture alone, the text as tip.
    ui->pushButton_search_user2->setIcon(QIcon(getAppDir() + "custom/images/search.png"));
    ui->pushButton_search_user2->setToolTip(ui->pushButton_search_user2->text());
    ui->pushButton_search_user2->setText(QString());
    setStyleSheet(kListStyle);

    ui->widget_search->hide();
    hide();
    m_combined = false;

    // Has to exist before addMenuAction runs, which makes it the parent of the entries.
    m_moreMenu = new QMenu(this);
    m_combine = addMenuAction("combin", getStringVar(m_combined ? "ovk3.meeting.split_window" : "ovk3.meeting.merge_window"));
    m_combine->setChecked(m_combined);
    m_putdownAll = addMenuAction("putdownAll", QStringLiteral("放下所有手"));
    // triggered and not toggled: prepareMoreMenu calls setChecked to match the entry to the state,
    // and that must not count as the user's wish to merge or split.
    connect(m_combine, &QAction::triggered, this, &CUserPageUi::slots_combinwnd);
    connect(m_putdownAll, &QAction::triggered, this, &CUserPageUi::slot_putdwonAll);
}

CUserPageUi::~CUserPageUi() = default;

QAction* CUserPageUi::addMenuAction(QString objectName, QString text)
{
    auto* action = new QAction(text, m_moreMenu);
    action->setObjectName(objectName);
    action->setCheckable(true);
    action->setToolTip(text);
    m_moreMenu->addAction(action);
    return action;
}

void CUserPageUi::setRoomWindow(RoomWindow* roomWindow)
{
    m_roomWindow = roomWindow;
}

void CUserPageUi::setTitle(QString title)
{
    setWindowTitle(title);
    ui->label_userNumber->setText(title);
}

void CUserPageUi::setCombined(bool combined)
{
    m_combined = combined;
}

void CUserPageUi::dropStandAloneWindow()
{
    // A docked list is no window of its own, a visible one is in use, and one without a native
    // window has nothing to give up: all three are left alone. Qt creates a new native window when
    // the list is shown again.
    if (isWindow() && isHidden() && testAttribute(Qt::WA_WState_Created))
        destroy();
}

int CUserPageUi::rowCount() const
{
    return ui->listWidget->count();
}

CUserItem* CUserPageUi::rowAt(int index) const
{
    // An index out of range, such as the -1 of indexOfUser, gives no item and so null. getUserItem
    // relies on this for unknown ids.
    QListWidgetItem* item = ui->listWidget->item(index);
    return item ? qobject_cast<CUserItem*>(ui->listWidget->itemWidget(item)) : nullptr;
}

int CUserPageUi::indexOfUser(const QString& uid) const
{
    for (int i = 0; i < rowCount(); ++i)
        if (CUserItem* row = rowAt(i); row && row->getUserId() == uid)
            return i;
    return -1;
}

CUserItem* CUserPageUi::getUserItem(QString uid)
{
    return rowAt(indexOfUser(uid));
}

bool CUserPageUi::isSelfId(const QString& uid) const
{
    // An empty id is never the local user, even while the room's own id is empty too. Without a
    // room window nobody counts as the local user or the host.
    return m_roomWindow && !uid.isEmpty() && uid == m_roomWindow->getSelfUserId();
}

bool CUserPageUi::isHostId(const QString& uid) const
{
    return m_roomWindow && m_roomWindow->isHostUser(uid);
}

bool CUserPageUi::isLocalHost() const
{
    return m_roomWindow && m_roomWindow->isHost();
}

int CUserPageUi::baseIndex() const
{
    return isLocalHost() ? kHostRow : kHostRow + 1;
}

bool CUserPageUi::ranksAhead(const CUserItem* row, bool up)
{
    // With the hand up, only rows with both hand and camera stay ahead; with the hand down, a hand
    // or a camera is enough. This aims at the order hand with camera, hand alone, camera alone,
    // then the rest.
    return up ? (row->isHandUp() && row->isVideoOpen()) : (row->isHandUp() || row->isVideoOpen());
}

bool CUserPageUi::matchesSearch(const CUserItem* row) const
{
    // Searches the label's text, so the tags count as part of the name; upper and lower case
    // differ.
    return row->getNameText().contains(ui->lineEdit_searchKey->text(), Qt::CaseSensitive);
}

CUserItem* CUserPageUi::addUser(User user, bool isSelf, bool isMaster, QString flagStyle, int index)
{
    auto* row = new CUserItem(user, nullptr);
    row->setHost(isMaster);
    row->setSelf(isSelf);
    row->updateName();
    row->setFlagStyle(flagStyle);

    auto* item = new QListWidgetItem();
    item->setSizeHint(QSize(0, kRowHeight));
    if (index == -1) {
        // A host added before anyone else asks for row 1 of an empty list. Qt caps the index at
        // the count, so the row lands at 0 and moves down once the local user is inserted there.
        if (isSelf)
            ui->listWidget->insertItem(kSelfRow, item);
        else if (isMaster)
            ui->listWidget->insertItem(kHostRow, item);
        else
            ui->listWidget->addItem(item);
    } else {
        ui->listWidget->insertItem(index, item);
        LOG_LINE << "is master:" << isMaster << ", is self :" << isSelf << "u, ser name"
                 << fromStd(user.userName) << ", index:" << index;
    }
    ui->listWidget->setItemWidget(item, row);
    ui->listWidget->setCurrentItem(item);

    connect(row, &CUserItem::sig_renameUser, this, &CUserPageUi::slot_rename);
    connect(row, &CUserItem::sig_listItemEntered, this, &CUserPageUi::slot_enterListItem);
    connect(row, &CUserItem::sig_putdownUser, this, &CUserPageUi::slot_putdownOther);
    if (m_roomWindow)
        connect(row, &CUserItem::sig_userItemMenu, m_roomWindow.data(), &RoomWindow::slot_userItemMenu);

    // The hand may have been raised before the row existed; the record carries it. This only marks
    // the row: its rank is set by refreshHandOrder or the next hand change.
    if (hand::readHandData(user.userData) == hand::HandState::Raised)
        row->setHandUp(true);
    if (!ui->widget_search->isHidden())
        item->setHidden(!matchesSearch(row));
    return row;
}

void CUserPageUi::removeUser(const User& user)
{
    const int index = indexOfUser(fromStd(user.userId));
    if (index < 0)
        return;
    CUserItem* row = rowAt(index);
    if (m_roomWindow)
        disconnect(row, &CUserItem::sig_userItemMenu, m_roomWindow.data(), &RoomWindow::slot_userItemMenu);
    // takeItem passes ownership to the caller, so the item has to be deleted here.
    delete ui->listWidget->takeItem(index);
}

void CUserPageUi::clearUsers()
{
    while (ui->listWidget->count() > 0)
        delete ui->listWidget->takeItem(0);
}

// Rebuilds the row instead of moving it, because a list item that is taken out loses its widget.
// The index to counts with the old row already gone: a move from 4 to 2 pushes the rows at 2 and 3
// down to 3 and 4. Pointers to the old row are dead afterwards.
void CUserPageUi::moveItem(int from, int to)
{
    if (from == to)
        return;
    CUserItem* old = rowAt(from);
    if (!old)
        return;
    // The fixed places win over the target asked for. The second comparison is needed because the
    // correction may give the index the row already has.
    if (old->isSelf())
        to = kSelfRow;
    else if (old->isHost())
        to = kHostRow;
    if (to == from)
        return;
    // What the new row takes over is read before the old one is deleted; state added to CUserItem
    // needs a line here and one after addUser. Passing on the flag style keeps the row's colour.
    const User user = old->getUser();
    const bool self = old->isSelf();
    const bool host = old->isHost();
    const QString style = old->getFlagStyle();
    const bool handUp = old->isHandUp();
    const bool video = old->isVideoOpen();
    const bool audio = old->isAudioOpen();
    // The row widget goes with its list item (the list deletes it once the item is gone).
    old->disconnect(this);
    delete ui->listWidget->takeItem(from);
    CUserItem* row = addUser(user, self, host, style, to);
    // addUser set the hand from the record's user data, which may be older than what the row
    // showed, so the shown state is put back afterwards.
    row->setHandUp(handUp);
    row->setVideo(video);
    row->setAudio(audio);
}

void CUserPageUi::updateHandStatus(QString userId, bool up)
{
    int kept = -1;
    int ahead = 0;
    for (int i = 0; i < rowCount(); ++i) {
        CUserItem* row = rowAt(i);
        if (!row)
            continue;
        if (row->getUserId() == userId) {
            row->setHandUp(up);
            kept = i;
            if (row->isSelf())
                break;
            continue;
        }
        // Example with the local user as host: row 1 has hand and camera, row 2 a camera, and row
        // 3 raises a hand. One row ranks ahead, so the target is 1 + 1 = 2. Lowering the hand
        // again counts both others, 1 + 2 = 3, and the row returns to 3.
        if (!row->isSelf() && !row->isHost() && ranksAhead(row, up))
            ++ahead;
    }
    // A hand of someone without a row moves nobody.
    if (kept < 0)
        return;
    const int target = isSelfId(userId) ? kSelfRow : baseIndex() + ahead;
    moveItem(kept, target);
}

void CUserPageUi::updataCamera(QString uid, bool ison)
{
    // Starts at the first place below the fixed rows and grows by one per row that ranks ahead.
    // For the local user and the host a grown target does not matter: moveItem sends them to their
    // own places.
    int target = isSelfId(uid) ? kSelfRow : (isHostId(uid) ? kHostRow : baseIndex());
    const CUserItem* own = getUserItem(uid);
    const bool up = own && own->isHandUp();
    int kept = -1;
    for (int i = 0; i < rowCount(); ++i) {
        CUserItem* row = rowAt(i);
        if (!row)
            continue;
        if (row->getUserId() == uid) {
            row->setVideo(ison);
            kept = i;
            if (row->isSelf() || row->isHost())
                break;
            continue;
        }
        if (!row->isSelf() && !row->isHost() && ranksAhead(row, up))
            ++target;
    }
    if (kept < 0)
        return;
    moveItem(kept, target);
    // Looked up again because moveItem may have corrected the target or done nothing; the tile
    // moves only when the row did.
    const int now = indexOfUser(uid);
    if (now < 0 || now == kept)
        return;
    // The wall keeps its tiles in its own order: the tile follows its row's new neighbour, the
    // row it passed, rather than the list's indexes.
    const CUserItem* neighbour = rowAt(now < kept ? now + 1 : now - 1);
    if (neighbour)
        moveTileLike(uid, neighbour->getUserId());
}

void CUserPageUi::moveTileLike(const QString& uid, const QString& neighbourUid)
{
    CVideoPage* page = m_roomWindow ? m_roomWindow->getVideoPage() : nullptr;
    if (!page)
        return;
    const QList<CVideoView*> tiles = page->getViewList();
    int from = -1;
    int at = -1;
    for (int i = 0; i < tiles.size(); ++i) {
        if (tiles[i]->getUid() == uid)
            from = i;
        else if (tiles[i]->getUid() == neighbourUid)
            at = i;
    }
    if (from < 0 || at < 0)
        return;
    const int rowNow = indexOfUser(uid);
    const int neighbourRow = indexOfUser(neighbourUid);
    const bool beforeNeighbour = rowNow < neighbourRow;
    // The target index counts with the tile already taken out. To stand before a neighbour at 4, a
    // tile from 1 goes to 3, since the neighbour slides down to 3 first. To stand behind a
    // neighbour at 2, a tile from 5 goes to 3. The other two cases need no correction.
    int to = at;
    if (beforeNeighbour && from < at)
        to = at - 1;
    else if (!beforeNeighbour && from > at)
        to = at + 1;
    page->moveVideo(from, to);
}

void CUserPageUi::updateItemStatus(QString masterId)
{
    const int target = isSelfId(masterId) ? kSelfRow : (isHostId(masterId) ? kHostRow : kSelfRow);
    QString oldHost;
    bool oldHostCamera = false;
    int kept = -1;
    for (int i = 0; i < rowCount(); ++i) {
        CUserItem* row = rowAt(i);
        if (!row)
            continue;
        const QString uid = row->getUserId();
        // The former host loses the reserved place. The id is kept and not the row pointer,
        // because moveItem below may rebuild rows before updataCamera ranks this participant among
        // the others.
        if (row->isHost() && !row->isSelf() && uid != masterId) {
            oldHost = uid;
            oldHostCamera = row->isVideoOpen();
        }
        if (uid == masterId) {
            row->setHost(true);
            if (row->isSelf()) {
                row->setHandUp(false);
                // The host keeps no raised hand, so the local user's own is withdrawn from the
                // room as well. The slot behind this signal must not move rows: row is still used
                // below.
                emit sig_putdown();
            }
            kept = i;
        } else {
            row->setHost(false);
        }
        row->updateName();
    }
    // kept is still -1 when the new host has no row; moveItem then finds nothing at that index and
    // returns.
    moveItem(kept, target);
    if (!oldHost.isEmpty())
        updataCamera(oldHost, oldHostCamera);
}

void CUserPageUi::refreshHandOrder()
{
    // The ids are collected first, because updateHandStatus may rebuild and reorder the rows being
    // walked.
    QStringList raised;
    for (int i = 0; i < rowCount(); ++i)
        if (CUserItem* row = rowAt(i); row && row->isHandUp())
            raised << row->getUserId();
    for (const QString& uid : raised)
        updateHandStatus(uid, true);
}

void CUserPageUi::updateLocalVideoStatus(bool ishow)
{
    for (int i = 0; i < rowCount(); ++i)
        if (CUserItem* row = rowAt(i); row && row->isSelf())
            row->setVideoLabelVisible(ishow);
}

void CUserPageUi::updateUserName(User uu)
{
    CUserItem* row = getUserItem(fromStd(uu.userId));
    if (!row)
        return;
    row->setUser(uu);
    row->updateName();
}

QString CUserPageUi::getUserItemFlagBkgroud()
{
    return "QLabel{background-color:" + nextUserColor() + ";}";
}

void CUserPageUi::updateMicphone(QString uid, bool ison)
{
    CUserItem* row = getUserItem(uid);
    if (!row)
        return;
    row->setAudio(ison);
    setAudioIcon(row, getAppDir() + (ison ? "custom/images/bt_audio_open.png" : "custom/images/bt_audio_close.png"));
}

CUserItem* CUserPageUi::updateUserAudioLeve(QString uid, int value)
{
    CUserItem* row = getUserItem(uid);
    // While the microphone is closed its closed picture has to stay, so a late level report must
    // not paint over it.
    if (!row || !row->isAudioOpen())
        return row;
    if (value < 0 || value > kMaxLevel)
        return row;
    setAudioIcon(row, getAppDir() + QString("custom/images/audio/a%1.png").arg(value / 2));
    return row;
}

void CUserPageUi::setAudioIcon(CUserItem* item, QString iconname)
{
    if (item)
        item->setAudioLevelPixmap(QPixmap(iconname));
}

void CUserPageUi::updateAllMicphone(bool ison, bool ismaster)
{
    ui->pushButton_muteall->setVisible(ismaster && ison);
    ui->pushButton_unmuteall->setVisible(ismaster && !ison);
}

void CUserPageUi::updateForbiddenState(bool forbiddend, bool ismaster)
{
    ui->pushButton_unforbidden_cams->setVisible(ismaster && forbiddend);
    ui->pushButton_forbidden_cams->setVisible(ismaster && !forbiddend);
}

// ---- buttons and menu ----------------------------------------------------------------------------

void CUserPageUi::slots_combinwnd(bool checked)
{
    // The entry has flipped its check mark before triggered is emitted, so checked is the state
    // asked for: true to merge, false to split.
    emit sig_combineToMainWnd(checked);
}

void CUserPageUi::slot_muteall()
{
    emit sig_muteAllclicked();
}

void CUserPageUi::slot_forbiddenCams()
{
    emit sig_forbiddenCams();
}

void CUserPageUi::slot_handup()
{
    if (isLocalHost() || !m_roomWindow)
        return;
    // The row moves first, then the buttons swap, and last the page is told, which publishes the
    // hand to the room.
    updateHandStatus(m_roomWindow->getSelfUserId(), true);
    ui->pushButton_putdown->show();
    ui->pushButton_handup->hide();
    emit sig_handup();
}

void CUserPageUi::slot_putdown()
{
    if (isLocalHost() || !m_roomWindow)
        return;
    updateHandStatus(m_roomWindow->getSelfUserId(), false);
    ui->pushButton_handup->show();
    ui->pushButton_putdown->hide();
    emit sig_putdown();
}

void CUserPageUi::slot_rename(QString& uid)
{
    emit sig_renameUser(uid);
}

void CUserPageUi::slot_enterListItem(CUserItem* item)
{
    if (!item || !m_roomWindow)
        return;
    // The host gets the buttons on every row, others only on their own; the put-down button is for
    // the host alone.
    if (isLocalHost())
        item->showButtons(true, true);
    else if (item->isSelf())
        item->showButtons(true, false);
}

void CUserPageUi::slot_putdwonAll()
{
    emit sig_putdownAll();
}

void CUserPageUi::slot_putdownOther(QString& uid)
{
    emit sig_putdownOther(uid);
}

void CUserPageUi::slot_searchUser()
{
    ui->widget_search->show();
}

void CUserPageUi::slot_quitSearch()
{
    ui->widget_search->hide();
    // Clearing emits textChanged with an empty key, which every name contains, so all rows come
    // back.
    ui->lineEdit_searchKey->clear();
}

void CUserPageUi::slot_searchKeyChanged(QString text)
{
    for (int i = 0; i < rowCount(); ++i) {
        CUserItem* row = rowAt(i);
        if (row)
            ui->listWidget->item(i)->setHidden(!row->getNameText().contains(text, Qt::CaseSensitive));
    }
}

void CUserPageUi::prepareMoreMenu()
{
    m_combine->setChecked(m_combined);
    m_combine->setText(getStringVar(m_combined ? "ovk3.meeting.split_window" : "ovk3.meeting.merge_window"));
    m_combine->setVisible(!(m_roomWindow && m_roomWindow->IsfullScreenWnd()));
    m_putdownAll->setVisible(isLocalHost());
}

void CUserPageUi::slot_more()
{
    prepareMoreMenu();
    m_moreMenu->exec(QCursor::pos());
}

void CUserPageUi::showEvent(QShowEvent* event)
{
    const bool hideMore = !isLocalHost() && m_roomWindow && m_roomWindow->isLocalScreenShared();
    ui->toolButton_more->setVisible(!hideMore);
    QWidget::showEvent(event);
}

void CUserPageUi::closeEvent(QCloseEvent* event)
{
    // The page answers this by stopping the level monitor.
    emit sig_close_userpage();
    LOG_LINE << "close";
    event->accept();
}
