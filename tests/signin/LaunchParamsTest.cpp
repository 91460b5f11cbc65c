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

TEST(LaunchParams, OnlyQuittingASessionOrARoomNumberIsALinksRequest)
{
    const struct {
        const char* name;
        LaunchMap map;
        bool request;
    } cases[] = {
        {"room number", {{"id", "800200"}}, true},
        {"room number with blanks and groups", {{"id", " 800-200 "}}, true},
        {"room number and name", {{"id", "1"}, {"name", "Ann"}}, true},
        // A room number has at most eleven digits, as the join page's room field takes them.
        {"longest room number", {{"id", "12345678901"}}, true},
        {"longest room number grouped, with blanks", {{"id", " 123-4567-8901 "}}, true},
        {"one digit too many", {{"id", "123456789012"}}, false},
        {"one digit too many, grouped", {{"id", "123-4567-89012"}}, false},
        {"21 digits", {{"id", "123456789012345678901"}}, false},
        {"session without room", {{"sessionId", "s"}}, true},
        {"session with any room", {{"sessionId", "s"}, {"id", "x"}}, true},
        {"uninstall", {{"uninstall", "true"}}, true},
        {"uninstall in other case", {{"uninstall", "TRUE"}}, false},
        {"nothing", {}, false},
        {"empty room", {{"id", ""}}, false},
        {"only a group mark", {{"id", "-"}}, false},
        {"letters", {{"id", "80a200"}}, false},
        {"inner blank", {{"id", "800 200"}}, false},
        {"full-width digits", {{"id", QStringLiteral("\uFF18\uFF10\uFF10")}}, false},
        {"empty session, no room", {{"sessionId", ""}, {"name", "Ann"}}, false},
        {"other keys", {{"lang", "en"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isLaunchRequest(c.map), c.request);
    }
}

TEST(LaunchParams, SecretsAreShownOnlyByLength)
{
    EXPECT_EQ(launchValueForLog("pwd", "secret"), QString("<6 chars>"));
    EXPECT_EQ(launchValueForLog("sessionId", "abcd"), QString("<4 chars>"));
    EXPECT_EQ(launchValueForLog("room_token", "abcd"), QString("<4 chars>"));
    EXPECT_EQ(launchValueForLog("id", "123"), QString("123"));
}

}  // namespace
