#pragma once

#include <optional>
#include <string>
#include <string_view>

// The binary path a service is configured with (its "ImagePath"): a program's full path, quoted
// or not, possibly followed by arguments. Unquoted and with a space in a folder name, the service
// control manager tries each prefix up to a space as a program first ("C:\Program.exe"), so our
// service must always be registered with its path quoted.
namespace ServiceImagePath {

// The program part of an image path, without quotes or arguments. An unquoted path is taken up
// to and including the first ".exe" that ends the text or is followed by a space.
std::string program(std::string_view imagePath);

// True when the program part is enclosed in double quotes.
bool isQuoted(std::string_view imagePath);

// The same image path with the program part quoted, arguments kept; nothing when it is quoted
// already or empty.
std::optional<std::string> quoted(std::string_view imagePath);

}  // namespace ServiceImagePath
