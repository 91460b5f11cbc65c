#pragma once
// Asks the host how to end his part in the meeting. The result is the dialog's: 0 stay,
// 1 leave, 2 end the meeting for everybody.
#include "DialogDrag.h"

#include <QDialog>

namespace Ui {
class close_master;
}

class CCloseMaster : public QDialog
{
    Q_OBJECT
public:
    explicit CCloseMaster(QWidget* parent);
    ~CCloseMaster() override;

    Ui::close_master* form() const { return ui; }

public slots:
    void slot_clicked_close();
    void slot_clicked_finished();
    void slot_cliked_leave();
    void slot_clicked_cancel();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Ui::close_master* ui = nullptr;
    DialogDrag m_drag;
};
