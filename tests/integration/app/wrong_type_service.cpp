// A stand-in for the program on the session bus that answers with other types
// than the program's: Devices is a list of strings, ListSettings a list of
// strings, GetSetting a bare string. Owns the program's name and prints
// "ready" once it does; runs until killed.
#include "app/bus/BusNames.h"

#include <systemd/sd-bus.h>

#include <cstdio>

namespace {

int devices(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
            sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_message_append(reply, "as", 2, "keyboard", "another");
}

int text(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
         sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_message_append(reply, "s", "running");
}

int listSettings(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(call, "as", 1, "rippleSpeed");
}

int getSetting(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(call, "s", "twenty");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("State", "s", text, 0, 0),
    SD_BUS_PROPERTY("Devices", "as", devices, 0, 0),
    SD_BUS_METHOD("ListSettings", "", "as", listSettings, 0),
    SD_BUS_METHOD("GetSetting", "s", "s", getSetting, 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, lumenkey::bus::kObjectPath, lumenkey::bus::kInterface, kVtable,
                                 nullptr) < 0 ||
        sd_bus_request_name(bus, lumenkey::bus::kServiceName, 0) < 0) {
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return 1;
        }
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 1;
        }
    }
}
