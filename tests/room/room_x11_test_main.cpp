// The room's X11 tests run against an X server of their own (one 1280x800 screen), without a
// window manager: a test that needs one plays its part itself. Without Xvfb they skip and say
// why. Their folders are the other room tests' (room_test_app.h).
#include "room_test_app.h"
#include "xvfb_server.h"

#include <string>

// Read by the tests: empty when the X server runs, else why it does not.
std::string g_x11Unavailable;

int main(int argc, char** argv)
{
    testutil::XvfbServer server({"-screen", "0", "1280x800x24"});
    g_x11Unavailable = server.why();
    server.chooseForQt();
    return runRoomTests(argc, argv);
}
