#pragma once

#include <systemd/sd-bus.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace lumenkey::ctl {

// A value read from the bus as lumenkeyctl prints it: numbers as the shortest
// text that gives them back (at most 15 digits), true/false as yes/no, text as
// it is; a variant stands for what it holds. A container is not printed: only
// its signature is kept, but a map a{sv} and a list of records aa{sv} (the
// structured settings), which print as JSON.
struct PrintedValue {
    std::string signature;  // of the value itself, inside every variant
    std::string text;
    bool truth = false;  // a boolean's value
};

// The JSON a printed value stands for: a string, a number, true or false, or
// the object or array a map or list printed as.
nlohmann::json jsonOf(const PrintedValue& value);

// Reads the value at the read position of `message` (one complete type). A
// negative errno when the message ends or cannot be read.
int readPrinted(sd_bus_message* message, PrintedValue& value);

// The signature of the value inside the variant at the read position, without
// reading it; empty when there is no variant there.
std::string variantContents(sd_bus_message* message);

// Reads a dictionary a{sv} at the read position: `entry` is called with each
// key while the read position is at its variant, and reads that variant (or
// leaves it; it is skipped then). A negative errno on a malformed message or
// when `entry` returns one.
int readDictionary(sd_bus_message* message, const std::function<int(const std::string& key)>& entry);

// The signature of a message's arguments, e.g. "a{sv}".
std::string argumentsSignature(sd_bus_message* message);

} // namespace lumenkey::ctl
