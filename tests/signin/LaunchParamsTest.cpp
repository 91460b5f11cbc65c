/*
 * Feeds tables of launch parameters to the command-line parser and the pipe-message parser,
 * comparing whole maps, then checks which values are masked for the log.
 */
#include "LaunchParams.h"

#include <gtest/gtest.h>

namespace {

struct ArgsCase {
    const char* name;
    QStringList args;  // after the program's own
    LaunchMap expected;
};

TEST(LaunchParams, CommandLine)
{
    // An argument counts only with exactly one equals sign: id=1=2 has two and foo none, so both
    // vanish, while pwd= still yields an entry with an empty value.
    const std::vector<ArgsCase> cases = {
        {"none", {}, {}},
        {"id and empty pwd", {"id=123", "pwd="}, {{"id", "123"}, {"pwd", ""}}},
        {"two equals and no equals are skipped", {"id=1=2", "foo"}, {}},
        {"later key wins", {"id=1", "id=2"}, {{"id", "2"}}},
        {"empty key", {"=x"}, {{"", "x"}}},
        {"blanks kept", {"name=a b"}, {{"name", "a b"}}},
    };
    for (const ArgsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The leading program name holds no equals sign and must add no entry.
        EXPECT_EQ(parseLaunchArguments(QStringList{"talvane"} + c.args), c.expected);
    }
}

struct MessageCase {
    const char* name;
    QByteArray text;
    LaunchMap expected;
};

TEST(LaunchParams, PipeMessage)
{
    // The UTF-8 case packs two characters into six bytes, so decoding byte by byte would fail it.
    const std::vector<MessageCase> cases = {
        {"uninstall", "uninstall=true", {{"uninstall", "true"}}},
        {"empty parts skipped", "id=1&&name=a", {{"id", "1"}, {"name", "a"}}},
        {"later key wins", "id=1&id=2", {{"id", "2"}}},
        {"two equals", "a=b=c", {}},
        {"no equals", "abc", {}},
        {"empty value", "name=", {{"name", ""}}},
        {"UTF-8 name", "name=\xe5\xbc\xa0\xe4\xb8\x89", {{"name", QStringLiteral("张三")}}},
        {"empty", "", {}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseLaunchMessage(c.text), c.expected);
    }
}

TEST(LaunchParams, SecretsAreShownOnlyByLength)
{
    EXPECT_EQ(launchValueForLog("pwd", "secret"), QString("<6 chars>"));
    EXPECT_EQ(launchValueForLog("sessionId", "abcd"), QString("<4 chars>"));
    EXPECT_EQ(launchValueForLog("room_token", "abcd"), QString("<4 chars>"));
    // The contrast case: masking depends on the key, so an id stays readable.
    EXPECT_EQ(launchValueForLog("id", "123"), QString("123"));
}

}  // namespace
