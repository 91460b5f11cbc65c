#pragma once
// The web service's refusal codes (the ret of an answer) that the client acts on and the local
// meeting service sends: one list, so that both sides compare and send the same names.
#include <QString>

namespace servicecode {

enum ServiceCode : int {
    kSessionInvalid = 10004,   // the session has lapsed or never was: sign in again
    kNoRight = 10005,          // the asker may not: not the room's host, not admitted to it, or another's data
    kTooManyTries = 10006,     // too many guesses at one password, or tokens from one address: try again shortly
    kBadCredentials = 10101,   // unknown account or wrong password
    kBadPassword = 10103,      // wrong meeting password (password check and room token)
    kBadKey = 10201,           // unknown access key, secret or token, or a stale timestamp
    kRoomMissing = 10501,      // no such room: its meeting is closed
    kRoomIdWrong = 10502,      // a room number the service does not take
    kRoomElsewhere = 10503,    // the host's room lives on another server (host-in-room answer)
    kNotFound = 10601,         // no such device, live or call
    kBadAddress = 10602,       // a call without an address
};

// What the user is told when the service refused to judge a password or hand out a token for
// now (kTooManyTries): never "wrong password", since nothing was judged. The local service sends
// the same text with the code.
inline QString tooManyTriesText()
{
    return QStringLiteral("尝试过于频繁，请稍后再试");
}

}  // namespace servicecode
