// The hand-raise user data and the host's hand-lowering client messages: what a sender puts on
// the wire, and what a receiver accepts before it lowers its own hand.
#include "HandMessages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Checks both ends of the hand-lowering exchange without a room or engine. On the sending side the
// payload builders turn ids into Base64-wrapped JSON; on the receiving side readClientMessage
// unpacks such bytes into a ClientMessage, and asksToLowerOwnHand decides whether the local hand
// goes down. The decoding helper uses Qt's own parser, so the builders are judged independently of
// the reader. The raised-hand user data is a separate, simpler path: plain JSON text read into one
// of three states.
QJsonObject decoded(const QByteArray& payload)
{
    // A payload that fails to parse gives an empty object here, so a broken message shows up as
    // failed value checks in the calling test.
    return QJsonDocument::fromJson(QByteArray::fromBase64(payload)).object();
}

}  // namespace

TEST(HandData, OnlyHandupTrueIsARaisedHand)
{
    // Text that is not a complete JSON object is Unreadable, which is kept apart from Lowered.
    // Inside a valid object only the boolean true raises the hand; 1 and the string "true" do not.
    struct Case {
        const char* data;
        hand::HandState want;
    } cases[] = {
        {"{\"handup\":true}", hand::HandState::Raised},
        {"{\"handup\":false}", hand::HandState::Lowered},
        {"{\"handup\":null}", hand::HandState::Lowered},
        {"{\"handup\":1}", hand::HandState::Lowered},
        {"{\"handup\":\"true\"}", hand::HandState::Lowered},
        {"{}", hand::HandState::Lowered},
        {"{\"other\":true}", hand::HandState::Lowered},
        {"handup", hand::HandState::Unreadable},
        {"", hand::HandState::Unreadable},
        {"[true]", hand::HandState::Unreadable},
        {"{\"handup\":true", hand::HandState::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(hand::readHandData(c.data), c.want);
    }
    // The texts a sender publishes must come back from the reader as the states they stand for.
    // Lowering is expressed by leaving the member out.
    EXPECT_EQ(hand::readHandData(hand::kRaisedData), hand::HandState::Raised);
    EXPECT_EQ(hand::readHandData(hand::kLoweredData), hand::HandState::Lowered);
    EXPECT_STREQ(hand::kRaisedData, "{\"handup\":true}");
    EXPECT_STREQ(hand::kLoweredData, "{}");
}

TEST(HandMessages, PutdownOneCarriesSenderAndTargetAsJson)
{
    const QByteArray payload = hand::putdownOnePayload("host-1", "user-2");
    // Plain Base64 without line breaks.
    EXPECT_EQ(payload, payload.trimmed());
    // Checked on the raw bytes because fromBase64 skips characters outside its alphabet, so a line
    // break would go unnoticed after decoding.
    EXPECT_FALSE(payload.contains('\n'));
    const QJsonObject root = decoded(payload);
    // toInt gives 0 for a missing member or a string, so this also proves that the command is
    // written as a number.
    EXPECT_EQ(root.value("cmd").toInt(), 100);
    EXPECT_EQ(root.value("fromUserId").toString(), "host-1");
    EXPECT_EQ(root.value("content").toObject().value("userId").toString(), "user-2");
    // Compact JSON: no blank anywhere.
    EXPECT_FALSE(QByteArray::fromBase64(payload).contains(' '));
}

TEST(HandMessages, PutdownAllCarriesSenderAndEmptyContent)
{
    const QJsonObject root = decoded(hand::putdownAllPayload("host-1"));
    EXPECT_EQ(root.value("cmd").toInt(), 101);
    EXPECT_EQ(root.value("fromUserId").toString(), "host-1");
    // toObject turns a missing member into an empty object, so the emptiness check alone would
    // pass without any content.
    EXPECT_TRUE(root.value("content").isObject());
    EXPECT_TRUE(root.value("content").toObject().isEmpty());
}

// Other clients read these messages too: compact JSON with the members in this order.
TEST(HandMessages, PayloadsAreCompactJsonWithTheMembersInTheirOrder)
{
    // Compared as bytes, since looking members up by name cannot see their order. QJsonObject
    // writes its keys sorted, which would put content before fromUserId, so this order does not
    // come from serialising one directly.
    EXPECT_EQ(QByteArray::fromBase64(hand::putdownOnePayload("host-1", "user-2")),
              QByteArray("{\"cmd\":100,\"fromUserId\":\"host-1\",\"content\":{\"userId\":\"user-2\"}}"));
    EXPECT_EQ(QByteArray::fromBase64(hand::putdownAllPayload("host-1")),
              QByteArray("{\"cmd\":101,\"content\":{},\"fromUserId\":\"host-1\"}"));
    // Standard Base64 with padding, one line, and nothing counted beyond its characters.
    const QByteArray all = hand::putdownAllPayload("h");
    EXPECT_EQ(all, QByteArray("{\"cmd\":101,\"content\":{},\"fromUserId\":\"h\"}").toBase64());
    // With the id "h" the JSON is 41 bytes, two more than a multiple of three, so the Base64 must
    // end in one padding character.
    EXPECT_TRUE(all.endsWith('='));
}

// Ids are values written as JSON strings: quotes, backslashes and braces in an id can neither
// break the message nor add members to it.
TEST(HandMessages, IdsWithJsonCharactersRoundTrip)
{
    // The second id tries to close its string and add a second cmd of 101 and a member y.
    const QString tricky[] = {"a\"b", "x\\\",\"cmd\":101,\"y\":\"", "}{", QString::fromUtf8("名字\n")};
    for (const QString& id : tricky) {
        SCOPED_TRACE(id.toStdString());
        hand::ClientMessage msg;
        const QByteArray payload = hand::putdownOnePayload(id, id);
        ASSERT_TRUE(hand::readClientMessage(payload.constData(), unsigned(payload.size()), msg));
        EXPECT_EQ(msg.cmd, 100);
        EXPECT_EQ(msg.targetUserId, id);
        // The id is also the sender, which sits at the top level. Had it broken out of its string
        // there, y would be a fourth key.
        EXPECT_EQ(decoded(payload).keys().size(), 3);
    }
}

TEST(HandMessages, ReceiverReadsOnlyWellFormedCommands)
{
    auto read = [](const QByteArray& json, hand::ClientMessage& msg) {
        const QByteArray b64 = json.toBase64();
        return hand::readClientMessage(b64.constData(), unsigned(b64.size()), msg);
    };
    // A whole number in cmd is all that reading requires: content may be missing and an unknown
    // command such as 7 is accepted. Rejected input leaves cmd at -1.
    struct Case {
        QByteArray json;
        bool ok;
        int cmd;
    } cases[] = {
        {"{\"cmd\":100,\"content\":{\"userId\":\"me\"}}", true, 100},
        {"{\"cmd\":101}", true, 101},
        {"{\"cmd\":7}", true, 7},
        {"{\"content\":{}}", false, -1},
        {"{\"cmd\":\"100\"}", false, -1},
        {"{\"cmd\":100.5}", false, -1},
        {"not json", false, -1},
        {"[100]", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        // Fresh for each case, so a command read earlier cannot be mistaken for this one's result.
        hand::ClientMessage msg;
        EXPECT_EQ(read(c.json, msg), c.ok);
        EXPECT_EQ(msg.cmd, c.cmd);
    }
    hand::ClientMessage msg;
    EXPECT_FALSE(hand::readClientMessage(nullptr, 10, msg));
    EXPECT_FALSE(hand::readClientMessage("", 0, msg));
    // The length is what counts, not a terminator: a payload cut short is not read whole.
    const QByteArray whole = QByteArray("{\"cmd\":101}").toBase64();
    // The 11 JSON bytes take 16 Base64 characters. Passing 12 leaves only the first 9 bytes,
    // ending in "10" without the brace, while the rest still lies in the buffer for a reader that
    // ignores the length.
    EXPECT_FALSE(hand::readClientMessage(whole.constData(), unsigned(whole.size() - 4), msg));
}

TEST(HandMessages, OnlyTheHostLowersAndCmd100OnlyTheNamedUser)
{
    hand::ClientMessage one;
    one.cmd = 100;
    one.targetUserId = "me";
    hand::ClientMessage all;
    all.cmd = 101;
    hand::ClientMessage other;
    other.cmd = 100;
    other.targetUserId = "someone";
    // Command 100 counts only as a private message and 101 only as a public one, and the sender
    // must be the host. In the last case sender and host are both empty and thus equal, yet
    // nothing may be lowered.
    struct Case {
        const char* name;
        const hand::ClientMessage& msg;
        bool isPrivate;
        const char* sender;
        const char* host;
        bool lowers;
    } cases[] = {
        {"private 100 from host naming me", one, true, "h", "h", true},
        {"public 101 from host", all, false, "h", "h", true},
        {"private 100 from a non-host", one, true, "x", "h", false},
        {"public 101 from a non-host", all, false, "x", "h", false},
        {"public 100", one, false, "h", "h", false},
        {"private 101", all, true, "h", "h", false},
        {"private 100 naming another", other, true, "h", "h", false},
        {"no host in the room", all, false, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hand::asksToLowerOwnHand(c.msg, c.isPrivate, c.sender, c.host, "me"), c.lowers);
    }
}
