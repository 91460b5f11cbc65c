#pragma once
// Output and recording names as logs may show them. A name is a file path or a network
// address; an address carries its credentials (user part, stream key, query values), which
// never reach a log. Every media library masks through the one helper of the common utilities.
#include "comm/comm_utils.h"

using vexo::logSafeName;
