#include "app/client/CtlCommandLine.h"

#include <gtest/gtest.h>

namespace lumenkey::ctl {
namespace {

using Kind = CtlCommand::Kind;

TEST(CtlCommandLineTest, CommandsAndTheirArguments) {
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases{
        {{"status"}, Kind::status, {}},
        {{"background", "Breathing", "Gradient"}, Kind::background, {"Breathing Gradient"}},
        {{"effect", "Ripple"}, Kind::effect, {"Ripple"}},
        {{"set", "rippleSpeed", "-1"}, Kind::set, {"rippleSpeed", "-1"}},
        {{"get", "maxRadius"}, Kind::get, {"maxRadius"}},
        {{"preferences"}, Kind::preferences, {}},
        {{"preferences", "effect"}, Kind::preferences, {"effect"}},
        {{"quit", "--help"}, Kind::help, {}},
        {{"--version"}, Kind::version, {}},
        {{"-v"}, Kind::version, {}},
        {{"keys", "names"}, Kind::keysNames, {}},
        {{"keys"}, Kind::keysShow, {}},
        {{"keys", "set", "#ff0000", "W", "A", "S", "D"}, Kind::keysSet, {"#ff0000", "W", "A", "S", "D"}},
        {{"keys", "clear"}, Kind::keysClear, {}},
        {{"keys", "clear", "fkeys"}, Kind::keysClear, {"fkeys"}},
        {{"keys", "paint"}, Kind::keysPaint, {}},
        {{"live", "#ffffff", "SPACE", "W"}, Kind::live, {"#ffffff", "SPACE", "W"}},
        {{"live", "#ffffff", "--for", "2.5", "SPACE"}, Kind::live, {"#ffffff", "SPACE"}},
        {{"--", "set", "k", "--x"}, Kind::set, {"k", "--x"}},
    };
    for (const Case& c : cases) {
        const CtlParse parse = parseCtlArguments(c.args);
        ASSERT_TRUE(parse.command.has_value()) << c.args[0] << ": " << parse.error;
        EXPECT_EQ(parse.command->kind, c.kind) << c.args[0];
        EXPECT_EQ(parse.command->arguments, c.arguments) << c.args[0];
    }
}

TEST(CtlCommandLineTest, LiveHoldsForTheSecondsGiven) {
    EXPECT_EQ(parseCtlArguments({"live", "#ffffff", "W", "--for", "2.5"}).command->forSeconds, 2.5);
    EXPECT_EQ(parseCtlArguments({"live", "#ffffff", "W", "--for", "3"}).command->forSeconds, 3.0);
    EXPECT_FALSE(parseCtlArguments({"live", "#ffffff", "W"}).command->forSeconds.has_value()) << "until Ctrl+C";
}

TEST(CtlCommandLineTest, BadUsageSaysWhat) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "no command given"},
        {{"frob"}, "unknown command: frob"},
        {{"--verbose", "status"}, "unknown option: --verbose"},
        {{"set", "rippleSpeed"}, "usage: lumenkeyctl set KEY VALUE"},
        {{"status", "now"}, "usage: lumenkeyctl status"},
        {{"background"}, "usage: lumenkeyctl background NAME"},
        {{"preferences", "window"}, "usage: lumenkeyctl preferences [background|effect]"},
        {{"live", "#ffffff"}, "usage: lumenkeyctl live COLOR KEY... [--for SECONDS]"},
        {{"keys", "set", "#ff0000"}, "usage: lumenkeyctl keys [set COLOR KEY...|clear [KEY...]|names|paint]"},
        {{"keys", "paint", "now"}, "usage: lumenkeyctl keys [set COLOR KEY...|clear [KEY...]|names|paint]"},
        {{"keys", "W"}, "usage: lumenkeyctl keys [set COLOR KEY...|clear [KEY...]|names|paint]"},
        {{"live", "#ffffff", "W", "--for"}, "--for takes a number of seconds greater than 0"},
        {{"live", "#ffffff", "W", "--for", "-1"}, "--for takes a number of seconds greater than 0"},
        {{"live", "#ffffff", "W", "--for", "soon"}, "--for takes a number of seconds greater than 0"},
        {{"status", "--for", "3"}, "unknown option: --for"},
    };
    for (const auto& [args, error] : cases) {
        const CtlParse parse = parseCtlArguments(args);
        EXPECT_FALSE(parse.command.has_value());
        EXPECT_EQ(parse.error, error);
    }
}

TEST(CtlCommandLineTest, ValuesAreTypedAsTheyRead) {
    EXPECT_EQ(typedValueOf("30").kind, TypedValue::Kind::integer);
    EXPECT_EQ(typedValueOf("-4").integer, -4);
    EXPECT_EQ(typedValueOf("0.25").kind, TypedValue::Kind::number);
    EXPECT_EQ(typedValueOf("1e3").number, 1000.0);
    // Twenty nines are about 1e20, while a signed 64-bit integer ends near 9.2e18, so the value
    // falls back to floating point.
    EXPECT_EQ(typedValueOf("99999999999999999999").kind, TypedValue::Kind::number) << "beyond 64 bits";
    // The C library's number parsing would take "nan", "inf", " 3" and the front of "3x". Here the
    // whole text must be a plain finite number, or it stays text.
    for (const char* text : {"", "fast", "3x", "nan", "inf", " 3"}) {
        EXPECT_EQ(typedValueOf(text).kind, TypedValue::Kind::text) << text;
    }
}

} // namespace
} // namespace lumenkey::ctl
