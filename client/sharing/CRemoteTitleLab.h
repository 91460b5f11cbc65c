#pragma once
// The small bar over another participant's shared screen: whether the local user watches or
// controls it, with the sharer's name, and a menu whose one action applies for control or
// withdraws the apply. The room window makes it only when the room allows remote control.
#include <QString>
#include <QWidget>

#include <memory>

class CRemoteMod;
class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace Ui {
class RemoteLab;
}

class CRemoteTitleLab : public QWidget
{
    Q_OBJECT
public:
    // mod may be null; then the action only reads the apply status as idle and sends nothing.
    CRemoteTitleLab(CRemoteMod* mod, QWidget* parent);
    ~CRemoteTitleLab() override;

    void setCtrlStateText(bool controlling);
    void setCtrlState(bool controlling);
    // Nothing before the action was offered.
    void setApplyState(bool applying);
    // true replaces the apply action by a new one; false removes it.
    void setRemoteCtrlOffered(bool offered);
    void showRemoteBtn(bool show);
    void setLabText(QString text);
    void setRemoteUser(QString userId, QString second);
    void setRemoteName(QString name);
    void setLabelEnabled(bool enabled) { m_enabled = enabled; }
    bool isLabelEnabled() const { return m_enabled; }

    QLabel* label() const;
    QToolButton* button() const;
    QMenu* actionMenu() const { return m_menu; }
    QAction* applyAction() const { return m_apply; }
    QString remoteUserId() const { return m_userId; }
    QString remoteName() const { return m_name; }

protected slots:
    // Runs the action menu modally at the cursor.
    void slot_clikmenu(bool);
    void slot_triggered_remote(QAction* action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent*) override {}
    void focusOutEvent(QFocusEvent*) override {}

private:
    std::unique_ptr<Ui::RemoteLab> ui;
    QMenu* m_menu = nullptr;
    QAction* m_apply = nullptr;   // owned by the bar
    bool m_enabled = false;
    CRemoteMod* m_mod = nullptr;  // the room window's, lives as long as the bar
    QString m_userId;
    QString m_secondId;
    QString m_name;
};
