#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8, taken from the wide command line: main's narrow arguments
// are in the ANSI code page and would turn "Zoë" into bytes no card decoder accepts.
std::vector<std::string> utf8CommandLine();
