#pragma once

#include <ostream>

#include "service/commands/CardWriting.h"
#include "service/commands/CommandLine.h"
#include "service/commands/CommandLineInput.h"
#include "service/commands/TagWriterDevice.h"

// -writecard and -writecards, once the command line and its values from standard input are read:
// takes the card key (-v2), reads -writecards' list through `readLine`, makes each card's text and
// writes the cards through `device`. Exit codes: kExitDone when every card was written and
// checked, kExitFailed when any was not (a refused tag, no tag in time, a line of the list skipped,
// a card key that is not valid), kExitUsage for a list that holds no card or is not UTF-8.
namespace CardWritingCommand {

int run(const CommandLine::Command& command, TagWriterDevice& device, const CommandLineInput::LineReader& readLine,
        const CardWriting::Timing& timing, std::ostream& out, std::ostream& err);

}  // namespace CardWritingCommand
