#pragma once

#include <string>
#include <string_view>

// Which folder an installation lives in, from the command line the service control manager
// starts or from this program's own path.
namespace ProgramFolder {

// The folder of the program that `commandLine` starts: a quoted path is taken up to its closing
// quote, an unquoted one (as some installers write it) up to ".exe"; arguments are dropped.
// Empty when no folder can be made out.
std::string of(std::string_view commandLine);

// The same folder as Windows sees it: letter case (ASCII) and '/' against '\' aside, and a
// trailing separator ignored.
bool same(std::string_view a, std::string_view b);

}  // namespace ProgramFolder
