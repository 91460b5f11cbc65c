/*
 * Builds a section row from two labels at fixed positions and lays it over an empty list item,
 * which only reserves the height.
 */
#include "CitemSet.h"

#include <QLabel>
#include <QListWidget>
#include <QPixmap>

CitemSet::CitemSet(QWidget* parent)
    : QWidget(parent)
{
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("labico"));
    m_icon->setGeometry(10, 10, 20, 15);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("labtitl"));
    m_title->setGeometry(40, 10, 60, 15);
}

CitemSet* CitemSet::addSection(QListWidget* list, QWidget* owner, const QString& objectName, const QString& title)
{
    constexpr int kRowHeight = 30;
    auto* row = new CitemSet(owner);
    row->setObjectName(objectName);
    row->setTitle(title);
    auto* item = new QListWidgetItem(list);
    // The list takes the row height from this hint and not from the widget, so without it the
    // labels would not get their 30 pixels.
    item->setSizeHint(QSize(0, kRowHeight));
    list->addItem(item);
    list->setItemWidget(item, row);
    return row;
}

void CitemSet::setTitle(const QString& text)
{
    m_title->setText(text);
}

void CitemSet::setIcon(const QString& path)
{
    // The path replaces the name labico, so a lookup by that name finds nothing once an icon is
    // set.
    m_icon->setObjectName(path);
    m_icon->setPixmap(QPixmap(path));
}
