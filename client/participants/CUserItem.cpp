/*
 * Shows one row of the participant list and reports what the mouse does on it. Setting the
 * local-user or host flag only changes a field, so updateName has to follow before the tags show.
 * When the mouse enters the row, a signal goes out and the list answers with showButtons; a click
 * on a hover button then sends the row's user id back out. The raised hand has no field of its
 * own: the visibility of its label is the state.
 */
#include "CUserItem.h"

#include "AppUtils.h"
#include "TextCut.h"

#include <QEvent>
#include <QIcon>
#include <QPushButton>

using vexo::ovk::User;

namespace {

// Places of the hover buttons, from the row's right edge.
constexpr int kRenameFromRight = 85;
constexpr int kMoreFromRight = 35;
constexpr int kPutdownFromRight = 135;
const QSize kTextButtonSize(40, 30);
const QSize kMoreButtonSize(26, 22);

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

}  // namespace

CUserItem::CUserItem(User user, QWidget* parent)
    : QWidget(parent)
    , m_user(std::move(user))
{
    setupUi(this);
    m_host = false;
    m_self = false;
    m_putdown = makeHoverButton("btn_useritem_putdown", QStringLiteral("放下手"));
    m_releaseAudio = makeHoverButton("btn_useritem_relaseaudio", getStringVar("ovk3.meeting.cancel_mute"));
    m_rename = makeHoverButton("btn_useritem_chnageName", getStringVar("ovk3.meeting.menu.other_rename"));
    m_more = makeHoverButton("btn_useritem_more", QString());
    m_more->setIcon(QIcon(getAppDir() + "custom/images/row_more.png"));
    connect(m_rename, &QPushButton::clicked, this, &CUserItem::slot_renameUser);
    connect(m_putdown, &QPushButton::clicked, this, &CUserItem::slot_putdownUser);
    connect(m_more, &QPushButton::clicked, this, &CUserItem::slot_more);
    setAudio(false);
    setVideo(false);
    stackedWidget->setCurrentIndex(0);
    // Needed for isHandUp too: a label not hidden here would appear with the row and count as a
    // raised hand.
    label_handup->hide();
    setAttribute(Qt::WA_TranslucentBackground);
}

CUserItem::~CUserItem() = default;

QPushButton* CUserItem::makeHoverButton(const char* objectName, const QString& text)
{
    auto* button = new QPushButton(text, this);
    // The list's style sheet selects two of these buttons by object name, so the names have to
    // match it as spelled.
    button->setObjectName(objectName);
    button->hide();
    return button;
}

void CUserItem::setUser(User user)
{
    m_user = std::move(user);
}

QString CUserItem::getUserId() const
{
    return fromStd(m_user.userId);
}

QString CUserItem::getNameText() const
{
    return label_name->text();
}

void CUserItem::updateName()
{
    label_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_Flag->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    const QString name = fromStd(m_user.userName);
    QString text = name;
    // With the tag texts filled in, Ann as local user and host becomes Ann(me,host), while a host
    // who is someone else becomes Ann (host).
    if (m_self)
        text += "(" + getStringVar("ovk3.meeting.me");
    if (m_host)
        text += (m_self ? "," : " (") + getStringVar("ovk3.meeting.host");
    if (m_self || m_host)
        text += ")";
    // Names come from other participants: never read as markup.
    label_name->setTextFormat(Qt::PlainText);
    label_name->setText(text);
    label_Flag->setTextFormat(Qt::PlainText);
    label_Flag->setText(firstCharacter(name));
}

void CUserItem::setFlagStyle(QString styleSheet)
{
    m_flagStyle = styleSheet;
    label_Flag->setStyleSheet(styleSheet);
}

bool CUserItem::setLabelPicture(QLabel* label, const QString& relativePath)
{
    QPixmap picture;
    if (!picture.load(getAppDir() + relativePath))
        return false;
    label->setPixmap(picture);
    return true;
}

void CUserItem::setAudio(bool open)
{
    setLabelPicture(label_audio, open ? "custom/images/bt_audio_open.png" : "custom/images/bt_audio_close.png");
    // The flag follows the call even when the picture failed to load.
    m_audioOpen = open;
}

void CUserItem::setVideo(bool open)
{
    setLabelPicture(label_video, open ? "custom/images/bt_video_open.png" : "custom/images/bt_video_close.png");
    m_videoOpen = open;
}

void CUserItem::setAudioLevelPixmap(QPixmap pixmap)
{
    label_audio->setPixmap(pixmap);
}

void CUserItem::setHandUp(bool up)
{
    if (up && label_handup->pixmap(Qt::ReturnByValue).isNull())
        setLabelPicture(label_handup, "custom/images/handup.png");
    label_handup->setVisible(up);
}

bool CUserItem::isHandUp() const
{
    // isHidden rather than isVisible: a row in a closed window is not visible, yet its hand may be
    // up.
    return !label_handup->isHidden();
}

void CUserItem::setVideoLabelVisible(bool visible)
{
    label_video->setVisible(visible);
}

void CUserItem::showButtons(bool show, bool hostView)
{
    if (!show) {
        m_releaseAudio->hide();
        m_rename->hide();
        m_putdown->hide();
        m_more->hide();
        return;
    }
    // Placed at every show, because the width may have changed since the last hover. In a row 300
    // wide the put-down button starts at x 165, rename at 215 and the more button at 265.
    const int w = width();
    m_rename->setGeometry(QRect(QPoint(w - kRenameFromRight, 5), kTextButtonSize));
    m_rename->show();
    m_more->setGeometry(QRect(QPoint(w - kMoreFromRight, 9), kMoreButtonSize));
    m_more->show();
    if (hostView && !m_self && isHandUp()) {
        m_putdown->setGeometry(QRect(QPoint(w - kPutdownFromRight, 5), kTextButtonSize));
        m_putdown->show();
    }
}

bool CUserItem::event(QEvent* event)
{
    // Moving onto a hover button, a child of the row, sends the row no Leave, so the buttons stay.
    if (event->type() == QEvent::Enter)
        emit sig_listItemEntered(this);
    else if (event->type() == QEvent::Leave)
        showButtons(false, false);
    return QWidget::event(event);
}

void CUserItem::slot_renameUser()
{
    // The signal takes a non-const reference, so it needs a named copy that lives until the slots
    // have run.
    QString uid = getUserId();
    emit sig_renameUser(uid);
}

void CUserItem::slot_audioControl()
{
    btn_audio->setText(btn_audio->isChecked() ? QStringLiteral("静音") : QStringLiteral("解除静音"));
}

void CUserItem::slot_putdownUser()
{
    QString uid = getUserId();
    emit sig_putdownUser(uid);
}

void CUserItem::slot_more()
{
    QString uid = getUserId();
    emit sig_userItemMenu(uid);
}
