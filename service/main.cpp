#include <cstdio>
#include <iostream>

#include "service/Service.h"
#include "service/cards/PayloadCodec.h"
#include "service/commands/CardKeyCommands.h"
#include "service/commands/CardWritingCommand.h"
#include "service/commands/CommandLine.h"
#include "service/commands/CommandLineInput.h"
#include "service/commands/ConsoleStop.h"
#include "service/commands/PasswordLine.h"
#include "service/commands/SmartCardTagWriter.h"
#include "service/commands/Utf8CommandLine.h"
#include "service/install/Installation.h"
#include "service/status/StatusProbe.h"
#include "service/status/StatusReport.h"
#include "shared/Log.h"
#include "shared/Version.h"

namespace {

// Refusals go to standard error only: no log file for a mistyped command line.
int refuse(const std::string& problem) {
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
    }
    std::fprintf(stderr, "%s\n", CommandLine::kUsage);
    return CommandLine::kExitUsage;
}

int done(bool succeeded) {
    return succeeded ? CommandLine::kExitDone : CommandLine::kExitFailed;
}

// The values given as "-", from standard input, before anything is changed or logged. The
// command line was right, so a problem with the input goes without the usage.
int readValuesFromInput(CommandLine::Command& command) {
    const int result = CommandLineInput::read(command, PasswordLine::readStandardInput);
    if (result != CommandLine::kExitDone) {
        std::fprintf(stderr, "%s\n", command.problem.c_str());
    }
    return result;
}

}  // namespace

// velmora_credential_service: without arguments it runs as the Windows service; options install
// or remove it, check the installation, print the version or the card payload for a user name and
// password, write cards onto NFC tags on a USB reader, or manage the site's card key. Exit codes:
// 0 done, 1 the installation, removal, payload, card writing or card key option failed or a
// -status check failed, 2 a command line that was refused
// (with the usage on standard error); a failed service run returns -1.
// Only the service process writes "Service" logs: -status reads the running service's own, and the
// options that change the machine keep a record of their own in "Command" logs.
int main(int argc, char**) {
    if (argc < 2) {
        Log::init("Service");
        Service service;
        return service.run() ? 0 : -1;
    }
    // An option's error lines join its refusals on standard error; its standard output is its result.
    Log::setConsole(Log::Console::errorsOnStandardError);
    CommandLine::Command command = CommandLine::parse(utf8CommandLine());
    if (const int read = readValuesFromInput(command); read != CommandLine::kExitDone) {
        return read;
    }
    if (!command.warning.empty()) {
        std::fprintf(stderr, "%s\n", command.warning.c_str());
    }
    switch (command.mode) {
    case CommandLine::Mode::install: {
        Log::init("Command");
        Service service;
        return registerInstallation(service, command.force) ? CommandLine::kExitDone : CommandLine::kExitFailed;
    }
    case CommandLine::Mode::uninstall: {
        Log::init("Command");
        Service service;
        return unregisterInstallation(service) ? CommandLine::kExitDone : CommandLine::kExitFailed;
    }
    case CommandLine::Mode::status:
        return printStatus(evaluateStatus(gatherStatusFacts()), stdout);
    case CommandLine::Mode::version:
        std::printf("velmora_credential_service %s\n", kVelmoraVersion);
        return CommandLine::kExitDone;
    case CommandLine::Mode::generate:
        return done(PayloadCodec::generatePayload(command.user.c_str(), command.password.c_str()));
    case CommandLine::Mode::newKey:
        return done(CardKeyCommands::printNewKey());
    case CommandLine::Mode::setKey:
        Log::init("Command");
        return done(CardKeyCommands::setKey(command.key.c_str()));
    case CommandLine::Mode::removeKey:
        Log::init("Command");
        return done(CardKeyCommands::removeKey());
    case CommandLine::Mode::legacyCards:
        Log::init("Command");
        return done(CardKeyCommands::setLegacyCards(command.setting.c_str()));
    case CommandLine::Mode::generateV2:
        return done(CardKeyCommands::generateV2Card(command.key.c_str(), command.user.c_str(), command.password.c_str()));
    case CommandLine::Mode::writeCard:
    case CommandLine::Mode::writeCards: {
        SmartCardTagWriter readers;
        // Ctrl+C ends a wait for a tag; a tag being written is finished first.
        ConsoleStop::install([&readers] { readers.stop(); });
        const int result = CardWritingCommand::run(command, readers, PasswordLine::readStandardInput, {}, std::cout,
                                                   std::cerr);
        ConsoleStop::install({});
        return result;
    }
    case CommandLine::Mode::service:
    case CommandLine::Mode::usage:
        break;
    }
    return refuse(command.problem);
}
