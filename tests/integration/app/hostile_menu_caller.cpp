// A panel that asks a tray menu (com.canonical.dbusmenu) questions no panel
// asks: thousands of items by thousands of property names, one item asked for
// hundreds of thousands of times, floods of events. Usage:
//   hostile_menu_caller SERVICE
//   hostile_menu_caller --ping SERVICE SECONDS   (only the pings, while
//                                                 something else attacks)
// on the session bus of $DBUS_SESSION_BUS_ADDRESS. For each question it prints
// one line, "<question>: <error name>" or "<question>: answered";
// meanwhile a second connection pings SERVICE every 10 ms, and at the end it
// prints "longest ping <ms> ms" (how long the service kept its callers waiting
// at most), then whether a plain question is still answered:
// "still answering" or "not answering".
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kPath = "/MenuBar";
constexpr const char* kInterface = "com.canonical.dbusmenu";
constexpr uint64_t kCallTimeoutMicroseconds = 120'000'000;

sd_bus* connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return nullptr;
    }
    return bus;
}

void appendNames(sd_bus_message* m, std::size_t count) {
    sd_bus_message_open_container(m, 'a', "s");
    for (std::size_t i = 0; i < count; ++i) {
        sd_bus_message_append(m, "s", i % 2 == 0 ? "label" : "x");
    }
    sd_bus_message_close_container(m);
}

// Makes one call, its arguments written by `fill`; prints what came back.
bool ask(sd_bus* bus, const std::string& service, const char* member, const std::string& what,
         const std::function<void(sd_bus_message*)>& fill) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, service.c_str(), kPath, kInterface, member) < 0) {
        return false;
    }
    fill(call);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, call, kCallTimeoutMicroseconds, &error, &reply);
    if (r < 0) {
        std::printf("%s: %s\n", what.c_str(), error.name != nullptr ? error.name : "no answer");
    } else {
        std::printf("%s: answered\n", what.c_str());
    }
    std::fflush(stdout);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return r >= 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool onlyPings = argc == 4 && std::string(argv[1]) == "--ping";
    if (argc != 2 && !onlyPings) {
        std::fprintf(stderr, "usage: hostile_menu_caller SERVICE | --ping SERVICE SECONDS\n");
        return 2;
    }
    const std::string service = argv[onlyPings ? 2 : 1];
    sd_bus* bus = connect();
    sd_bus* pinger = connect();
    if (bus == nullptr || pinger == nullptr) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }

    std::atomic<bool> done{false};
    std::atomic<long> longest{0};
    std::thread pings([&] {
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            sd_bus_error error = SD_BUS_ERROR_NULL;
            sd_bus_call_method(pinger, service.c_str(), kPath, "org.freedesktop.DBus.Peer", "Ping", &error, nullptr,
                               "");
            sd_bus_error_free(&error);
            const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
            if (ms > longest) {
                longest = ms;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    if (onlyPings) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(argv[3])));
        done = true;
        pings.join();
        std::printf("longest ping %ld ms\n", longest.load());
        return 0;
    }

    std::vector<int32_t> manyIds(10'000);
    for (std::size_t i = 0; i < manyIds.size(); ++i) {
        manyIds[i] = static_cast<int32_t>(i);
    }
    const std::vector<int32_t> oneIdOften(700'000, 1);
    ask(bus, service, "GetGroupProperties", "GetGroupProperties 10000 ids x 200000 names", [&](sd_bus_message* m) {
        sd_bus_message_append_array(m, 'i', manyIds.data(), manyIds.size() * sizeof(int32_t));
        appendNames(m, 200'000);
    });
    ask(bus, service, "GetGroupProperties", "GetGroupProperties one id 700000 times", [&](sd_bus_message* m) {
        sd_bus_message_append_array(m, 'i', oneIdOften.data(), oneIdOften.size() * sizeof(int32_t));
        appendNames(m, 0);
    });
    ask(bus, service, "GetLayout", "GetLayout 200000 names", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "ii", 0, -1);
        appendNames(m, 200'000);
    });
    ask(bus, service, "EventGroup", "EventGroup 700000 events", [&](sd_bus_message* m) {
        sd_bus_message_open_container(m, 'a', "(isvu)");
        for (int i = 0; i < 700'000; ++i) {
            sd_bus_message_append(m, "(isvu)", 1, "hovered", "s", "", 0u);
        }
        sd_bus_message_close_container(m);
    });
    ask(bus, service, "AboutToShowGroup", "AboutToShowGroup 700000 ids", [&](sd_bus_message* m) {
        sd_bus_message_append_array(m, 'i', oneIdOften.data(), oneIdOften.size() * sizeof(int32_t));
    });

    done = true;
    pings.join();
    std::printf("longest ping %ld ms\n", longest.load());
    const bool answering = ask(bus, service, "GetLayout", "GetLayout of the whole menu", [](sd_bus_message* m) {
        sd_bus_message_append(m, "ii", 0, -1);
        appendNames(m, 0);
    });
    std::printf(answering ? "still answering\n" : "not answering\n");
    std::fflush(stdout);
    sd_bus_flush_close_unref(pinger);
    sd_bus_flush_close_unref(bus);
    return 0;
}
