/*
 * Writes events to the Windows Application event log through a source that is registered at the
 * first report and kept for the whole process. Each report converts its UTF-8 strings to UTF-16
 * and maps the level to an event type. It passes the event's number as the event id. If
 * registration fails, every later report returns at once, because the static handle is never
 * opened again.
 */
#include <windows.h>

#include "shared/EventLogPlatform.h"

namespace EventLogPlatform {

namespace {

// The source's handle, opened at the first event.
class EventSource {
public:
    EventSource() : handle_(RegisterEventSourceW(nullptr, L"Velmora NFC logon")) {}
    ~EventSource() {
        if (handle_ != nullptr) {
            DeregisterEventSource(handle_);
        }
    }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Two passes: the first asks for the UTF-16 length, and the second fills a string of exactly that
// size. An empty input gives length 0 and an empty result.
std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

// Information is also the fallback for any value outside the three listed levels.
WORD typeOf(EventLog::Level level) {
    switch (level) {
    case EventLog::Level::warning:
        return EVENTLOG_WARNING_TYPE;
    case EventLog::Level::error:
        return EVENTLOG_ERROR_TYPE;
    case EventLog::Level::information:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

void report(EventLog::Event event, EventLog::Level level, const std::vector<std::string>& strings) {
    // Never destroyed: reader threads may still report while the process ends.
    static const EventSource* source = new EventSource;
    if (source->get() == nullptr) {
        return;
    }
    std::vector<std::wstring> texts;
    texts.reserve(strings.size());
    for (const auto& text : strings) {
        texts.push_back(wide(text));
    }
    // Filled only once texts no longer changes, so every pointer stays valid until ReportEventW
    // has read it.
    std::vector<LPCWSTR> pointers;
    for (const auto& text : texts) {
        pointers.push_back(text.c_str());
    }
    ReportEventW(source->get(), typeOf(level), 0, static_cast<DWORD>(event), nullptr, static_cast<WORD>(pointers.size()),
                 0, pointers.empty() ? nullptr : pointers.data(), nullptr);
}

}  // namespace EventLogPlatform
