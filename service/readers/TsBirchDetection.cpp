/*
 * Decides whether the serial reader starts. Before registering the COM port's callbacks,
 * startComPort() looks for hardware that findTsBirchId recognizes among the first hardware IDs of
 * present devices, and for any service in kTsBirchServices; the port is skipped when either is
 * found. Device listing runs SetupAPI over three class filters and three enumerators and collects
 * each device's first hardware ID in a set. Service presence is checked through the service
 * control manager.
 */
#include "service/readers/TsBirchDetection.h"

#include <windows.h>
// SetupAPI builds on the declarations of windows.h.
#include <setupapi.h>

#include <optional>

#include "service/ServiceHandle.h"
#include "service/readers/ComPort.h"
#include "service/readers/ComReceiverInterface.h"
#include "service/readers/ReaderEvents.h"
#include "service/readers/TsBirchHardwareIds.h"
#include "shared/Log.h"
#include "shared/MachineSettings.h"

namespace {

constexpr DWORD kPropertyBufferSize = 1024;

// KSCATEGORY_VIDEO_CAMERA and GUID_DEVINTERFACE_USB_DEVICE. With DIGCF_ALLCLASSES they do not
// narrow the listing; they are kept so the enumeration matches what displays were checked with.
const GUID kVideoCameraCategory = {
    0xE5323777, 0xF976, 0x4F5B, {0x9B, 0x55, 0xB9, 0x46, 0x99, 0xC4, 0x6E, 0x44}};
const GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Owns a device information set and destroys it when it goes out of scope.
class DeviceInfoList {
public:
    // Takes the handle SetupDiGetClassDevsA returned, INVALID_HANDLE_VALUE included; that value is
    // neither destroyed nor treated as valid.
    explicit DeviceInfoList(HDEVINFO list) : list_(list) {}
    ~DeviceInfoList() {
        if (list_ != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(list_);
        }
    }
    DeviceInfoList(const DeviceInfoList&) = delete;
    DeviceInfoList& operator=(const DeviceInfoList&) = delete;

    HDEVINFO get() const { return list_; }
    explicit operator bool() const { return list_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO list_;
};

// Adds the first ID of each present device's hardware ID list; a device whose property cannot be
// read into kPropertyBufferSize bytes is skipped. The enumeration ends when SetupDiEnumDeviceInfo
// fails at the first index past the end.
void addFirstIds(const GUID* deviceClass, const char* enumerator, std::set<std::string>& ids) {
    DeviceInfoList devices(
        SetupDiGetClassDevsA(deviceClass, enumerator, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
    if (!devices) {
        return;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices.get(), index, &device); ++index) {
        // Zeroed, so a property shorter than the buffer is followed by terminators.
        char property[kPropertyBufferSize] = {};
        if (!SetupDiGetDeviceRegistryPropertyA(devices.get(), &device, SPDRP_HARDWAREID, nullptr,
                                               reinterpret_cast<BYTE*>(property), sizeof(property),
                                               nullptr)) {
            continue;
        }
        ids.insert(firstHardwareId(property, sizeof(property)));
    }
}

// An access-denied open still proves the service exists; any other failure, or no manager, counts
// as absent.
bool serviceExists(const char* name) {
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return false;
    }
    ServiceHandle service(OpenServiceA(manager.get(), name, SERVICE_QUERY_STATUS));
    return service || GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace

std::set<std::string> hardwareIds() {
    // Three classes by three enumerators give nine listings; the set removes IDs that several of
    // them return.
    const GUID* const classes[] = {nullptr, &kVideoCameraCategory, &kUsbDeviceInterface};
    const char* const enumerators[] = {nullptr, "USB", "PCI"};
    std::set<std::string> ids;
    for (const GUID* deviceClass : classes) {
        for (const char* enumerator : enumerators) {
            addFirstIds(deviceClass, enumerator, ids);
        }
    }
    return ids;
}

bool isTsBirchHardware() {
    const std::optional<std::string> id = findTsBirchId(hardwareIds());
    if (!id) {
        return false;
    }
    Log::debug("Possible TS Birch: %s", id->c_str());
    return true;
}

bool isTsBirchServiceInstalled() {
    for (const char* name : kTsBirchServices) {
        if (serviceExists(name)) {
            Log::debug("Detected TS Birch service: %s", name);
            return true;
        }
    }
    return false;
}

// True means nothing more is to be done: a port set to none, or one that is skipped, counts as
// started, and otherwise ComPort::start decides.
bool startComPort(std::optional<int> port) {
    if (!port) {
        Log::info("Serial reader off: SerialPort is none");
        return true;
    }
    if (isTsBirchHardware() || isTsBirchServiceInstalled()) {
        Log::debug("Skipping COM%i on TS Birch", *port);
        return true;
    }
    ComPort::instance().addDataCallback(&forwardComData);
    ComPort::instance().addStateCallback(&forwardComPortState);
    // Lives with the port's thread, for the life of the process.
    static ReaderEvents events(MachineSettings::describeSerialPort(port));
    ComPort::instance().addStateCallback([](bool opened) { events.onState(opened); });
    return ComPort::instance().start(*port);
}
