#pragma once
// One recording folder in the lobby's list: its name, time and path, and, while the mouse is
// over it, the buttons that open, delete or convert it.
#include "CitemBase.h"

#include <QString>

class QLabel;
class QListWidgetItem;
class QPushButton;

class CQuarnetItem : public CitemBase
{
    Q_OBJECT
public:
    CQuarnetItem(QString name, QString time, QString path, QListWidgetItem* entry);
    ~CQuarnetItem() override;

    QString path() const { return m_path; }
    QLabel* subjectLabel() const { return m_subject; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* pathLabel() const { return m_pathLabel; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* convertButton() const { return m_convert; }

signals:
    void sig_convert_Quarnet(QString folder);

public slots:
    void slot_openDir(bool);
    void slot_delDir(bool);
    void slot_convert();
    void updateConvertButton();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void initTexts();

    QString m_name;
    QString m_timeText;
    QString m_path;
    QListWidgetItem* m_entry = nullptr;
    QLabel* m_subject = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_pathLabel = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_convert = nullptr;
};
