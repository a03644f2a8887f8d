#pragma once

#include <windows.h>
#include <winscard.h>

#include <string>
#include <vector>

// The readers the smart-card API knows. Returns the call's result; "no readers available" is
// SCARD_S_SUCCESS with an empty list.
LONG listSmartCardReaders(SCARDCONTEXT context, std::vector<std::wstring>& names);

// A reader's name in UTF-8, for logs, events and settings.
std::string readerNameUtf8(const std::wstring& name);
