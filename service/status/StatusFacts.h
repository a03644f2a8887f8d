#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/install/InstallFolderSecurity.h"
#include "shared/MachineSettings.h"

// What -status found on the machine, gathered by the platform's probe and judged by
// evaluateStatus() (StatusReport.h), so that the judging runs in the native tests too.

struct ServiceFacts {
    bool managerOpened = false;  // the service control manager answered
    bool installed = false;
    bool automaticStart = false;
    std::string startType;  // as the service control manager names it, e.g. "demand"
    std::string account;
    std::string imagePath;  // as configured, quotes included
    bool programExists = false;
    std::string state;  // "running", "stopped", "start pending", ...
    unsigned long processId = 0;
};

struct ProviderFacts {
    bool listed = false;           // the class id under ...\Authentication\Credential Providers
    bool classRegistered = false;  // HKCR\CLSID\{class id}
    std::optional<std::string> libraryPath;  // InprocServer32's default value
    bool libraryExists = false;
    std::string expectedLibraryPath;  // the library beside this program
    std::string threadingModel;
};

// Told without opening the pipe: a client that opens it is taken for a logon screen, and the
// service would hand it a card tapped moments before.
struct PipeFacts {
    bool exists = false;
    // From the running service's own log since its start: true when it last said another program
    // holds the pipe's name, false when it serves the name; empty when its log does not say.
    std::optional<bool> nameTakenByOther;
};

// The USB (PC/SC) card readers as the smart-card API lists them.
struct UsbReaderFacts {
    bool listed = false;           // the API answered with its list (empty when no reader is connected)
    unsigned long result = 0;      // the API's answer when it did not: its service is absent, for example
    std::vector<std::string> names;
};

struct ReaderFacts {
    bool serialPortPresent = false;  // the port the service reads (serialPortInUse in StatusReport.h)
    bool displayHardware = false;  // the display's PCI device or one of its services
    bool controlPipePresent = false;
    UsbReaderFacts usb{};
};

struct LogFileFacts {
    std::string name;
    std::string writtenUtc;  // "YYYY-MM-DD hh:mm:ss UTC"
};

// The settings as the running service logged them at its start, in the words -status uses
// ("COM3", "none", "errors"); empty where its log does not say. It reads them only when it starts.
struct StartedSettings {
    std::optional<std::string> serialPort;
    std::optional<std::string> eventLogLevel;
    std::optional<std::string> nfcReaders;
};

struct LogFacts {
    std::string folder;
    bool folderExists = false;
    std::optional<LogFileFacts> newestService;
    std::optional<LogFileFacts> newestProvider;
    std::optional<LogFileFacts> newestCommand;  // written by the program's options (-setkey, -register, ...)
    // The log in which the service's running process logged its start; empty when the service
    // is not running or no log holds that start.
    std::optional<LogFileFacts> runningService;
    StartedSettings started;  // from runningService
    // At most three, oldest first: of runningService while the service runs, else of newestService.
    std::vector<std::string> lastServiceErrors;
};

// The site's card key as far as -status looks: its value's type and size and its registry key's
// descriptor, never the key itself.
struct CardKeyFacts {
    bool checked = false;  // the registry key was read or is absent; only administrators may read it
    bool present = false;  // a CardKey value exists
    unsigned long type = 0;  // its registry type (REG_BINARY is 3)
    unsigned long size = 0;  // in bytes
    std::string security;    // the registry key's owner and DACL as SDDL
};

// The installed service's folder, its program and the provider library, with their owners and
// DACLs as read; no folder when no installed program is known.
struct InstallFolderFacts {
    std::string folder;
    std::vector<InstallFolderSecurity::Entry> entries;
};

struct StatusFacts {
    MachineSettings::Settings settings;
    CardKeyFacts cardKey;
    ServiceFacts service;
    InstallFolderFacts installFolder;
    ProviderFacts provider;
    PipeFacts pipe;
    ReaderFacts readers;
    LogFacts logs;
};
