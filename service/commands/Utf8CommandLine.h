#pragma once

#include <vector>

#include "shared/WipingAllocator.h"

// The program's arguments as UTF-8, taken from the wide command line: main's narrow arguments
// are in the ANSI code page and would turn "Zoë" into bytes no card decoder accepts. Held in
// wiping strings, since -generate takes a password among them.
std::vector<SecureString> utf8CommandLine();
