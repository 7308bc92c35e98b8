#pragma once

namespace lumenkey {

// What the preferences window shows: the tunables of the selected background or
// of the selected key-press effect; the small window that saves the current
// lighting as a profile; or the Key Colors window, where keys are painted.
enum class PreferencesFocus { currentBackground, currentEffect, saveProfile, keyColors };

} // namespace lumenkey
