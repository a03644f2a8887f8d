#pragma once

#include <filesystem>
#include <string>

// The few things the logger needs from the operating system. The Windows build uses the real
// calls; the native build has stand-ins so the logger can run in unit tests.
namespace LogPlatform {

// Sends one string to the debugger output.
void debuggerOutput(const std::string& text);

// The machine's common application data folder.
std::filesystem::path commonAppDataFolder();

std::string executablePath();
std::string modulePath();
// The same file as modulePath(), as a path that keeps every character of its name.
std::filesystem::path moduleFile();

}  // namespace LogPlatform
