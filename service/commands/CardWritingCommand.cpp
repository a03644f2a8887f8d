/*
 * Turns a parsed -writecard or -writecards command into card texts and writes them onto tags. run
 * checks the card key first when -v2 was given, then gathers the entries: the one card from the
 * command line, or the list read from standard input through `readLine`. Skipped lines and name
 * warnings are reported on `err`, and each remaining entry gets its text from the site-keyed or
 * the legacy maker. Only when every text is made are the cards handed to CardWriting. For
 * -writecards a summary line follows, and the run fails unless every line of the list was written.
 */
#include "service/commands/CardWritingCommand.h"

#include <vector>

#include "service/cards/CardKeySettings.h"
#include "service/commands/CardList.h"
#include "service/commands/CardTextMaker.h"

namespace CardWritingCommand {

namespace {

// The entries to write: the command line's one card, or -writecards' list.
int entries(const CommandLine::Command& command, const CommandLineInput::LineReader& readLine,
            std::vector<CardList::Entry>& list, std::ostream& err) {
    if (command.mode == CommandLine::Mode::writeCard) {
        CardList::Entry entry;
        entry.line = 1;
        entry.user = command.user;
        entry.password = command.password;
        list.push_back(std::move(entry));
        return CommandLine::kExitDone;
    }
    std::string problem;
    // On failure CardList::read leaves its reason in `problem`, and its exit code is passed on
    // unchanged.
    const int read = CardList::read(readLine, list, problem);
    if (read != CommandLine::kExitDone) {
        err << problem << std::endl;
        return read;
    }
    // Without this check an empty list would write nothing, report "Written 0" and still exit
    // kExitDone, since 0 equals list.size().
    if (list.empty()) {
        err << "-writecards: the list on standard input holds no card (one line DOMAIN/user<TAB>password per card)"
            << std::endl;
        return CommandLine::kExitUsage;
    }
    return CommandLine::kExitDone;
}

}  // namespace

int run(const CommandLine::Command& command, TagWriterDevice& device, const CommandLineInput::LineReader& readLine,
        const CardWriting::Timing& timing, std::ostream& out, std::ostream& err) {
    // `key` stays empty unless -v2 was given. It is checked before entries() runs, so a refused
    // key ends the run before any list is read from standard input.
    SecureBytes key;
    if (command.siteKeyed && !parseCardKey(command.key.view(), key)) {
        err << "Card key refused: it must be the base64 of exactly 32 bytes" << std::endl;
        return CommandLine::kExitFailed;
    }
    std::vector<CardList::Entry> list;
    if (const int read = entries(command, readLine, list, err); read != CommandLine::kExitDone) {
        return read;
    }
    std::vector<CardWriting::Card> cards;
    std::size_t skipped = 0;
    // Every card text is made before any tag is touched, so a single text that cannot be made
    // returns kExitFailed with no card written.
    for (const CardList::Entry& entry : list) {
        // A skipped line is counted for the summary, but it stays in `list`, so list.size() at the
        // end still includes it.
        if (!entry.skipped.empty()) {
            ++skipped;
            err << "Line " << entry.line << ": skipped: " << entry.skipped << std::endl;
            continue;
        }
        // A warning does not stop the card: it is printed, and the text is made and written all
        // the same.
        if (!entry.warning.empty()) {
            err << "Line " << entry.line << " (" << entry.user.view() << "): " << entry.warning << std::endl;
        }
        CardWriting::Card card;
        card.user = std::string(entry.user.view());
        const bool made = command.siteKeyed
                              ? CardTextMaker::siteKeyed(key, entry.user.view(), entry.password.view(), card.text)
                              : CardTextMaker::legacy(entry.user.view(), entry.password.view(), card.text);
        if (!made) {
            err << "Could not make the card text for " << card.user << ": nothing written" << std::endl;
            return CommandLine::kExitFailed;
        }
        cards.push_back(std::move(card));
    }
    if (command.mode == CommandLine::Mode::writeCard) {
        return CardWriting::writeOne(device, cards.front(), timing, out, err) ? CommandLine::kExitDone
                                                                               : CommandLine::kExitFailed;
    }
    // Cards are written only after every text is made. The skipped count is added to the summary
    // here because writeAll never sees the skipped lines.
    const CardWriting::Summary summary = CardWriting::writeAll(device, cards, timing, out, err);
    out << "Written " << summary.written << ", skipped " << skipped << ", failed " << summary.failed;
    if (summary.notDone > 0) {
        out << ", not written " << summary.notDone;
    }
    out << std::endl;
    // list.size() counts skipped lines. With 30 lines, 2 skipped and 28 written, 28 != 30 gives
    // kExitFailed even though every card tried was written.
    return summary.written == list.size() ? CommandLine::kExitDone : CommandLine::kExitFailed;
}

}  // namespace CardWritingCommand
