/*
 * Shows a recording folder as a list row whose buttons appear while the pointer is over it.
 * Opening and deleting act on the folder directly, while converting is handed on as a signal with
 * the path. The row also keeps a pointer to the list entry it belongs to, and deleting removes
 * that entry, and the row with it, before the folder.
 */
#include "CQuarnetItem.h"

#include "ListItemStyle.h"
#include "LogLine.h"
#include "RecordFolders.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>

namespace {

const char* const kBold = "font: bold 10pt \"微软雅黑\";";
const char* const kGrey = "font: 8pt \"微软雅黑\";color:rgb(129,128,127);";

}  // namespace

CQuarnetItem::CQuarnetItem(QString name, QString time, QString path, QListWidgetItem* entry)
    : CitemBase(nullptr)
    , m_name(std::move(name))
    , m_timeText(std::move(time))
    , m_path(std::move(path))
    , m_entry(entry)
{
    setObjectName(QStringLiteral("QuarnetItem"));
    resize(400, 94);
    const QString bold = QString::fromUtf8(kBold);
    const QString grey = QString::fromUtf8(kGrey);
    makeRowLabel(this, "label", 20, 10, 41, 16, bold)->setText(QStringLiteral("主题："));
    m_subject = makeRowLabel(this, "label_subject", 60, 10, 321, 16, bold);
    m_time = makeRowLabel(this, "label_time", 20, 30, 181, 16, grey);
    makeRowLabel(this, "label_2", 20, 50, 81, 16, grey)->setText(QStringLiteral("录制文件路径："));
    m_pathLabel = makeRowLabel(this, "label_path", 100, 50, 290, 16, grey);
    m_open = makeRowButton(this, "btn_openDir", QStringLiteral("打开"), 17, 69, 55, 21);
    m_delete = makeRowButton(this, "btn_delDir", QStringLiteral("删除"), 90, 70, 55, 21);
    m_convert = makeRowButton(this, "btn_convert", QStringLiteral("转码"), 160, 70, 55, 21);
    makeRowLine(this, 93);
    // Needs the labels and buttons made above; it also hides the buttons, so a new row starts
    // without them.
    initTexts();
    connect(m_delete, &QPushButton::clicked, this, &CQuarnetItem::slot_delDir);
    connect(m_open, &QPushButton::clicked, this, &CQuarnetItem::slot_openDir);
    connect(m_convert, &QPushButton::clicked, this, &CQuarnetItem::slot_convert);
}

CQuarnetItem::~CQuarnetItem() = default;

void CQuarnetItem::initTexts()
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSize(10);
    m_pathLabel->setText(QFontMetrics(font).elidedText(m_path, Qt::ElideRight, m_pathLabel->width()));
    m_open->hide();
    m_delete->hide();
    m_convert->hide();
    m_subject->setText(m_name);
    m_time->setText(m_timeText);
}

void CQuarnetItem::enterEvent(QEvent* event)
{
    m_delete->show();
    m_open->show();
    // The other two buttons always appear, but this one depends on what the folder holds.
    updateConvertButton();
    CitemBase::enterEvent(event);
}

void CQuarnetItem::leaveEvent(QEvent* event)
{
    m_open->hide();
    m_delete->hide();
    m_convert->hide();
    CitemBase::leaveEvent(event);
}

void CQuarnetItem::updateConvertButton()
{
    // Asked anew each time the pointer enters, so the button follows the recordings as they stand
    // then, for example after a conversion has finished.
    m_convert->setVisible(!listUnconvertedRecordings(m_path).isEmpty());
}

void CQuarnetItem::slot_openDir(bool)
{
    // A local-file address handed to the desktop, never a command text built from the path.
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(m_path));
    LOG_LINE << "open recording folder, opened:" << opened;
}

void CQuarnetItem::slot_delDir(bool)
{
    // Without an entry nothing is deleted, not even the folder.
    if (!m_entry)
        return;
    // The row goes with its entry: nothing of it is touched after this, so the path is kept aside.
    const QString path = m_path;
    QListWidgetItem* entry = m_entry;
    // Cleared before the entry is destroyed, so that a further click on a row that still exists
    // ends at the check above.
    m_entry = nullptr;
    // An entry that is in no list has no row widget to remove.
    if (QListWidget* list = entry->listWidget())
        list->removeItemWidget(entry);
    // Destroying a QListWidgetItem also takes it out of its list, so no separate removal is
    // needed.
    delete entry;
    // Works on the local copy, as m_path may be gone with the row. The result is only logged: the
    // row stays away even when some files could not be removed.
    const bool removed = QDir(path).removeRecursively();
    LOG_LINE << "delete recording folder, removed:" << removed;
}

void CQuarnetItem::slot_convert()
{
    // The folder may have vanished since the row was made; no signal is sent then.
    if (QFileInfo(m_path).isDir())
        emit sig_convert_Quarnet(m_path);
}
