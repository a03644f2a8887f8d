/*
 * Works out an installation's folder from a program's command line and compares two folder paths
 * the way Windows treats them. `of` isolates the program path from its arguments and cuts it at
 * its last separator. `same` strips trailing separators from both sides and then compares them
 * character by character after `folded`. Neither function touches the file system.
 */
#include "service/install/ProgramFolder.h"

#include <algorithm>
#include <cctype>

namespace ProgramFolder {

namespace {

// Maps a character to its comparison form: '/' becomes '\' and letters become lower case, so
// "C:/App" and "c:\APP" fold alike.
char folded(char c) {
    return c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string_view withoutTrailingSeparators(std::string_view folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.remove_suffix(1);
    }
    return folder;
}

}  // namespace

std::string of(std::string_view commandLine) {
    std::string_view program = commandLine;
    if (!program.empty() && program.front() == '"') {
        program.remove_prefix(1);
        // With no closing quote, find gives npos and the rest of the text is kept as the program.
        program = program.substr(0, program.find('"'));
    } else {
        std::string lower(program);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        // The search runs on a lower-cased copy so ".EXE" is found too. Only the first ".exe"
        // counts: "C:\Tools\app.exe -run" keeps "C:\Tools\app.exe".
        const auto extension = lower.find(".exe");
        if (extension != std::string::npos) {
            program = program.substr(0, extension + 4);
        }
    }
    // A bare "app.exe" has no separator and gives an empty folder; "C:\app.exe" gives "C:".
    const auto separator = program.find_last_of("\\/");
    if (separator == std::string_view::npos) {
        return {};
    }
    return std::string(program.substr(0, separator));
}

bool same(std::string_view a, std::string_view b) {
    a = withoutTrailingSeparators(a);
    b = withoutTrailingSeparators(b);
    // Lengths are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return folded(x) == folded(y); });
}

}  // namespace ProgramFolder
