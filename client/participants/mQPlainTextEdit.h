#pragma once
// The read-only text of one chat message: the list scrolls, the message does not, so the
// wheel does nothing here.
#include <QPlainTextEdit>

class mQPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit mQPlainTextEdit(QWidget* parent = nullptr)
        : QPlainTextEdit(parent)
    {
    }

protected:
    void wheelEvent(QWheelEvent*) override {}
};
