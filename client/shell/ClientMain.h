#pragma once
// The whole run of the meeting client, from the application object to the last log line; the
// program's main is this function alone. A test program runs the same start-up and teardown and
// plays the user through started.
#include <functional>

class loginframe;

// Runs the client with the given command line and returns its exit code (0 in every normal
// case). started, when set, is called with the sign-in frame once it shows, before the event
// loop runs.
int runClient(int argc, char* argv[], const std::function<void(loginframe*)>& started = nullptr);
