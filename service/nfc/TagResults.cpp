/*
 * Turns read and write results into fixed English phrases for logs. They are string literals, so
 * the returned pointers stay valid for the program's lifetime.
 */
#include "service/nfc/TagResults.h"

const char* describe(TagReadResult result) {
    switch (result) {
        case TagReadResult::text:
            return "a text record";
        case TagReadResult::noText:
            return "an NFC Forum tag without a text record";
        case TagReadResult::notNfcForum:
            return "not an NFC Forum tag";
        case TagReadResult::malformed:
            return "an NFC Forum tag with malformed data";
        case TagReadResult::lost:
            return "the card stopped answering";
    }
    // Reached only for a value outside the named enumerators, such as one cast from an integer;
    // the switch returns for each named one.
    return "unknown";
}

const char* describe(TagWriteResult result) {
    switch (result) {
        case TagWriteResult::written:
            return "written";
        case TagWriteResult::locked:
            return "the tag is locked against writing";
        case TagWriteResult::tooSmall:
            return "the tag is too small for the card text";
        case TagWriteResult::notNfcForum:
            return "the tag is not formatted for NFC Forum data";
        case TagWriteResult::failed:
            return "the tag refused a write";
        case TagWriteResult::lost:
            return "the card stopped answering";
    }
    return "unknown";
}
