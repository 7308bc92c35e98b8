/*
 * Checks the parsing of the main program's arguments: the flags each option sets, and the message
 * an unknown one produces.
 */
#include "app/shell/CommandLine.h"

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

TEST(CommandLine, ReadsTheProgramsOptions) {
    const auto line = CommandLine::parse({"--headless", "--virtual-keyboard"});
    EXPECT_TRUE(line.headless);
    EXPECT_TRUE(line.virtualKeyboard);
    EXPECT_FALSE(line.help);
    EXPECT_TRUE(line.error.empty());
    EXPECT_TRUE(CommandLine::parse({"-h"}).help);
    EXPECT_TRUE(CommandLine::parse({"--version"}).version);
    EXPECT_TRUE(CommandLine::parse({"--doctor"}).doctor);
}

// Parsing reports through `error`, and usageError() turns that text into what the user sees.
TEST(CommandLine, NamesTheFirstUnknownArgument) {
    const auto line = CommandLine::parse({"--headless", "--frobnicate", "x"});
    // The comparison is exact, so neither the valid option before the unknown one nor the "x"
    // after it may show up in the message.
    EXPECT_EQ(line.error, "unknown argument: --frobnicate");
    EXPECT_NE(CommandLine::usage().find("--virtual-keyboard"), std::string::npos);
    // The error and a pointer to the help, not the help itself.
    EXPECT_EQ(CommandLine::usageError(line.error),
              "lumenkey: unknown argument: --frobnicate\nTry 'lumenkey --help' for the options.\n");
}

} // namespace
} // namespace lumenkey
