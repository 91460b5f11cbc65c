#pragma once
// A check box that carries what it stands for: a device type (its value) in the type grid of
// the invitation page, or a device (its id and name) in the device table.
#include <QCheckBox>
#include <QString>

class QCheckBoxEx : public QCheckBox
{
    Q_OBJECT
public:
    // The text is shown as plain text: an "&" in a name the web service sent is shown, not
    // taken as a keyboard shortcut.
    QCheckBoxEx(QString text, QWidget* parent);

    // The name as given, without the shortcut escaping of text().
    const QString& name() const { return m_name; }

    int value = 0;   // for a type box: the device type
    QString id;      // for a device box: the device's id

private:
    QString m_name;
};
