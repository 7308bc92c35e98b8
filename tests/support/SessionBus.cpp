#include "tests/support/SessionBus.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lumenkey::testing {

SessionBus::SessionBus(std::string limits, std::string serviceDirectory)
    : limits_(std::move(limits)), serviceDirectory_(std::move(serviceDirectory)) {
    char pattern[] = "/tmp/lumenkey-bus-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return;
    }
    directory_ = pattern;
    if (launch()) {
        return;
    }
    address_.clear();
}

bool SessionBus::launch() {
    const std::string config = directory_ + "/bus.conf";
    {
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
            << directory_
            << "/socket</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
            << limits_ << (serviceDirectory_.empty() ? "" : "  <servicedir>" + serviceDirectory_ + "</servicedir>\n")
            << "</busconfig>\n";
    }
    std::filesystem::remove(directory_ + "/socket");  // an earlier daemon's, after a kill
    ReadyLine ready;
    ChildOptions options;
    options.searchPath = true;
    // Nothing of the test's own: a daemon left behind by a test that died
    // (a sanitizer's report ends it at once) must not hold ctest's output open.
    options.standardOutput = "/dev/null";
    options.standardError = "/dev/null";
    options.ready = &ready;
    // The daemon prints its address once it listens.
    daemon_ = ChildProcess({"dbus-daemon", "--config-file=" + config, "--nofork",
                            "--print-address=" + std::to_string(ready.writeEnd())},
                           options);
    const std::string line = daemon_.started() ? ready.read() : std::string();
    // Only the socket: the guid is not needed to connect.
    address_ = line.substr(0, line.find(','));
    return !address_.empty();
}

void SessionBus::kill() { daemon_.stop(SIGKILL); }

// The socket path depends only on directory_, so clients can reconnect with the address they hold.
// It returns false after stop(), and also when the first start failed, since `before` is then
// empty.
bool SessionBus::restart() {
    kill();
    const std::string before = address_;
    return !directory_.empty() && launch() && address_ == before;
}

// The daemon goes before its directory. Clearing directory_ lets the destructor run this again
// after an explicit stop() without a second removal.
void SessionBus::stop() {
    daemon_.stop(SIGTERM);
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        directory_.clear();
    }
}

} // namespace lumenkey::testing
