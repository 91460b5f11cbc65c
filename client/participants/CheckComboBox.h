#pragma once
// A combo box whose drop-down list holds one check box per entry, so that several entries can
// be ticked at once; each entry carries a window record, and the ticked records are read back.
// The text field shows the ticked entries' texts joined by ";".
#include <ovkengine/ovkengine.h>

#include <QComboBox>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVector>

class QLineEdit;
class QListWidget;

Q_DECLARE_METATYPE(vexo::ovk::ScreenWindow)

class CheckComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit CheckComboBox(QWidget* parent = nullptr);
    ~CheckComboBox() override;

    // Adds an unticked entry unless skip is true.
    void addCheckItem(const QString& text, vexo::ovk::ScreenWindow window, bool skip);
    // Removes every entry and forgets the selection.
    void clear();
    // The ticked windows in the order they were ticked; one record per window id.
    const QVector<vexo::ovk::ScreenWindow>& selectedWindows() const { return m_selected; }
    QString shownText() const { return m_shownText; }
    QListWidget* listView() const { return m_list; }
    QLineEdit* textField() const { return m_text; }

public slots:
    void Slot_StateChanged(int state);
    void slot_currentlndexChanged(int index);
    void slot_currentlndexChanged(const QString& text);

private:
    void makeListView();

    QListWidget* m_list = nullptr;
    QLineEdit* m_text = nullptr;
    QVector<vexo::ovk::ScreenWindow> m_selected;
    QMap<QString, vexo::ovk::ScreenWindow> m_windows;
    QString m_shownText;
};
