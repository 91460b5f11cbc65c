/*
 * Plays an animated picture in a fixed 96 by 96 widget; showTip() starts the movie when the widget
 * appears and stops it when it closes.
 */
#include "CWaitTipWidget.h"

#include "AppUtils.h"

#include <QLabel>
#include <QMovie>

CWaitTipWidget::CWaitTipWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CWaitTipWidget"));
    setFixedSize(96, 96);
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(Qt::ApplicationModal);
    m_label = new QLabel(this);
    m_label->setFixedSize(96, 96);
    m_label->setStyleSheet(QStringLiteral("background-color:transparent"));
    m_movie = new QMovie(getAppDir() + QStringLiteral("custom/images/loading_max.gif"), QByteArray(), this);
    m_label->setMovie(m_movie);
}

CWaitTipWidget::~CWaitTipWidget()
{
    m_movie->stop();
}

void CWaitTipWidget::showTip(bool show)
{
    if (show) {
        // Centred anew at each showing, as the parent may have been resized: a parent 800 wide
        // gives x = (800 - 96) / 2 = 352.
        if (QWidget* parent = parentWidget())
            setGeometry((parent->width() - width()) / 2, (parent->height() - height()) / 2, width(), height());
        this->show();
        m_movie->start();
    } else {
        // Without WA_DeleteOnClose this only hides the widget, so m_movie stays valid and the tip
        // can be shown again.
        close();
        m_movie->stop();
    }
}
