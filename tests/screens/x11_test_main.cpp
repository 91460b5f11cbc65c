// The X11 screen tests run against an X server of their own: Xvfb with two screens joined by
// Xinerama, on a display number the server picks itself (-displayfd), so that they never meet
// another test's or a user's display. Without Xvfb the tests skip and say why. RandR is left out
// so that Qt takes its screens from Xinerama (Xvfb's RandR knows one output only); Xvfb puts
// both screens at the origin, so they differ by their size.
#include "xvfb_server.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <string>

// Read by the tests: empty when the X server runs, else why it does not.
std::string g_x11Unavailable;

int main(int argc, char** argv)
{
    testutil::XvfbServer server({"+xinerama", "-screen", "0", "640x480x24", "-screen", "1", "800x600x24", "-extension",
                                 "RANDR"});
    g_x11Unavailable = server.why();
    server.chooseForQt();
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
