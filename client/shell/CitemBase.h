#pragma once
// The plain base of the client's list rows: a widget with a virtual destructor, so that a row
// can be owned and deleted through its base by whichever list shows it.
#include <QWidget>

class CitemBase : public QWidget
{
public:
    explicit CitemBase(QWidget* parent = nullptr)
        : QWidget(parent, Qt::WindowFlags())
    {
    }
    ~CitemBase() override = default;

    // The list calls it with true on the row the user clicked and false on every other row.
    virtual void setSelected(bool) {}
};
