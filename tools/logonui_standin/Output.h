#pragma once

#include <cstdio>
#include <string>

// Every line the stand-in prints is written whole and flushed at once, so a test that reads the
// output sees it while the program runs, in order with the provider's own log lines.
void printLine(const std::string& line);

// UTF-8 of a wide text; "<null>" for a null pointer.
std::string narrow(const wchar_t* text);

// An HRESULT as 0x followed by eight hex digits.
std::string hresultText(long result);
