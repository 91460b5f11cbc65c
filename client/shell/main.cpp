// The meeting client's entry.
#include "ClientMain.h"

int main(int argc, char* argv[])
{
    return runClient(argc, argv);
}
