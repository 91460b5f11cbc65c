#pragma once
// Where the user stands and how the client stands with the service, as the sign-in frame keeps
// them. The lobby, the join page and the launcher report them to the frame as numbers; this one
// list names them for every file that sets or compares one.
namespace shellstate {

// The user state of the sign-in frame.
enum UserState : int {
    kInLobby = 513,
    kSignedOut = 514,
    kJoinFromLobby = 516,      // the lobby's join page is open
    kInMeeting = 517,          // in a meeting the user started or owns, from the lobby
    kInMeetingByNumber = 519,  // in someone else's meeting, joined from the lobby
    kGuestMeeting = 520,       // in a meeting joined without signing in
};

// The connection state of the sign-in frame; the sign-in page shows while it is at most
// kSignedIn.
enum ConnectionState : int {
    kNotSignedIn = 256,  // after a failed sign-in or renewal, log off and switch user
    kSigningIn = 257,    // a sign-in request is on its way
    kSignedIn = 258,     // in the lobby, and with every state report
};

}  // namespace shellstate
