// logonui_standin: plays Windows' logon screen (LogonUI) for the credential provider, on machines
// without one and in tests. It loads VelmoraCredentialProvider.dll from a folder (no registration
// needed), drives it through its exports and COM interfaces in LogonUI's order, and prints what it
// sees, one flushed line per fact. When the provider reports CredentialsChanged it enumerates the
// tile again and, if the provider asks for auto-logon, selects the tile and takes its
// serialization, printing the packed logon's type, domain, user name and the password's length.
// The password itself is never printed. It gives each tile a sink of its own (Advise) and prints
// every field change the tile makes through it ("SetFieldString field=2 label=info text=...").
//
//   logonui_standin [--scenario logon|unlock|credui] [--serializations N] [--seconds T]
//                   [--logon-results STATUS,...] [FOLDER]
//
// The credui scenario plays a process that loads the provider for a credential prompt.
// --logon-results plays Windows' answer to each logon: after the n-th serialization the tile gets
// ReportResult with the n-th NTSTATUS of the list (hex, as 0xC000006A; the last one repeats).
// Without it no result is reported.
//
// FOLDER holds the provider library (default: this program's folder). The program ends after N
// serializations or T seconds, whichever comes first (default: neither). Exit code 0, or 1 when
// the provider cannot be loaded or created, 2 for a bad command line.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "provider/ComRef.h"
#include "provider/CredentialProviderInterfaces.h"
#include "provider/ProviderClassId.h"
#include "tools/logonui_standin/EventSink.h"
#include "tools/logonui_standin/LogonBuffer.h"
#include "tools/logonui_standin/Output.h"
#include "tools/logonui_standin/TileEventSink.h"
#include "tools/logonui_standin/User.h"
#include "tools/logonui_standin/UserArray.h"

namespace {

constexpr UINT_PTR kAdviseContext = 0x5EED;
constexpr wchar_t kUserSid[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";

struct Options {
    std::filesystem::path folder;
    CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario = CPUS_LOGON;
    long serializations = -1;
    long seconds = -1;
    std::vector<NTSTATUS> logonResults;
};

std::filesystem::path programFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

bool parseCount(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0;
}

bool parseStatuses(const std::string& text, std::vector<NTSTATUS>& statuses) {
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(item.c_str(), &end, 16);
        if (item.empty() || *end != '\0' || value > 0xFFFFFFFFUL) {
            return false;
        }
        statuses.push_back(static_cast<NTSTATUS>(value));
    }
    return !statuses.empty();
}

bool parseOptions(int argc, char** argv, Options& options) {
    options.folder = programFolder();
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const bool hasValue = index + 1 < argc;
        if (argument == "--scenario" && hasValue) {
            const std::string scenario = argv[++index];
            if (scenario == "logon") {
                options.scenario = CPUS_LOGON;
            } else if (scenario == "unlock") {
                options.scenario = CPUS_UNLOCK_WORKSTATION;
            } else if (scenario == "credui") {
                options.scenario = CPUS_CREDUI;
            } else {
                return false;
            }
        } else if (argument == "--serializations" && hasValue) {
            if (!parseCount(argv[++index], options.serializations)) {
                return false;
            }
        } else if (argument == "--seconds" && hasValue) {
            if (!parseCount(argv[++index], options.seconds)) {
                return false;
            }
        } else if (argument == "--logon-results" && hasValue) {
            if (!parseStatuses(argv[++index], options.logonResults)) {
                return false;
            }
        } else if (argument.rfind("--", 0) == 0) {
            return false;
        } else {
            options.folder = argument;
        }
    }
    return true;
}

std::string guidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return narrow(text);
}

// A function the library exports, by name; null if it has none. GetProcAddress gives a generic
// function pointer, passed through void (*)() so the compiler accepts the change of type.
template <typename Function>
Function exportOf(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

const char* scenarioName(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario) {
    switch (scenario) {
    case CPUS_UNLOCK_WORKSTATION:
        return "unlock";
    case CPUS_CREDUI:
        return "credui";
    default:
        return "logon";
    }
}

// LogonUI's side of one provider: the objects it hands over and the field labels it learnt.
class StandIn {
public:
    explicit StandIn(std::vector<NTSTATUS> logonResults) : users_(&user_), logonResults_(std::move(logonResults)) {}

    bool create(HMODULE library, const Options& options);
    void describeFields();
    // Enumerates the tiles and logs on with the default one if the provider asks for auto-logon.
    // Gives true when it took a serialization.
    bool enumerate();
    void end();

    EventSink& events() { return events_; }

private:
    // Gives a tile met for the first time the stand-in's tile sink, as LogonUI does.
    void advise(DWORD index, ICredentialProviderCredential* tile);
    void showTile(DWORD index, ICredentialProviderCredential* tile);
    void logOn(ICredentialProviderCredential* tile);
    void reportResult(ICredentialProviderCredential* tile);

    EventSink events_;
    User user_{kUserSid};
    UserArray users_;
    ComRef<ICredentialProvider> provider_;
    std::map<DWORD, std::string> labels_;
    TileEventSink tileEvents_{labels_};
    std::vector<ComRef<ICredentialProviderCredential>> advised_;  // tiles given tileEvents_
    std::vector<NTSTATUS> logonResults_;
    std::size_t logons_ = 0;
};

bool StandIn::create(HMODULE library, const Options& options) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    const auto getClassObject = exportOf<GetClassObject>(library, "DllGetClassObject");
    const auto canUnloadNow = exportOf<CanUnloadNow>(library, "DllCanUnloadNow");
    if (getClassObject == nullptr || canUnloadNow == nullptr) {
        printLine("exports missing: DllGetClassObject or DllCanUnloadNow");
        return false;
    }
    CLSID classId{};
    CLSIDFromString(kProviderClassIdText, &classId);
    ComRef<IClassFactory> factory;
    HRESULT result = getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(factory.put()));
    printLine("DllGetClassObject hr=" + hresultText(result));
    if (FAILED(result)) {
        return false;
    }
    result = factory->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void**>(provider_.put()));
    printLine("CreateInstance hr=" + hresultText(result));
    if (FAILED(result)) {
        return false;
    }
    printLine("DllCanUnloadNow hr=" + hresultText(canUnloadNow()));

    result = provider_->SetUsageScenario(options.scenario, 0);
    printLine(std::string("SetUsageScenario scenario=") + scenarioName(options.scenario) + " hr=" + hresultText(result));
    ComRef<ICredentialProviderSetUserArray> setUserArray;
    if (SUCCEEDED(provider_->QueryInterface(IID_ICredentialProviderSetUserArray,
                                            reinterpret_cast<void**>(setUserArray.put())))) {
        printLine("SetUserArray hr=" + hresultText(setUserArray->SetUserArray(&users_)));
    }
    printLine("Advise hr=" + hresultText(provider_->Advise(&events_, kAdviseContext)));
    return true;
}

void StandIn::describeFields() {
    DWORD count = 0;
    const HRESULT result = provider_->GetFieldDescriptorCount(&count);
    printLine("GetFieldDescriptorCount count=" + std::to_string(count) + " hr=" + hresultText(result));
    for (DWORD id = 0; SUCCEEDED(result) && id < count; ++id) {
        CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
        const HRESULT described = provider_->GetFieldDescriptorAt(id, &descriptor);
        if (FAILED(described) || descriptor == nullptr) {
            printLine("field " + std::to_string(id) + " hr=" + hresultText(described));
            continue;
        }
        labels_[descriptor->dwFieldID] = narrow(descriptor->pszLabel);
        printLine("field " + std::to_string(descriptor->dwFieldID) + " type=" + std::to_string(descriptor->cpft) +
                  " label=" + narrow(descriptor->pszLabel) + " guid=" + guidText(descriptor->guidFieldType));
        CoTaskMemFree(descriptor->pszLabel);
        CoTaskMemFree(descriptor);
    }
}

bool StandIn::enumerate() {
    DWORD count = 0;
    DWORD defaultIndex = 0;
    BOOL autoLogon = FALSE;
    const HRESULT result = provider_->GetCredentialCount(&count, &defaultIndex, &autoLogon);
    printLine("GetCredentialCount count=" + std::to_string(count) +
              " default=" + (defaultIndex == CREDENTIAL_PROVIDER_NO_DEFAULT ? "none" : std::to_string(defaultIndex)) +
              " autologon=" + std::to_string(autoLogon) + " hr=" + hresultText(result));
    if (FAILED(result)) {
        return false;
    }
    bool serialized = false;
    for (DWORD index = 0; index < count; ++index) {
        ComRef<ICredentialProviderCredential> tile;
        const HRESULT got = provider_->GetCredentialAt(index, tile.put());
        if (FAILED(got) || !tile) {
            printLine("GetCredentialAt " + std::to_string(index) + " hr=" + hresultText(got));
            continue;
        }
        advise(index, tile.get());
        showTile(index, tile.get());
        if (autoLogon && index == defaultIndex) {
            logOn(tile.get());
            serialized = true;
        }
    }
    return serialized;
}

void StandIn::advise(DWORD index, ICredentialProviderCredential* tile) {
    for (const auto& known : advised_) {
        if (known.get() == tile) {
            return;
        }
    }
    const HRESULT result = tile->Advise(&tileEvents_);
    if (FAILED(result)) {
        printLine("tile " + std::to_string(index) + " Advise hr=" + hresultText(result));
        return;
    }
    tile->AddRef();
    ComRef<ICredentialProviderCredential> held;
    *held.put() = tile;
    advised_.push_back(std::move(held));
}

void StandIn::showTile(DWORD index, ICredentialProviderCredential* tile) {
    const std::string prefix = "tile " + std::to_string(index) + " ";
    for (const auto& [id, label] : labels_) {
        CREDENTIAL_PROVIDER_FIELD_STATE state = CPFS_HIDDEN;
        CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive = CPFIS_NONE;
        if (FAILED(tile->GetFieldState(id, &state, &interactive)) || state == CPFS_HIDDEN) {
            continue;
        }
        if (label == "logo") {
            HBITMAP bitmap = nullptr;
            const HRESULT result = tile->GetBitmapValue(id, &bitmap);
            BITMAP info{};
            if (SUCCEEDED(result) && GetObjectW(bitmap, sizeof(info), &info) == sizeof(info)) {
                printLine(prefix + label + " bitmap " + std::to_string(info.bmWidth) + "x" +
                          std::to_string(info.bmHeight));
            } else {
                printLine(prefix + label + " bitmap hr=" + hresultText(result));
            }
            if (bitmap != nullptr) {
                DeleteObject(bitmap);
            }
            continue;
        }
        LPWSTR text = nullptr;
        const HRESULT result = tile->GetStringValue(id, &text);
        printLine(prefix + label + "=\"" + narrow(text) + "\" hr=" + hresultText(result));
        CoTaskMemFree(text);
    }
}

void StandIn::logOn(ICredentialProviderCredential* tile) {
    BOOL autoLogon = FALSE;
    HRESULT result = tile->SetSelected(&autoLogon);
    printLine("SetSelected autologon=" + std::to_string(autoLogon) + " hr=" + hresultText(result));

    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
    LPWSTR statusText = nullptr;
    CREDENTIAL_PROVIDER_STATUS_ICON statusIcon = CPSI_NONE;
    result = tile->GetSerialization(&response, &serialization, &statusText, &statusIcon);
    printLine("GetSerialization hr=" + hresultText(result) + " response=" + std::to_string(response) +
              " package=" + std::to_string(serialization.ulAuthenticationPackage) +
              " provider=" + guidText(serialization.clsidCredentialProvider) +
              " size=" + std::to_string(serialization.cbSerialization));
    CoTaskMemFree(statusText);
    // The buffer is shown even when the package lookup failed after packing (as under Wine).
    if (serialization.rgbSerialization == nullptr) {
        return;
    }
    const LogonBuffer logon = unpackLogon(serialization.rgbSerialization, serialization.cbSerialization);
    if (logon.valid) {
        printLine("logon type=" + std::to_string(logon.messageType) + " domain=\"" + narrow(logon.domain.c_str()) +
                  "\" user=\"" + narrow(logon.userName.c_str()) +
                  "\" password_length=" + std::to_string(logon.passwordLength));
    } else {
        printLine("logon invalid: " + logon.problem);
    }
    // The buffer holds the password.
    SecureZeroMemory(serialization.rgbSerialization, serialization.cbSerialization);
    CoTaskMemFree(serialization.rgbSerialization);
    reportResult(tile);
}

void StandIn::reportResult(ICredentialProviderCredential* tile) {
    if (logonResults_.empty()) {
        return;
    }
    const NTSTATUS status = logonResults_[std::min(logons_++, logonResults_.size() - 1)];
    LPWSTR statusText = nullptr;
    CREDENTIAL_PROVIDER_STATUS_ICON statusIcon = CPSI_NONE;
    const HRESULT result = tile->ReportResult(status, 0, &statusText, &statusIcon);
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(status)));
    printLine(std::string("ReportResult status=") + code + " hr=" + hresultText(result));
    CoTaskMemFree(statusText);
}

void StandIn::end() {
    for (const auto& tile : advised_) {
        tile->UnAdvise();
    }
    printLine("UnAdvise hr=" + hresultText(provider_->UnAdvise()));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs("usage: logonui_standin [--scenario logon|unlock|credui] [--serializations N] [--seconds T] "
                   "[--logon-results STATUS,...] [FOLDER]\n",
                   stderr);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::filesystem::path library = options.folder / L"VelmoraCredentialProvider.dll";
    const HMODULE module = LoadLibraryW(library.c_str());
    if (module == nullptr) {
        printLine("LoadLibrary " + narrow(library.c_str()) + " failed: error " + std::to_string(GetLastError()));
        return 1;
    }
    printLine("LoadLibrary " + narrow(library.c_str()) + " ok");

    // Never destroyed: the provider's threads outlive main and may still call the sink's parts.
    auto* standIn = new StandIn(options.logonResults);
    if (!standIn->create(module, options)) {
        return 1;
    }
    standIn->describeFields();
    long serializations = standIn->enumerate() ? 1 : 0;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(options.seconds);
    while (options.serializations < 0 || serializations < options.serializations) {
        DWORD wait = INFINITE;
        if (options.seconds >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                printLine("time limit reached");
                break;
            }
            wait = static_cast<DWORD>(left.count());
        }
        if (WaitForSingleObject(standIn->events().changed(), wait) != WAIT_OBJECT_0) {
            continue;
        }
        const long calls = standIn->events().takeCalls();
        printLine("CredentialsChanged calls=" + std::to_string(calls) +
                  " context=" + std::to_string(standIn->events().lastContext()));
        if (standIn->enumerate()) {
            ++serializations;
        }
    }
    standIn->end();
    return 0;
}
