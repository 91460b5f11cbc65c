/*
 * Builds the widgets of a list row at fixed pixel positions and guards its texts against being
 * read as markup. Each maker creates its widget as a child of the given parent, which then owns
 * and deletes it. No state is kept between calls, so rows can be built in any order.
 */
#include "ListItemStyle.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>

const char* const kRowButtonStyle =
    "QPushButton{border:1px solid #8f8f91;border-radius:1px;"
    "background-color:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #f6f7fa,stop:1 #dadbde);}"
    "QPushButton:hover,QPushButton:pressed{"
    "background-color:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #dadbde,stop:1 #f6f7fa);}";

QLabel* makeRowLabel(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& style)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    // Row texts come from whoever scheduled the meeting: markup in them is shown as typed, never
    // laid out (an image tag would blow the row's label up to the image's size).
    label->setTextFormat(Qt::PlainText);
    // The style is appended as bare declarations, so one of its own for the background comes later
    // and wins over the transparent one.
    label->setStyleSheet(QStringLiteral("background-color:transparent;") + style);
    return label;
}

QPushButton* makeRowButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, w, h);
    button->setLayoutDirection(Qt::LeftToRight);
    button->setStyleSheet(QString::fromLatin1(kRowButtonStyle));
    return button;
}

void makeRowLine(QWidget* parent, int y)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("line"));
    line->setGeometry(0, y, 362, 1);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("background:groove gray;"));
}

// "<b>Q1</b>" looks like markup and is escaped, so the tags show; "Q1" comes back unchanged.
QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}
