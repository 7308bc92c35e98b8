#pragma once

namespace lumenkey {

// What the preferences window shows: the tunables of the selected background or
// of the selected key-press effect; or the small window that saves the current
// lighting as a profile.
enum class PreferencesFocus { currentBackground, currentEffect, saveProfile };

} // namespace lumenkey
