/*
 * Plays LogonUI against the provider for the bench. registeredLibrary finds the in-process server
 * path and load maps it, timing the load apart from the COM calls. create gets the class factory,
 * makes the provider, and gives it the logon scenario, the user array, the event sink and its
 * field descriptors. enumerate walks the tiles and finish makes the leaving calls. The methods
 * must run in that order, since each later step uses the library, provider, field types or tile an
 * earlier one stored. Every COM call goes through timer_.time under a fixed name.
 */
#include "bench/LogonScreen.h"

#include <cstdio>

#include "provider/ProviderClassId.h"
#include "tools/logonui_standin/LogonBuffer.h"

namespace {

constexpr UINT_PTR kAdviseContext = 0xBE9C;
constexpr wchar_t kUserSid[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";

std::string hresultText(HRESULT result) {
    char text[16];
    // Eight hex digits behind 0x, for example S_OK as 0x00000000. The 11 characters fit the
    // 16-character buffer.
    std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(result));
    return text;
}

// A function the library exports, by name; null if it has none. GetProcAddress gives a generic
// function pointer, passed through void (*)() so the compiler accepts the change of type.
template <typename Function>
Function exportOf(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

}  // namespace

// user_ is declared before users_, so it is built before the array that holds its address.
LogonScreen::LogonScreen(CallTimer& timer) : timer_(timer), user_(kUserSid), users_(&user_) {}

bool LogonScreen::registeredLibrary(std::wstring& path, std::string& problem) {
    // The value read is the default value of HKCR\CLSID\<class id>\InprocServer32. RRF_RT_REG_SZ
    // accepts only a plain string there.
    const std::wstring key = std::wstring(L"CLSID\\") + kProviderClassIdText + L"\\InprocServer32";
    wchar_t value[1024] = {};
    // RegGetValueW takes the buffer size in bytes, hence sizeof rather than a character count.
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size);
    if (status != ERROR_SUCCESS) {
        problem = "the provider class has no registered library (error " + std::to_string(status) + ")";
        return false;
    }
    path = value;
    return true;
}

bool LogonScreen::load(const std::wstring& path, std::string& problem) {
    const std::int64_t start = Ticks::now();
    library_ = LoadLibraryW(path.c_str());
    // Taken before the null check, so a failed load also leaves its duration.
    loadMilliseconds_ = Ticks::toMilliseconds(Ticks::now() - start);
    if (library_ == nullptr) {
        problem = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

bool LogonScreen::create(std::string& problem) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    // Both exports are required before any call is made. DllCanUnloadNow is called once, after
    // CreateInstance, and only its time is kept.
    const auto getClassObject = exportOf<GetClassObject>(library_, "DllGetClassObject");
    const auto canUnloadNow = exportOf<CanUnloadNow>(library_, "DllCanUnloadNow");
    if (getClassObject == nullptr || canUnloadNow == nullptr) {
        problem = "the library lacks DllGetClassObject or DllCanUnloadNow";
        return false;
    }
    CLSID classId{};
    // Parsed from the same text that builds the registry key, so the library loaded and the class
    // asked for match.
    CLSIDFromString(kProviderClassIdText, &classId);
    ComRef<IClassFactory> factory;
    HRESULT result = timer_.time("DllGetClassObject", [&] {
        return getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(factory.put()));
    });
    if (FAILED(result)) {
        problem = "DllGetClassObject gave " + hresultText(result);
        return false;
    }
    result = timer_.time("ClassFactory::CreateInstance", [&] {
        return factory->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void**>(provider_.put()));
    });
    if (FAILED(result)) {
        problem = "CreateInstance gave " + hresultText(result);
        return false;
    }
    timer_.time("DllCanUnloadNow", [&] { return canUnloadNow(); });

    result = timer_.time("Provider::SetUsageScenario", [&] { return provider_->SetUsageScenario(CPUS_LOGON, 0); });
    if (FAILED(result)) {
        problem = "SetUsageScenario gave " + hresultText(result);
        return false;
    }
    ComRef<ICredentialProviderSetUserArray> setUserArray;
    result = timer_.time("Provider::QueryInterface", [&] {
        return provider_->QueryInterface(IID_ICredentialProviderSetUserArray,
                                         reinterpret_cast<void**>(setUserArray.put()));
    });
    // The user-array interface is optional: without it, SetUserArray is simply skipped. A failing
    // Advise, by contrast, ends creation.
    if (SUCCEEDED(result)) {
        timer_.time("Provider::SetUserArray", [&] { return setUserArray->SetUserArray(&users_); });
    }
    result = timer_.time("Provider::Advise", [&] { return provider_->Advise(&events_, kAdviseContext); });
    if (FAILED(result)) {
        problem = "Advise gave " + hresultText(result);
        return false;
    }

    DWORD count = 0;
    result = timer_.time("Provider::GetFieldDescriptorCount", [&] { return provider_->GetFieldDescriptorCount(&count); });
    // The loop runs only when GetFieldDescriptorCount succeeded. A descriptor that fails or comes
    // back null is skipped, and any slot for its id stays CPFT_INVALID.
    for (DWORD index = 0; SUCCEEDED(result) && index < count; ++index) {
        CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
        const HRESULT described =
            timer_.time("Provider::GetFieldDescriptorAt", [&] { return provider_->GetFieldDescriptorAt(index, &descriptor); });
        if (FAILED(described) || descriptor == nullptr) {
            continue;
        }
        // Field ids need not be dense or ordered. Example: a first descriptor with id 4 grows the
        // vector to 5 slots, and ids 0 to 3 stay CPFT_INVALID until described.
        if (descriptor->dwFieldID >= fieldTypes_.size()) {
            fieldTypes_.resize(descriptor->dwFieldID + 1, CPFT_INVALID);
        }
        fieldTypes_[descriptor->dwFieldID] = descriptor->cpft;
        // The descriptor and its label are CoTaskMem allocations handed to the caller, so both are
        // freed here; only the type is kept.
        CoTaskMemFree(descriptor->pszLabel);
        CoTaskMemFree(descriptor);
    }
    // fieldTypes_ stays empty when no descriptor could be read, even when the count call
    // succeeded. Both cases fail creation.
    if (FAILED(result) || fieldTypes_.empty()) {
        problem = "the provider describes no fields (" + hresultText(result) + ")";
        return false;
    }
    return true;
}

bool LogonScreen::enumerate(Logon& logon, std::string& problem) {
    // Resets the result, so a pass without an auto-logon tile reports serialized as false.
    logon = Logon{};
    DWORD count = 0;
    DWORD defaultIndex = CREDENTIAL_PROVIDER_NO_DEFAULT;
    BOOL autoLogon = FALSE;
    const HRESULT result = timer_.time("Provider::GetCredentialCount", [&] {
        return provider_->GetCredentialCount(&count, &defaultIndex, &autoLogon);
    });
    if (FAILED(result)) {
        problem = "GetCredentialCount gave " + hresultText(result);
        return false;
    }
    // Each tile replaces tile_ at the end of its pass, releasing the previous one, so tile_ ends
    // as the last tile shown.
    for (DWORD index = 0; index < count; ++index) {
        ComRef<ICredentialProviderCredential> tile;
        const HRESULT got = timer_.time("Provider::GetCredentialAt", [&] { return provider_->GetCredentialAt(index, tile.put()); });
        if (FAILED(got) || !tile) {
            problem = "GetCredentialAt gave " + hresultText(got);
            return false;
        }
        // tileAdvised_ persists across enumerations, so only the first tile this object sees gets
        // Tile::Advise.
        if (!tileAdvised_) {
            // LogonUI hands each tile its own event sink; this tile keeps none, so none is given.
            timer_.time("Tile::Advise", [&] { return tile->Advise(nullptr); });
            tileAdvised_ = true;
        }
        showTile(tile.get());
        // defaultIndex stays CREDENTIAL_PROVIDER_NO_DEFAULT unless the provider sets it, so
        // logging on needs both the flag and a matching index.
        if (autoLogon && index == defaultIndex) {
            logOn(tile.get(), logon);
        }
        tile_ = std::move(tile);
    }
    return true;
}

void LogonScreen::showTile(ICredentialProviderCredential* tile) {
    // The optional interfaces are asked for first, and both queries are timed under the same name.
    // A tile without ICredentialProviderCredential2 just skips GetUserSid, and the SID string is
    // freed unread.
    ComRef<ICredentialProviderCredential2> tile2;
    if (SUCCEEDED(timer_.time("Tile::QueryInterface", [&] {
            return tile->QueryInterface(IID_ICredentialProviderCredential2, reinterpret_cast<void**>(tile2.put()));
        }))) {
        LPWSTR sid = nullptr;
        timer_.time("Tile::GetUserSid", [&] { return tile2->GetUserSid(&sid); });
        CoTaskMemFree(sid);
    }
    ComRef<ICredentialProviderCredentialWithFieldOptions> options;
    timer_.time("Tile::QueryInterface", [&] {
        return tile->QueryInterface(IID_ICredentialProviderCredentialWithFieldOptions,
                                    reinterpret_cast<void**>(options.put()));
    });
    // Walks every id up to the highest described, ids left CPFT_INVALID included. Field options
    // are asked for only when the tile supports them. A failed state call or a hidden field gets
    // no value fetch.
    for (DWORD id = 0; id < fieldTypes_.size(); ++id) {
        if (options) {
            CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS fieldOptions = CPCFO_NONE;
            timer_.time("Tile::GetFieldOptions", [&] { return options->GetFieldOptions(id, &fieldOptions); });
        }
        CREDENTIAL_PROVIDER_FIELD_STATE state = CPFS_HIDDEN;
        CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive = CPFIS_NONE;
        const HRESULT stated =
            timer_.time("Tile::GetFieldState", [&] { return tile->GetFieldState(id, &state, &interactive); });
        if (FAILED(stated) || state == CPFS_HIDDEN) {
            continue;
        }
        // An image field gives a bitmap the caller must delete. Any other type is read as a string
        // and freed with CoTaskMemFree.
        if (fieldTypes_[id] == CPFT_TILE_IMAGE) {
            HBITMAP bitmap = nullptr;
            timer_.time("Tile::GetBitmapValue", [&] { return tile->GetBitmapValue(id, &bitmap); });
            if (bitmap != nullptr) {
                DeleteObject(bitmap);
            }
        } else {
            LPWSTR text = nullptr;
            timer_.time("Tile::GetStringValue", [&] { return tile->GetStringValue(id, &text); });
            CoTaskMemFree(text);
        }
    }
}

void LogonScreen::logOn(ICredentialProviderCredential* tile, Logon& logon) {
    BOOL autoLogon = FALSE;
    // SetSelected tells through autoLogon whether the tile wants to log on now. A serialization is
    // asked for only when it says yes.
    timer_.time("Tile::SetSelected", [&] { return tile->SetSelected(&autoLogon); });
    if (!autoLogon) {
        return;
    }
    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
    LPWSTR statusText = nullptr;
    CREDENTIAL_PROVIDER_STATUS_ICON statusIcon = CPSI_NONE;
    // The result is stored whether or not it failed, and the buffer is still examined below
    // whenever one came back.
    logon.result = timer_.time("Tile::GetSerialization", [&] {
        return tile->GetSerialization(&response, &serialization, &statusText, &statusIcon);
    });
    CoTaskMemFree(statusText);
    // Under Wine the package lookup fails after the buffer was packed; the buffer still tells
    // whose logon it is.
    if (serialization.rgbSerialization == nullptr) {
        return;
    }
    // Only a buffer that unpacks as valid fills the logon fields. An invalid one leaves serialized
    // false but is still wiped and freed.
    const LogonBuffer unpacked = unpackLogon(serialization.rgbSerialization, serialization.cbSerialization);
    if (unpacked.valid) {
        logon.serialized = true;
        logon.messageType = unpacked.messageType;
        logon.domain = unpacked.domain;
        logon.userName = unpacked.userName;
        logon.passwordLength = unpacked.passwordLength;
    }
    // The buffer holds the password.
    SecureZeroMemory(serialization.rgbSerialization, serialization.cbSerialization);
    CoTaskMemFree(serialization.rgbSerialization);
}

void LogonScreen::finish() {
    // The tile calls run only when enumerate kept a tile. Provider::UnAdvise is called either way,
    // so finish needs the provider from create.
    if (tile_) {
        timer_.time("Tile::SetDeselected", [&] { return tile_->SetDeselected(); });
        // The run logs nobody on for real; success is what LogonUI reports after a logon.
        timer_.time("Tile::ReportResult", [&] { return tile_->ReportResult(0, 0, nullptr, nullptr); });
        timer_.time("Tile::UnAdvise", [&] { return tile_->UnAdvise(); });
        // Dropping the reference makes a second finish skip the tile calls.
        tile_.reset();
    }
    timer_.time("Provider::UnAdvise", [&] { return provider_->UnAdvise(); });
}
