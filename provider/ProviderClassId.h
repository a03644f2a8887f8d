#pragma once

// The class id of the credential provider, as the registry and CLSIDFromString spell it.
inline constexpr wchar_t kProviderClassIdText[] = L"{5B0E6C1A-3F47-4D2B-8E91-A6C4D27F3B85}";
