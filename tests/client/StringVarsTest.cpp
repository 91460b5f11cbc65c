// Every "ovk3." key the client's code names has a text in the shipped string table.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>

namespace {

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR"));
}

bool parseTable(const QString& path, Json::Value* root, std::string* errors)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(bytes.constData(), bytes.constData() + bytes.size(), root, errors);
}

}  // namespace

TEST(StringVars, EveryKeyUsedInTheCodeHasAText)
{
    ASSERT_FALSE(sourceDir().isEmpty()) << "PROJECT_SOURCE_DIR is not set";
    Json::Value root;
    std::string errors;
    ASSERT_TRUE(parseTable(sourceDir() + "/client/custom/stringVars.json", &root, &errors)) << errors;
    ASSERT_TRUE(root.isObject());

    for (const std::string& name : root.getMemberNames()) {
        EXPECT_TRUE(root[name].isString()) << name;
        EXPECT_FALSE(root[name].asString().empty()) << name;
    }

    // A key is a literal "ovk3.…" in a source, header or form of the client.
    const QRegularExpression keyPattern(QStringLiteral("\"(ovk3\\.[A-Za-z0-9_.\\-]+)\""));
    QSet<QString> used;
    QDirIterator it(sourceDir() + "/client", {"*.cpp", "*.h", "*.ui"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        auto matches = keyPattern.globalMatch(text);
        while (matches.hasNext())
            used.insert(matches.next().captured(1));
    }
    EXPECT_TRUE(used.contains("ovk3.note"));
    for (const QString& key : used) {
        const std::string name = key.toStdString();
        EXPECT_TRUE(root.isMember(name) && root[name].isString() && !root[name].asString().empty())
            << "no text for " << name;
    }
}

// Every picture and style sheet the client's code names below custom/ is shipped.
TEST(ShippedData, EveryNamedDataFileExists)
{
    ASSERT_FALSE(sourceDir().isEmpty());
    const QRegularExpression filePattern(QStringLiteral("\"(custom/(?:images|qss)/[A-Za-z0-9_./\\-]+)\""));
    QSet<QString> named;
    QDirIterator it(sourceDir() + "/client", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        auto matches = filePattern.globalMatch(QString::fromUtf8(f.readAll()));
        while (matches.hasNext())
            named.insert(matches.next().captured(1));
    }
    EXPECT_TRUE(named.contains("custom/images/warn_tips.png"));
    for (const QString& rel : named)
        EXPECT_TRUE(QFile::exists(sourceDir() + "/client/" + rel)) << rel.toStdString();
}
