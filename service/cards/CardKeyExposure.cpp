/*
 * Turns a judged descriptor into action. It protects the key each time it is found exposed and
 * reports once per exposed stretch, with reported_ cleared whenever a check finds the key kept to
 * administrators.
 */
#include "service/cards/CardKeyExposure.h"

#include "service/cards/CardKeyAccess.h"
#include "service/cards/CardKeyRegistry.h"
#include "shared/EventLog.h"
#include "shared/Log.h"

bool CardKeyExposure::check(std::string_view sddl, const Protect& protect) {
    const CardKeyAccess::Verdict verdict = CardKeyAccess::judge(sddl);
    if (verdict.keptToAdministrators) {
        reported_ = false;
        return true;
    }
    // Because of exchange, only one of several concurrent readers reports.
    const bool report = !reported_.exchange(true);
    if (report) {
        Log::error("Card key readable by others than LocalSystem and Administrators (%s): it is protected now, but "
                   "it may be known: make a new key with -newkey, set it on every machine and rewrite the cards",
                   verdict.exposure.c_str());
        EventLog::report(EventLog::Event::cardKeyExposed, {verdict.exposure});
    }
    // protect runs even without a report, but its failure is logged only alongside the report.
    const long result = protect();
    if (result != 0 && report) {
        Log::error("Could not protect %s %li", CardKeyRegistry::kKeyPath, result);
    }
    // Returns false even when protect succeeded, because the descriptor as read was exposed.
    return false;
}
