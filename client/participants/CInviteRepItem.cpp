#include "CInviteRepItem.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QTextDocumentFragment>
#include <QTime>

namespace {

constexpr int kRowHeight = 40;
// The label keeps clear of the list's right edge by this much.
constexpr int kRowInset = 10;

const char kColourFailed[] = "#ff0000";
const char kColourSucceeded[] = "#00b400";
const char kColourPending[] = "#ff963c";

QString coloured(const QString& word, const char* colour)
{
    return QStringLiteral("<font color=\"%2\">%1</font>").arg(word, QLatin1String(colour));
}

}  // namespace

// The row is a Chinese text: its time's morning or afternoon mark (上午, 下午) is Chinese too,
// whatever the machine's locale.
CInviteRepItem::CInviteRepItem(QListWidget* view, QString key, QString name)
    : QListWidgetItem(view, QListWidgetItem::Type)
    , m_key(std::move(key))
    , m_name(std::move(name))
    , m_time(QLocale(QLocale::Chinese, QLocale::China).toString(QTime::currentTime(), QStringLiteral("aph:mm:ss")))
{
    updateDisplay();
}

// The label goes with the list widget, which deletes an item's widget with the item's row.
CInviteRepItem::~CInviteRepItem() = default;

void CInviteRepItem::setResult(int status, int error)
{
    m_status = status;
    m_error = error;
    updateDisplay();
}

QString CInviteRepItem::verdict() const
{
    if (m_error != 0) {
        const QString reason = m_error == kTimedOut ? QStringLiteral("(邀请超时)")
                                                    : QStringLiteral("(错误码%1)").arg(m_error);
        return coloured(QStringLiteral("邀请失败"), kColourFailed) + reason;
    }
    switch (m_status) {
    case Succeeded: return coloured(QStringLiteral("邀请成功"), kColourSucceeded);
    case Pending: return coloured(QStringLiteral("邀请中..."), kColourPending);
    // Ended without a code: a device invitation the service passed on (whether the device comes
    // is the device's to tell), or a call the service reported failed without one.
    default: return QString();
    }
}

void CInviteRepItem::updateDisplay()
{
    QListWidget* view = listWidget();
    if (!view)
        return;
    if (!m_label) {
        m_label = new QLabel(view);
        m_label->setTextFormat(Qt::RichText);
    }
    m_label->setStyleSheet(QStringLiteral("padding-right:5px"));
    m_label->setFixedHeight(kRowHeight);
    setSizeHint(QSize(view->width() - kRowInset, kRowHeight));
    if (view->itemWidget(this) != m_label)
        view->setItemWidget(this, m_label);

    // The name comes from the web service or the user: shown as text, never as markup.
    const QString text = m_time + QStringLiteral(":设备:%1:").arg(m_name.toHtmlEscaped()) + verdict();
    m_label->setText(text);
    const QFontMetrics metrics(QFont(QStringLiteral("Agency FB"), 9));
    const QString plain = QTextDocumentFragment::fromHtml(text).toPlainText();
    m_label->setWordWrap(metrics.horizontalAdvance(plain) > view->width());
}

QString CInviteRepItem::displayText() const
{
    return m_label ? m_label->text() : QString();
}
