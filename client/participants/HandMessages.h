#pragma once
// The hand-raise user data and the two client messages with which the host lowers hands, as
// they travel through the room: compact JSON with the members in the order every client knows,
// the ids written as JSON strings (never pasted raw into the text), read back with the checks a
// receiver needs before it lowers its own hand.
#include <QByteArray>
#include <QString>

#include <string>

namespace hand {

// User data of the local user: a raised hand, and a lowered one.
extern const char kRaisedData[];   // {"handup":true}
extern const char kLoweredData[];  // {}

// Client message commands.
constexpr int kCmdPutdownOne = 100;  // private, to the participant whose hand goes down
constexpr int kCmdPutdownAll = 101;  // public, every raised hand goes down

enum class HandState { Raised, Lowered, Unreadable };

// What a participant's user data says about the hand: Raised only for a "handup" member that is
// true; Lowered for any other JSON object; Unreadable when the text is not a JSON object.
HandState readHandData(const std::string& userData);

// The Base64 payload of {"cmd":100,"fromUserId":…,"content":{"userId":…}}, which lowers one
// participant's hand.
QByteArray putdownOnePayload(const QString& fromUserId, const QString& targetUserId);
// The Base64 payload of {"cmd":101,"content":{},"fromUserId":…}, which lowers every hand.
QByteArray putdownAllPayload(const QString& fromUserId);

struct ClientMessage
{
    int cmd = -1;           // -1 when the message has no integer "cmd"
    QString targetUserId;   // content.userId of cmd 100
};

// Reads a received payload of len bytes (Base64 of a JSON object). Returns false, leaving out
// as it was, when the payload is not Base64 of a JSON object or has no integer "cmd".
bool readClientMessage(const char* data, unsigned len, ClientMessage& out);

// Whether a received message asks the local user to lower the hand: cmd 100 only in private and
// only naming the local user, cmd 101 only in public; both only when the engine says the
// sender is the current host.
bool asksToLowerOwnHand(const ClientMessage& msg, bool isPrivate, const QString& senderId, const QString& hostId,
                        const QString& selfUserId);

}  // namespace hand
