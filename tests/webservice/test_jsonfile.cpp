// The client's small JSON cache file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "JsonFile.h"

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

TEST(JsonFile, MissingFileIsCreatedWithTheMember)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("data")));
    const QString path = dir.filePath(QStringLiteral("data/cache.json"));
    setJsonFileValue(path, QStringLiteral("regsitername"), QStringLiteral("张三"));
    EXPECT_EQ(QJsonDocument::fromJson(readAll(path)).object().value(QStringLiteral("regsitername")).toString(), QStringLiteral("张三"));
    // An empty file, as an earlier version left behind, is filled as well.
    writeAll(path, QByteArray());
    setJsonFileValue(path, QStringLiteral("regsitername"), QStringLiteral("Ann"));
    EXPECT_EQ(QJsonDocument::fromJson(readAll(path)).object().value(QStringLiteral("regsitername")).toString(), QStringLiteral("Ann"));
}

TEST(JsonFile, OtherMembersStayAndNothingTrails)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache.json"));
    writeAll(path, R"({"keep":{"a":[1,2]},"regsitername":"a very long display name indeed","z":true})");
    setJsonFileValue(path, QStringLiteral("regsitername"), QStringLiteral("Bo"));
    const QByteArray text = readAll(path);
    QJsonParseError error{};
    const QJsonObject root = QJsonDocument::fromJson(text, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    EXPECT_EQ(root.value(QStringLiteral("regsitername")).toString(), QStringLiteral("Bo"));
    EXPECT_EQ(root.value(QStringLiteral("keep")).toObject().value(QStringLiteral("a")).toArray().size(), 2);
    EXPECT_TRUE(root.value(QStringLiteral("z")).toBool());
    EXPECT_TRUE(text.endsWith("}\n"));
    EXPECT_TRUE(text.contains("\t"));
}

TEST(JsonFile, UnreadableContentIsLeftAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache.json"));
    for (const QByteArray& content : {QByteArray("not json {"), QByteArray("[1,2,3]"), QByteArray("\"text\"")}) {
        writeAll(path, content);
        setJsonFileValue(path, QStringLiteral("regsitername"), QStringLiteral("x"));
        EXPECT_EQ(readAll(path), content);
    }
    // No folder: nothing is created.
    const QString nested = dir.filePath(QStringLiteral("missing/cache.json"));
    setJsonFileValue(nested, QStringLiteral("regsitername"), QStringLiteral("x"));
    EXPECT_FALSE(QFile::exists(nested));
    setJsonFileValue(QString(), QStringLiteral("regsitername"), QStringLiteral("x"));
}
