#pragma once
// One row of a settings window's section list: an icon label and a title label at fixed places.
#include <QWidget>

class QLabel;
class QListWidget;

class CitemSet : public QWidget
{
    Q_OBJECT
public:
    explicit CitemSet(QWidget* parent);

    // Appends a 30 px section row to list that shows a new CitemSet (owned by owner) with the
    // given object name and title; a click on the row is told apart by that object name.
    static CitemSet* addSection(QListWidget* list, QWidget* owner, const QString& objectName, const QString& title);

    void setTitle(const QString& text);
    // Shows the picture at path in the icon label, which takes the path as its object name.
    void setIcon(const QString& path);

private:
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
};
