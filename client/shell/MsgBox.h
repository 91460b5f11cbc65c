#pragma once
// The client's one small modal dialog for information, errors and yes/no questions, and the
// free functions that build, place and run it.
#include <QDialog>
#include <QPoint>
#include <QString>

class QLabel;
class QMouseEvent;
class QPushButton;

class MsgBox : public QDialog
{
    Q_OBJECT
public:
    // The parent only places the box: the box itself is always a top-level window.
    explicit MsgBox(QWidget* parent);
    MsgBox(QWidget* parent, QString title, QString text);

    void setIconFile(QString file);
    // Hides the cancel button, the OK button or both; the cancel button takes the focus.
    void setButtonsHidden(bool cancelHidden, bool okHidden);
    void setTitleAndText(QString title, QString text);

    QString text() const;
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* iconLabel() const { return m_iconLabel; }
    QLabel* textLabel() const { return m_textLabel; }

protected slots:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void okOperate();
    void cancelOperate();

private:
    void initUi();
    // Sets the text and grows the box from its least size (280 x 110) until the whole text shows:
    // wider first, up to a bound, then taller; a short text keeps the least size.
    void setTextFitted(const QString& text);

    QLabel* m_iconLabel = nullptr;
    QLabel* m_textLabel = nullptr;
    bool m_dragging = false;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPoint m_dragOffset;
};

void showInfoTip(QString text, QWidget* parent = nullptr);
void showErrorTip(QString text, QWidget* parent = nullptr);
// 1 when confirmed, 0 when cancelled or closed.
int showNotifyTip(QString text, QWidget* parent = nullptr);
int showNotifyTipOnDesktop(QString text);
// Runs the caller's own box as a question; 0 without showing anything when box is null.
int showNotifyTipInBox(MsgBox* box, QString text, QWidget* parent = nullptr);
