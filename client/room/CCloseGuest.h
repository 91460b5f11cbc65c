#pragma once
// Asks a participant whether to leave the meeting; also tells why a meeting ends for him (then
// without its cancel button). The result is the dialog's: 0 stay, 1 leave.
#include "DialogDrag.h"

#include <QDialog>
#include <QString>

namespace Ui {
class close_guest;
}

class CCloseGuest : public QDialog
{
    Q_OBJECT
public:
    explicit CCloseGuest(QWidget* parent);
    ~CCloseGuest() override;

    void setTips(QString text);
    QString tips() const;
    Ui::close_guest* form() const { return ui; }

public slots:
    void slot_clicked_close();
    void slot_cliked_leave();
    void slot_clicked_cancel();
    void hide_cancle();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Ui::close_guest* ui = nullptr;
    DialogDrag m_drag;
};
