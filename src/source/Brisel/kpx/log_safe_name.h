#pragma once
// Output and recording names as logs may show them. A name is a file path or a network
// address; an address carries its credentials (user part, stream key, query values), which
// never reach a log.
#include <string>

std::string logSafeName(const std::string& name);
