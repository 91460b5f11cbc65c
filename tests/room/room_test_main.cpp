// The room tests run offscreen (see room_test_app.h for their folders).
#include "room_test_app.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return runRoomTests(argc, argv);
}
