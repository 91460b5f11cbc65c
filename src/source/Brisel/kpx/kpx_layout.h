#pragma once
#include <string>

// 0 when the writer may store the event, else a result code.
int IsValiduiLayout(const std::string& type, const std::string& value);
