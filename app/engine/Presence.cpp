#include "app/engine/Presence.h"

#include "platform/Log.h"

namespace lumenkey {

void Presence::report(Source source, bool available, bool away) {
    SourceState& s = state(source);
    s.heard = true;
    s.available = available;
    s.away = available && away;

    if (!saidBlind_ && logind_.heard && screenSaver_.heard && !logind_.available && !screenSaver_.available) {
        saidBlind_ = true;
        logger_.log("Lumenkey: neither a logind session nor a screensaver service tells when you are away: "
                    "the lighting stays as it is while the screen is locked or idle");
    }

    const bool now = logind_.away || screenSaver_.away;
    if (now == away_.load()) {
        return;
    }
    away_.store(now);
    awayLog_.log(now ? "Lumenkey: you are away (screen locked, idle or screensaver on)" : "Lumenkey: you are back");
    changes_.notify();
}

} // namespace lumenkey
