#pragma once

namespace lumenkey {

// What the preferences window shows: the tunables of the selected background or
// of the selected key-press effect.
enum class PreferencesFocus { currentBackground, currentEffect };

} // namespace lumenkey
