#include "tests/support/PipeWireServer.h"

#include "tests/support/Eventually.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>

namespace lumenkey::testing {

namespace {

constexpr uint32_t kToneRate = 48000;

void writeLittleEndian(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A 16-bit stereo WAV file of the sine.
void writeTone(const std::filesystem::path& path, double hz, double amplitude, double seconds) {
    const uint32_t frames = static_cast<uint32_t>(seconds * kToneRate);
    const uint32_t dataBytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    writeLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    writeLittleEndian(out, 16, 4);
    writeLittleEndian(out, 1, 2);  // PCM
    writeLittleEndian(out, 2, 2);  // channels
    writeLittleEndian(out, kToneRate, 4);
    writeLittleEndian(out, kToneRate * 4, 4);
    writeLittleEndian(out, 4, 2);
    writeLittleEndian(out, 16, 2);
    out.write("data", 4);
    writeLittleEndian(out, dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * i / kToneRate);
        const auto sample = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
        writeLittleEndian(out, static_cast<uint16_t>(sample), 2);
        writeLittleEndian(out, static_cast<uint16_t>(sample), 2);
    }
}

} // namespace

PipeWireServer::PipeWireServer() {
    for (const char* sub : {"run", "state", "config", "home"}) {
        std::filesystem::create_directories(dir_.path() / sub);
    }
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    ready_ = !bus_.address().empty() && launch();
}

PipeWireServer::~PipeWireServer() { stop(); }

std::string PipeWireServer::runtimeDir() const { return (dir_.path() / "run").string(); }

std::vector<std::string> PipeWireServer::clientEnvironment() const {
    return {"PIPEWIRE_RUNTIME_DIR=" + runtimeDir(), "PIPEWIRE_REMOTE"};
}

std::vector<std::string> PipeWireServer::environment() const {
    std::vector<std::string> env = {
        "XDG_RUNTIME_DIR=" + runtimeDir(),
        "PIPEWIRE_RUNTIME_DIR=" + runtimeDir(),
        "XDG_STATE_HOME=" + (dir_.path() / "state").string(),
        "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
        "HOME=" + (dir_.path() / "home").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
    };
    if (const char* path = std::getenv("PATH")) {
        env.push_back(std::string("PATH=") + path);
    }
    return env;
}

bool PipeWireServer::launch() {
    ChildOptions options;
    options.environment = environment();
    options.searchPath = true;
    options.standardOutput = (dir_.path() / "pipewire.log").string();
    options.standardError = options.standardOutput;
    server_ = ChildProcess({"pipewire"}, options);
    const auto socket = dir_.path() / "run" / "pipewire-0";
    if (!server_.started() || !eventually([&] { return std::filesystem::exists(socket); }, 20.0)) {
        return false;
    }
    options.standardOutput = (dir_.path() / "wireplumber.log").string();
    options.standardError = options.standardOutput;
    manager_ = ChildProcess({"wireplumber"}, options);
    if (!manager_.started()) {
        return false;
    }
    // The session manager is up once it is one of the server's clients.
    return eventually(
        [&] {
            const std::string dump = run({"pw-dump", "-N"});
            return dump.find("\"WirePlumber\"") != std::string::npos;
        },
        20.0);
}

void PipeWireServer::stop() {
    manager_.stop(SIGTERM);
    server_.stop(SIGTERM);
}

void PipeWireServer::kill() {
    server_.stop(SIGKILL);
    manager_.stop(SIGTERM);
}

bool PipeWireServer::restart() {
    stop();
    std::error_code ignored;
    std::filesystem::remove(dir_.path() / "run" / "pipewire-0", ignored);
    std::filesystem::remove(dir_.path() / "run" / "pipewire-0.lock", ignored);
    ready_ = launch();
    return ready_;
}

std::string PipeWireServer::run(const std::vector<std::string>& command, double seconds) {
    const auto out = dir_.path() / "command.out";
    ChildOptions options;
    options.environment = environment();
    options.searchPath = true;
    options.standardOutput = out.string();
    options.standardError = "/dev/null";
    ChildProcess child(command, options);
    if (!child.started()) {
        return {};
    }
    if (!eventually([&] { return child.ended(); }, seconds)) {
        child.stop(SIGKILL);
        return {};
    }
    child.wait();
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

nlohmann::json parseDump(const std::string& text) {
    nlohmann::json dump = nlohmann::json::parse(text, nullptr, false);
    return dump.is_array() ? dump : nlohmann::json::array();
}

} // namespace

std::vector<std::string> PipeWireServer::nodeNames() {
    std::vector<std::string> names;
    for (const auto& object : parseDump(run({"pw-dump", "-N"}))) {
        if (object.value("type", "") != "PipeWire:Interface:Node") {
            continue;
        }
        const auto props = object.contains("info") ? object["info"].value("props", nlohmann::json::object())
                                                   : nlohmann::json::object();
        if (props.contains("node.name") && props["node.name"].is_string()) {
            names.push_back(props["node.name"].get<std::string>());
        }
    }
    return names;
}

std::vector<std::string> PipeWireServer::linkedInto(const std::string& name) {
    const nlohmann::json dump = parseDump(run({"pw-dump", "-N"}));
    std::map<int64_t, std::string> nodes;
    for (const auto& object : dump) {
        if (object.value("type", "") == "PipeWire:Interface:Node" && object.contains("info") &&
            object["info"].contains("props") && object["info"]["props"].contains("node.name") &&
            object["info"]["props"]["node.name"].is_string()) {
            nodes[object.value("id", int64_t{-1})] = object["info"]["props"]["node.name"].get<std::string>();
        }
    }
    std::vector<std::string> from;
    for (const auto& object : dump) {
        if (object.value("type", "") != "PipeWire:Interface:Link" || !object.contains("info")) {
            continue;
        }
        const auto& info = object["info"];
        const auto input = nodes.find(info.value("input-node-id", int64_t{-1}));
        const auto output = nodes.find(info.value("output-node-id", int64_t{-1}));
        if (input != nodes.end() && input->second == name) {
            from.push_back(output != nodes.end() ? output->second : std::string("?"));
        }
    }
    return from;
}

std::optional<std::string> PipeWireServer::defaultSink() {
    for (const auto& object : parseDump(run({"pw-dump", "-N"}))) {
        if (object.value("type", "") != "PipeWire:Interface:Metadata" || !object.contains("metadata") ||
            !object["metadata"].is_array()) {
            continue;
        }
        for (const auto& entry : object["metadata"]) {
            if (entry.value("key", "") == "default.audio.sink" && entry.contains("value") &&
                entry["value"].is_object() && entry["value"].contains("name") && entry["value"]["name"].is_string()) {
                return entry["value"]["name"].get<std::string>();
            }
        }
    }
    return std::nullopt;
}

bool PipeWireServer::addNullSink(const std::string& name, bool becomesDefault) {
    run({"pw-cli", "create-node", "adapter",
         "{ factory.name=support.null-audio-sink node.name=" + name +
             " media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"});
    return eventually(
        [&] {
            if (becomesDefault) {
                return defaultSink() == name;
            }
            const auto names = nodeNames();
            return std::find(names.begin(), names.end(), name) != names.end();
        },
        20.0);
}

bool PipeWireServer::addNullSource(const std::string& name) {
    run({"pw-cli", "create-node", "adapter",
         "{ factory.name=support.null-audio-sink node.name=" + name +
             " media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }"});
    return eventually(
        [&] {
            const auto names = nodeNames();
            return std::find(names.begin(), names.end(), name) != names.end();
        },
        20.0);
}

bool PipeWireServer::chooseDefaultSink(const std::string& name) {
    // What a volume control writes when the user picks an output.
    run({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", "{ \"name\": \"" + name + "\" }",
         "Spa:String:JSON"});
    return eventually([&] { return defaultSink() == name; }, 20.0);
}

bool PipeWireServer::removeNode(const std::string& name) {
    run({"pw-cli", "destroy", name});
    return eventually(
        [&] {
            const auto names = nodeNames();
            return std::find(names.begin(), names.end(), name) == names.end();
        },
        20.0);
}

ChildProcess PipeWireServer::playTone(double hz, double amplitude, double seconds) {
    const auto file = dir_.path() / ("tone-" + std::to_string(tones_++) + ".wav");
    writeTone(file, hz, amplitude, seconds);
    ChildOptions options;
    options.environment = environment();
    options.searchPath = true;
    options.standardOutput = "/dev/null";
    options.standardError = "/dev/null";
    return ChildProcess({"pw-play", file.string()}, options);
}

} // namespace lumenkey::testing
