#pragma once
// What the client remembers of its user between runs (ikeep.data in the program's folder): the
// sign-in account, the password (only while automatic sign-in is on), the participant name and
// the last room numbers.
#include <QByteArray>
#include <QString>
#include <QStringList>

class CSerializeUserData
{
public:
    CSerializeUserData();
    ~CSerializeUserData();

    void ReadData();
    void SaveData();
    // The file's contents read into the fields (either form), and the current form of the fields.
    void readBytes(const QByteArray& bytes);
    QByteArray toBytes() const;
    void clear();
    bool containsRoomId(QString id) const;

    // The file's path: getAppDir() + "ikeep.data".
    static QString filePath();

    // The one-byte combination applied to the stored account, password and room numbers. It
    // keeps the values from being read at a glance; the file's owner-only access is what keeps
    // them from other users.
    static QByteArray scramble(const QByteArray& bytes);

    // Whether the password may be written: only while automatic sign-in needs it.
    void setKeepPassword(bool keep) { m_keepPassword = keep; }
    bool keepPassword() const { return m_keepPassword; }

    QString account;
    QString password;
    QString userName;
    QStringList roomIds;

private:
    bool readCurrent(const QByteArray& bytes);
    void readLegacy(const QByteArray& bytes);

    bool m_keepPassword = false;
};
