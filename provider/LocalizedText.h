#pragma once

#include <optional>
#include <string>
#include <string_view>

// One text of the NFC tile in each of its languages, as UTF-8. A text may hold named fields
// ("{account}"), filled in by whoever shows it.
struct LocalizedText {
    const char* english;
    const char* dutch;
    const char* german;
    const char* french;
};

inline constexpr LocalizedText kTitleText{"Velmora NFC", "Velmora NFC", "Velmora NFC", "Velmora NFC"};
inline constexpr LocalizedText kTapCardText{"Tap your card", "Houd uw kaart tegen de lezer",
                                            "Halten Sie Ihre Karte an den Leser", "Présentez votre carte"};
inline constexpr LocalizedText kNotAvailableText{"Not available", "Niet beschikbaar", "Nicht verfügbar",
                                                 "Non disponible"};
inline constexpr LocalizedText kNoReaderText{"The card reader is not connected", "De kaartlezer is niet aangesloten",
                                             "Der Kartenleser ist nicht angeschlossen",
                                             "Le lecteur de cartes n'est pas connecté"};

// Why a tapped card was refused, shown for a few seconds after the tap.
inline constexpr LocalizedText kOtherSiteText{"This card is not for this site", "Deze kaart is niet voor deze locatie",
                                              "Diese Karte gilt nicht für diesen Standort",
                                              "Cette carte n'est pas valable sur ce site"};
inline constexpr LocalizedText kLegacyOffText{
    "Cards of this kind are turned off here: ask IT for a new card",
    "Dit soort kaarten is hier uitgeschakeld: vraag IT om een nieuwe kaart",
    "Karten dieser Art sind hier abgeschaltet: neue Karte bei der IT holen",
    "Ce type de carte est désactivé ici : demandez-en une autre au support"};
inline constexpr LocalizedText kUnreadableText{"This card could not be read: tap it again",
                                               "Deze kaart kon niet worden gelezen: probeer het opnieuw",
                                               "Diese Karte war nicht lesbar: bitte erneut anhalten",
                                               "Cette carte n'a pas pu être lue : présentez-la à nouveau"};
inline constexpr LocalizedText kNoCardKeyText{"No card key is set on this PC: ask IT",
                                              "Er is geen kaartsleutel ingesteld op deze pc: vraag IT",
                                              "Auf diesem PC ist kein Kartenschlüssel gesetzt: IT fragen",
                                              "Aucune clé de carte n'est définie sur ce PC : contactez le support"};

// A logon through the tile that Windows refused: "{account}" is the account as Windows got it,
// "{reason}" one of the reasons below.
inline constexpr LocalizedText kLogonFailedText{"Could not log on {account}: {reason}",
                                                "Kan {account} niet aanmelden: {reason}",
                                                "Keine Anmeldung als {account}: {reason}",
                                                "Impossible de connecter {account} : {reason}"};
inline constexpr LocalizedText kPasswordOutOfDateReason{
    "the password on the card is out of date", "het wachtwoord op de kaart is verouderd",
    "das Kennwort auf der Karte ist veraltet", "le mot de passe de la carte est périmé"};
inline constexpr LocalizedText kNoSuchAccountReason{"the account does not exist", "het account bestaat niet",
                                                    "das Konto existiert nicht", "le compte n'existe pas"};
inline constexpr LocalizedText kLockedOutReason{"the account is locked", "het account is geblokkeerd",
                                                "das Konto ist gesperrt", "le compte est verrouillé"};
inline constexpr LocalizedText kDisabledReason{"the account is disabled", "het account is uitgeschakeld",
                                               "das Konto ist deaktiviert", "le compte est désactivé"};
inline constexpr LocalizedText kAccountExpiredReason{"the account has expired", "het account is verlopen",
                                                     "das Konto ist abgelaufen", "le compte a expiré"};
inline constexpr LocalizedText kPasswordExpiredReason{"the password has expired", "het wachtwoord is verlopen",
                                                      "das Kennwort ist abgelaufen", "le mot de passe a expiré"};
inline constexpr LocalizedText kPasswordMustChangeReason{
    "the password must be changed first", "het wachtwoord moet eerst worden gewijzigd",
    "das Kennwort muss erst geändert werden", "le mot de passe doit être changé"};
inline constexpr LocalizedText kRestrictedReason{"the account is restricted", "het account is beperkt",
                                                 "das Konto ist eingeschränkt", "le compte est restreint"};
inline constexpr LocalizedText kLogonHoursReason{"not allowed at this time", "niet toegestaan op dit tijdstip",
                                                 "zu dieser Zeit nicht erlaubt", "interdit à cette heure"};
inline constexpr LocalizedText kNotOnThisPcReason{"not allowed on this PC", "niet toegestaan op deze pc",
                                                  "an diesem PC nicht erlaubt", "interdit sur ce PC"};
// "{code}" is the status as 0x and eight hex digits.
inline constexpr LocalizedText kOtherFailureReason{"ask IT (error {code})", "vraag IT (fout {code})",
                                                   "IT fragen (Fehler {code})", "contactez le support ({code})"};

// Every text of the tile, so that checks can reach each one in each language.
inline constexpr const LocalizedText* kAllTexts[] = {
    &kTitleText,          &kTapCardText,          &kNotAvailableText,        &kNoReaderText,
    &kOtherSiteText,      &kLegacyOffText,        &kUnreadableText,          &kNoCardKeyText,
    &kLogonFailedText,    &kPasswordOutOfDateReason, &kNoSuchAccountReason,  &kLockedOutReason,
    &kDisabledReason,     &kAccountExpiredReason, &kPasswordExpiredReason,   &kPasswordMustChangeReason,
    &kRestrictedReason,   &kLogonHoursReason,     &kNotOnThisPcReason,       &kOtherFailureReason,
};

inline constexpr int kLanguageEnglish = 0;
inline constexpr int kLanguageDutch = 1;
inline constexpr int kLanguageGerman = 2;
inline constexpr int kLanguageFrench = 3;
inline constexpr int kLanguageCount = 4;

// `text` in `language` (a kLanguage value; anything else gives English).
const char* textIn(const LocalizedText& text, int language);

// The language of the user default UI language of this process. Only a language other than
// English is remembered (English doubles as "not yet determined"), so on other systems the
// language is looked up at every call and its error line, if any, repeats. Safe from any thread:
// LogonUI's and the tile's worker both ask.
int currentLanguage();

// `text` in the current language, converted to a wide string.
std::wstring localize(const LocalizedText& text);

// The language of a locale name such as "nl-BE", in any case: the whole name is looked up first,
// then the part before its first "-". One of the four; any other language gives English after
// the error line "Unsupported system language".
int languageFromLocale(std::wstring_view localeName);

// For tests: stands in for the system's UI locale name while it lives (std::nullopt acts as a
// failing query). The remembered language is forgotten when it starts and when it ends.
class ScopedLocaleOverride {
public:
    explicit ScopedLocaleOverride(std::optional<std::wstring> localeName);
    ~ScopedLocaleOverride();
    ScopedLocaleOverride(const ScopedLocaleOverride&) = delete;
    ScopedLocaleOverride& operator=(const ScopedLocaleOverride&) = delete;

private:
    std::optional<std::wstring> localeName_;
};
