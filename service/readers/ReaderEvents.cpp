/*
 * Turns one reader's open and close changes into event-log entries and ReaderPresence reports,
 * ignoring repeats of the current state.
 */
#include "service/readers/ReaderEvents.h"

#include "shared/EventLog.h"

void ReaderEvents::onState(bool open) {
    if (open == open_) {
        return;
    }
    open_ = open;
    presence_.report(reader_, open);
    if (open && !opened_) {
        opened_ = true;
        EventLog::report(EventLog::Event::readerOpened, {reader_});
    } else if (!open) {
        // losses_ stops at 17, so from the 17th loss on neither losses nor returns are reported.
        if (losses_ < kReportedLosses + 1) {
            ++losses_;
        }
        if (losses_ <= kReportedLosses) {
            EventLog::report(EventLog::Event::readerLost, {reader_});
        }
    } else if (losses_ <= kReportedLosses) {
        EventLog::report(EventLog::Event::readerBack, {reader_});
    }
}
