#include "app/audio/linux/SoundServerProbe.h"

#include "app/audio/linux/PipeWireEvents.h"
#include "app/audio/linux/PipeWireInit.h"
#include "app/audio/linux/SoundOutputs.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace lumenkey {

namespace {

struct Probe {
    SoundOutputs outputs;
    int syncSeq = -1;
    bool done = false;
    bool failed = false;
    std::string error;
};

} // namespace

SoundServerFacts probeSoundServer(double timeoutSeconds) {
    SoundServerFacts facts;
    initPipeWireOnce();
    pw_loop* loop = pw_loop_new(nullptr);
    if (loop == nullptr) {
        facts.problem = "the PipeWire client could not start";
        return facts;
    }
    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_core* core = context != nullptr ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (core == nullptr) {
        facts.problem = std::string("cannot connect to PipeWire: ") + std::strerror(errno);
    } else {
        Probe probe;
        static const auto coreEvents = pipeWireEvents<pw_core_events>(PW_VERSION_CORE_EVENTS, [](pw_core_events& e) {
            e.done = [](void* data, uint32_t id, int seq) {
                auto* p = static_cast<Probe*>(data);
                p->done = p->done || (id == PW_ID_CORE && seq == p->syncSeq);
            };
            e.error = [](void* data, uint32_t id, int, int res, const char* message) {
                auto* p = static_cast<Probe*>(data);
                if (id == PW_ID_CORE) {
                    p->failed = true;
                    p->error = message != nullptr ? message : std::strerror(-res);
                }
            };
        });
        static const auto registryEvents =
            pipeWireEvents<pw_registry_events>(PW_VERSION_REGISTRY_EVENTS, [](pw_registry_events& e) {
                e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
                    static_cast<Probe*>(data)->outputs.announced(id, type, props);
                };
                e.global_remove = [](void* data, uint32_t id) { static_cast<Probe*>(data)->outputs.removed(id); };
            });
        spa_hook coreListener{};
        spa_hook registryListener{};
        pw_core_add_listener(core, &coreListener, &coreEvents, &probe);
        pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        if (registry != nullptr) {
            pw_registry_add_listener(registry, &registryListener, &registryEvents, &probe);
        }
        probe.syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
        // The server answers the sync after it has announced every node.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        pw_loop_enter(loop);
        while (!probe.done && !probe.failed) {
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                break;
            }
            pw_loop_iterate(loop, static_cast<int>(std::ceil(left * 1000)));
        }
        pw_loop_leave(loop);
        if (probe.done) {
            facts.found = probe.outputs.any() ? SoundServerFacts::Found::output : SoundServerFacts::Found::noOutput;
            if (!probe.outputs.any()) {
                facts.problem = "PipeWire has no output to listen to";
            }
        } else {
            facts.problem = probe.failed ? "PipeWire broke off: " + probe.error : "PipeWire did not answer in time";
        }
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
    }
    if (context != nullptr) {
        pw_context_destroy(context);
    }
    pw_loop_destroy(loop);
    return facts;
}

} // namespace lumenkey
