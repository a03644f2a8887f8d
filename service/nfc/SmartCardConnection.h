#pragma once

#include <windows.h>
#include <winscard.h>

#include <cstdint>
#include <utility>
#include <vector>

// Owns one connection to the card in a reader: shared, never exclusive, so another program may
// use the same card, and it ends leaving the card as it is (no reset, no eject).
class SmartCardConnection {
public:
    SmartCardConnection() = default;
    ~SmartCardConnection() { reset(); }

    SmartCardConnection(SmartCardConnection&& other) noexcept
        : card_(std::exchange(other.card_, 0)), protocol_(other.protocol_), valid_(std::exchange(other.valid_, false)) {}
    SmartCardConnection& operator=(SmartCardConnection&& other) noexcept {
        if (this != &other) {
            reset();
            card_ = std::exchange(other.card_, 0);
            protocol_ = other.protocol_;
            valid_ = std::exchange(other.valid_, false);
        }
        return *this;
    }
    SmartCardConnection(const SmartCardConnection&) = delete;
    SmartCardConnection& operator=(const SmartCardConnection&) = delete;

    // Connects to the card in `reader` with T=0 or T=1, whichever the card speaks. Returns the
    // call's result (SCARD_W_REMOVED_CARD when the card was taken away already, for example).
    LONG connect(SCARDCONTEXT context, const wchar_t* reader) {
        reset();
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        const LONG result = SCardConnectW(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                          &card, &protocol);
        if (result == SCARD_S_SUCCESS) {
            card_ = card;
            protocol_ = protocol;
            valid_ = true;
        }
        return result;
    }

    // The card's answer to reset. Taken from SCardStatus, which every reader driver answers
    // (an attribute query for it is not supported by all).
    LONG answerToReset(std::vector<std::uint8_t>& atr) const {
        BYTE bytes[SCARD_ATR_LENGTH] = {};
        DWORD atrLength = sizeof(bytes);
        DWORD state = 0;
        DWORD protocol = 0;
        DWORD nameLength = 0;
        const LONG result = SCardStatusW(card_, nullptr, &nameLength, &state, &protocol, bytes, &atrLength);
        if (result == SCARD_S_SUCCESS) {
            atr.assign(bytes, bytes + atrLength);
        }
        return result;
    }

    explicit operator bool() const { return valid_; }
    SCARDHANDLE get() const { return card_; }
    DWORD protocol() const { return protocol_; }

    void reset() {
        if (std::exchange(valid_, false)) {
            SCardDisconnect(card_, SCARD_LEAVE_CARD);
        }
        card_ = 0;
    }

private:
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    bool valid_ = false;
};
