/*
 * Checks CommandLine::parse, which turns the argument list into a Command. The Command holds the
 * mode, the values taken, a warning, and either an empty problem or the reason for refusing, in
 * which case the mode is usage. The tests pass one option and its values through the parse helper,
 * then compare the mode, the fields, the problem or the warning. The tables cover option spelling,
 * value counts, empty users and passwords, the 1023-byte limits, names that cannot log on, -force
 * and the one-line usage text. hasEmptyUser and kUsage are also checked directly.
 */
#include "service/commands/CommandLine.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using CommandLine::Mode;

// Puts a program name in the place of argv[0], so the given values are parsed as the arguments
// after it.
CommandLine::Command parse(std::initializer_list<const char*> values) {
    std::vector<SecureString> arguments{SecureString(std::string_view("velmora_credential_service.exe"))};
    for (const char* value : values) {
        arguments.emplace_back(std::string_view(value));
    }
    return CommandLine::parse(arguments);
}

}  // namespace

// Options take exact value counts: none for the plain options, exactly one for -setkey and
// -legacycards. -register accepts a single lower-case -force and nothing else. An empty user or
// password is refused even when the other value comes from "-", and "-" asks for a value to be
// read rather than standing for an empty one.
TEST(CommandLine, EveryOptionAndEveryWrongOne) {
    // A known option written in another case is refused with this prefix and its lower-case
    // spelling. Any other word, or a slash in front, gets "Unknown option".
    const std::string lowerCase = "Options are written in lower case: ";
    // Too many values prompt a hint about quotes, as when a name holding a space arrives as two
    // values.
    const std::string extraWords =
        "-generate takes a user name and a password, but 3 values were given: put quotes around a value that "
        "holds spaces";
    const std::string emptyUser = "-generate needs a user name: the one given is empty";
    const std::string emptyPassword = "-generate needs a password: the one given is empty";
    // -writecards takes only "-" for its list, optionally after -v2 KEY. No value, a file name, or
    // -v2 placed after the dash all give this message.
    const std::string writeCardsList =
        "-writecards reads its list from standard input: give - (after -v2 KEY), and one line "
        "DOMAIN/user<TAB>password per card on standard input";
    // An empty problem means the line is accepted; every refusal comes with the usage mode.
    struct Case {
        std::initializer_list<const char*> values;
        Mode mode;
        std::string problem;
    };
    const Case cases[] = {
        {{}, Mode::service, ""},
        {{"-register"}, Mode::install, ""},
        {{"-unregister"}, Mode::uninstall, ""},
        {{"-generate", "CORP/alice", "Secret-1"}, Mode::generate, ""},
        {{"-generate", "CORP/alice", "-"}, Mode::generate, ""},
        {{"-generate", "alice", ""}, Mode::usage, emptyPassword},
        {{"-generate", "", ""}, Mode::usage, emptyUser},
        {{"-register", "/quiet"}, Mode::usage, "-register takes no values but -force"},
        {{"-register", "-Force"}, Mode::usage, "-register takes no values but -force"},
        {{"-register", "-force", "-force"}, Mode::usage, "-register takes no values but -force"},
        {{"-unregister", "-force"}, Mode::usage, "-unregister takes no values"},
        {{"-unregister", "now"}, Mode::usage, "-unregister takes no values"},
        {{"-generate"}, Mode::usage, "-generate takes a user name and a password, but no value was given"},
        {{"-generate", "alice"}, Mode::usage, "-generate takes a user name and a password, but 1 value was given"},
        {{"-generate", "CORP/Anne", "Marie", "Secret-1"}, Mode::usage, extraWords},
        {{"-generate", "", "Secret-1"}, Mode::usage, emptyUser},
        {{"-generate", "CORP/", "Secret-1"}, Mode::usage, emptyUser},
        {{"-generate", "CORP\\", "Secret-1"}, Mode::usage, emptyUser},
        {{"-generate", "@corp.example", "Secret-1"}, Mode::usage, emptyUser},
        {{"-Register"}, Mode::usage, lowerCase + "-register"},
        {{"-UNREGISTER"}, Mode::usage, lowerCase + "-unregister"},
        {{"-Generate", "alice", "secret"}, Mode::usage, lowerCase + "-generate"},
        {{"-install"}, Mode::usage, "Unknown option"},
        {{"/register"}, Mode::usage, "Unknown option"},
        {{"register"}, Mode::usage, "Unknown option"},
        {{""}, Mode::usage, "Unknown option"},
        {{"-status"}, Mode::status, ""},
        {{"-status", "now"}, Mode::usage, "-status takes no values"},
        {{"-Status"}, Mode::usage, lowerCase + "-status"},
        {{"-version"}, Mode::version, ""},
        {{"-version", "2"}, Mode::usage, "-version takes no values"},
        {{"-VERSION"}, Mode::usage, lowerCase + "-version"},
        {{"-newkey"}, Mode::newKey, ""},
        {{"-newkey", "now"}, Mode::usage, "-newkey takes no values"},
        {{"-setkey", "S2V5"}, Mode::setKey, ""},
        {{"-setkey"}, Mode::usage, "-setkey takes one value"},
        {{"-removekey"}, Mode::removeKey, ""},
        {{"-legacycards", "off"}, Mode::legacyCards, ""},
        {{"-legacycards", "on"}, Mode::legacyCards, ""},
        {{"-legacycards", "maybe"}, Mode::usage, "-legacycards takes on or off"},
        {{"-legacycards", "On"}, Mode::usage, "-legacycards takes on or off"},
        {{"-legacycards", "off", "now"}, Mode::usage, "-legacycards takes one value"},
        {{"-legacycards"}, Mode::usage, "-legacycards takes one value"},
        {{"-generate-v2", "S2V5", "CORP/alice", "Secret-1"}, Mode::generateV2, ""},
        {{"-generate-v2", "S2V5", "CORP/alice"}, Mode::usage,
         "-generate-v2 takes a key, a user name and a password, but 2 values were given"},
        {{"-generate-v2"}, Mode::usage, "-generate-v2 takes a key, a user name and a password, but no value was given"},
        {{"-generate-v2", "S2V5", "CORP/alice", ""}, Mode::usage, "-generate-v2 needs a password: the one given is empty"},
        {{"-generate-v2", "-", "CORP/alice", ""}, Mode::usage, "-generate-v2 needs a password: the one given is empty"},
        {{"-generate-v2", "S2V5", "CORP/", "Secret-1"}, Mode::usage,
         "-generate-v2 needs a user name: the one given is empty"},
        {{"-generate-v2", "S2V5", "CORP/Anne", "Marie", "Secret-1"}, Mode::usage,
         "-generate-v2 takes a key, a user name and a password, but 4 values were given: put quotes around a "
         "value that holds spaces"},
        {{"-writecard", "CORP/alice", "-"}, Mode::writeCard, ""},
        {{"-writecard", "-v2", "-", "CORP/alice", "-"}, Mode::writeCard, ""},
        {{"-writecard", "CORP/alice"}, Mode::usage,
         "-writecard takes a user name and a password (after -v2 KEY), but 1 value was given"},
        {{"-writecard", "-v2", "-", "CORP/alice"}, Mode::usage,
         "-writecard takes a user name and a password (after -v2 KEY), but 1 value was given"},
        {{"-writecard", "CORP/", "-"}, Mode::usage, "-writecard needs a user name: the one given is empty"},
        {{"-writecard", "CORP/alice", ""}, Mode::usage, "-writecard needs a password: the one given is empty"},
        {{"-writecards", "-"}, Mode::writeCards, ""},
        {{"-writecards", "-v2", "-", "-"}, Mode::writeCards, ""},
        {{"-writecards"}, Mode::usage, writeCardsList},
        {{"-writecards", "list.txt"}, Mode::usage, writeCardsList},
        {{"-writecards", "-", "-v2", "-"}, Mode::usage, writeCardsList},
        {{"-WriteCards", "-"}, Mode::usage, lowerCase + "-writecards"},
        {{"-NewKey"}, Mode::usage, lowerCase + "-newkey"},
        {{"-Generate-V2", "S2V5", "alice", "secret"}, Mode::usage, lowerCase + "-generate-v2"},
    };
    // Each case is traced by its values in brackets, so empty and spaced values stay visible when
    // a case fails.
    for (const auto& c : cases) {
        std::string line;
        for (const char* value : c.values) {
            line += std::string(" [") + value + "]";
        }
        SCOPED_TRACE(line);
        const auto command = parse(c.values);
        EXPECT_EQ(command.mode, c.mode);
        EXPECT_EQ(command.problem, c.problem);
    }
}

// -writecard takes the same user name and password as -generate, with -v2 KEY in front for a
// site-keyed card; siteKeyed records whether -v2 was given.
TEST(CommandLine, WriteCardTakesGeneratesValuesAndASiteKeyInFront) {
    const auto legacy = parse({"-writecard", "CORP/alice", "-"});
    ASSERT_EQ(legacy.mode, Mode::writeCard);
    EXPECT_FALSE(legacy.siteKeyed);
    EXPECT_EQ(legacy.user.view(), "CORP/alice");
    EXPECT_TRUE(legacy.passwordFromInput);

    const auto keyed = parse({"-writecard", "-v2", "S2V5", "CORP/alice", "Secret-1"});
    ASSERT_EQ(keyed.mode, Mode::writeCard);
    EXPECT_TRUE(keyed.siteKeyed);
    EXPECT_EQ(keyed.key.view(), "S2V5");
    EXPECT_FALSE(keyed.keyFromInput);
    EXPECT_EQ(keyed.password.view(), "Secret-1");

    // The first "-" is the key and the second is the list, so no password is marked to be read
    // from input.
    const auto list = parse({"-writecards", "-v2", "-", "-"});
    ASSERT_EQ(list.mode, Mode::writeCards);
    EXPECT_TRUE(list.siteKeyed && list.keyFromInput);
    EXPECT_FALSE(list.passwordFromInput);
}

TEST(CommandLine, GenerateTakesTheUserAndThePasswordOrTheWordForStandardInput) {
    // Values are kept byte for byte: UTF-8, a backslash domain, a space and a quote all survive.
    const auto typed = parse({"-generate", "CORP\\Zo\xC3\xAB", "pa ss\"word"});
    ASSERT_EQ(typed.mode, Mode::generate);
    EXPECT_EQ(typed.user.view(), "CORP\\Zo\xC3\xAB");
    EXPECT_EQ(typed.password.view(), "pa ss\"word");
    EXPECT_FALSE(typed.passwordFromInput);

    // "-" is never the password or the key: it says to read them from standard input.
    const auto card = parse({"-generate-v2", "S2V5", "CORP/alice", "-"});
    ASSERT_EQ(card.mode, Mode::generateV2);
    EXPECT_EQ(card.key.view(), "S2V5");
    EXPECT_FALSE(card.keyFromInput);
    EXPECT_EQ(card.user.view(), "CORP/alice");
    EXPECT_TRUE(card.passwordFromInput);
    // The value stays empty until CommandLineInput reads it; passwordFromInput marks that it must
    // be read.
    EXPECT_TRUE(card.password.empty());

    const auto bothPiped = parse({"-generate-v2", "-", "CORP/alice", "-"});
    ASSERT_EQ(bothPiped.mode, Mode::generateV2);
    EXPECT_TRUE(bothPiped.keyFromInput && bothPiped.passwordFromInput);
    EXPECT_TRUE(bothPiped.key.empty() && bothPiped.password.empty());

    const auto keyPiped = parse({"-setkey", "-"});
    ASSERT_EQ(keyPiped.mode, Mode::setKey);
    EXPECT_TRUE(keyPiped.keyFromInput);
    EXPECT_TRUE(keyPiped.key.empty());
    const auto keyTyped = parse({"-setkey", "S2V5"});
    EXPECT_FALSE(keyTyped.keyFromInput);
    EXPECT_EQ(keyTyped.key.view(), "S2V5");

    const auto piped = parse({"-generate", "anne@corp.example", "-"});
    ASSERT_EQ(piped.mode, Mode::generate);
    EXPECT_EQ(piped.user.view(), "anne@corp.example");
    EXPECT_TRUE(piped.passwordFromInput);
    EXPECT_TRUE(piped.password.empty());
}

// The credentials message carries 1,023 bytes of user name and of password: a card with more could
// never log on, so it is not written.
TEST(CommandLine, ValuesLongerThanACardCarriesAreRefused) {
    const std::string atLimit(1023, 'a');
    const std::string overLimit(1024, 'a');
    // The whole name counts, domain and slash included: 5 + 1018 = 1023 bytes is accepted, and 5 +
    // 1019 = 1024 is refused.
    const std::string userAtLimit = "CORP/" + std::string(1018, 'u');
    const std::string userOverLimit = "CORP/" + std::string(1019, 'u');
    // The limit counts bytes, not characters: 1022 + 2 = 1024 bytes is refused although it is 1023
    // characters.
    const std::string zoeOverLimit = std::string(1022, 'z') + "\xC3\xAB";  // 1,024 bytes, 1,023 characters
    const struct {
        std::initializer_list<const char*> values;
        std::string problem;
    } cases[] = {
        {{"-generate", userAtLimit.c_str(), atLimit.c_str()}, ""},
        {{"-generate", userOverLimit.c_str(), "secret"}, "-generate: the user name has 1024 bytes, more than the 1023 a card can carry"},
        {{"-generate", "alice", overLimit.c_str()}, "-generate: the password has 1024 bytes, more than the 1023 a card can carry"},
        {{"-generate", "alice", zoeOverLimit.c_str()}, "-generate: the password has 1024 bytes, more than the 1023 a card can carry"},
        {{"-generate", userOverLimit.c_str(), "-"}, "-generate: the user name has 1024 bytes, more than the 1023 a card can carry"},
        {{"-generate-v2", "S2V5", userAtLimit.c_str(), atLimit.c_str()}, ""},
        {{"-generate-v2", "S2V5", userOverLimit.c_str(), "secret"},
         "-generate-v2: the user name has 1024 bytes, more than the 1023 a card can carry"},
        {{"-generate-v2", "-", "alice", overLimit.c_str()},
         "-generate-v2: the password has 1024 bytes, more than the 1023 a card can carry"},
    };
    // A user name over the limit is refused here even when the password is "-", so nothing is read
    // for it. An accepted line leaves the problem empty and the mode other than usage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const auto command = parse(c.values);
        EXPECT_EQ(command.problem, c.problem);
        EXPECT_EQ(command.mode == Mode::usage, !c.problem.empty());
    }
}

// As the cases show, a name counts as empty when it is empty, has nothing after its first / or \,
// or has nothing before its @. "/alice" has an empty domain but not an empty user, and a separator
// after a non-empty account ("CORP/a/") is not empty.
TEST(CommandLine, OnlyAnEmptyUserPartIsEmpty) {
    const struct {
        const char* name;
        bool empty;
    } cases[] = {
        {"", true},          {"CORP/", true},        {"CORP\\", true},      {"@corp.example", true},
        {"./", true},        {"alice", false},       {"CORP/alice", false}, {"CORP\\alice", false},
        {"./alice", false},  {"a@corp.example", false}, {"/alice", false},  {"CORP/a/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandLine::hasEmptyUser(c.name), c.empty) << c.name;
    }
}

// Names that make a card the logon screen would refuse: the card is written (the admin may know
// better), with one warning line that never repeats the name.
TEST(CommandLine, UserNamesThatCannotLogOnAreWrittenWithAWarning) {
    // Each warning names the rule broken and suggests the right form, but never repeats the name.
    const std::string dot = "Warning: the user name \".\" names no account: the card is written, but it would fail at "
                            "the logon screen (a local account is ./user)";
    const std::string noDomain = "Warning: the user name has an empty domain before its / or \\: the card is written, "
                                 "but it would fail at the logon screen (a local account is ./user, a domain account "
                                 "DOMAIN/user)";
    const std::string space = "Warning: the user name or its domain starts or ends with a space: the card is written, "
                              "but it would fail at the logon screen (put the quotes around the name alone)";
    // An empty warning means the name raised none.
    const struct {
        const char* name;
        std::string warning;
    } cases[] = {
        {".", dot},
        {"/alice", noDomain},
        {"\\alice", noDomain},
        {" alice", space},
        {"alice ", space},
        {"CORP/alice\t", space},
        {" CORP/alice", space},
        {"CORP /alice", space},
        {"CORP/ alice", space},
        {"alice@corp.example ", space},
        {"alice", ""},
        {"./alice", ""},
        {".\\alice", ""},
        {"CORP/Anne Marie", ""},
        {"CORP\\alice", ""},
        {"alice@corp.example", ""},
    };
    // Neither option refuses these names: the mode stays the generating one, and both give the
    // same warning. A tab at either end counts as a space; a space inside the name, as in a first
    // and last name, does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.name + "]");
        const auto command = parse({"-generate", c.name, "Secret-1"});
        EXPECT_EQ(command.mode, Mode::generate);
        EXPECT_EQ(command.warning, c.warning);
        const auto v2 = parse({"-generate-v2", "-", c.name, "-"});
        EXPECT_EQ(v2.mode, Mode::generateV2);
        EXPECT_EQ(v2.warning, c.warning);
    }
}

// Only an explicit -force lets -register take over a machine installed from the package.
TEST(CommandLine, RegisterTakesOverThePackageOnlyWhenForced) {
    // Without -force the flag stays false, and -unregister never sets it.
    EXPECT_FALSE(parse({"-register"}).force);
    const auto forced = parse({"-register", "-force"});
    EXPECT_EQ(forced.mode, Mode::install);
    EXPECT_TRUE(forced.force);
    EXPECT_FALSE(parse({"-unregister"}).force);
}

// kUsage must be one line and hold each option form listed here, both forms of -generate included.
TEST(CommandLine, UsageIsOneLine) {
    const std::string usage = CommandLine::kUsage;
    EXPECT_EQ(usage.find('\n'), std::string::npos);
    for (const char* option :
         {"-register [-force]", "-unregister", "-status", "-version", "-generate DOMAIN/user password", "-generate DOMAIN/user -", "-newkey",
          "-setkey KEY", "-removekey", "-legacycards on|off", "-generate-v2 KEY DOMAIN/user password"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}
