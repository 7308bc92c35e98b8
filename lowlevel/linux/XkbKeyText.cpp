#include "lowlevel/linux/XkbKeyText.h"

#include <cstdlib>
#include <fstream>

namespace lumenkey::linux_input {
namespace {

// xkbcommon numbers keys as X does: the evdev code plus 8.
constexpr uint32_t kXkbKeycodeOffset = 8;

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A value of a shell-style assignment: KEY=value, KEY="value" or KEY='value'.
std::string unquote(std::string value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
        value.pop_back();
    }
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace

XkbLayoutNames systemLayoutNames(const std::string& keyboardConfigPath) {
    for (const char* variable : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT", "XKB_DEFAULT_VARIANT",
                                 "XKB_DEFAULT_OPTIONS"}) {
        if (std::getenv(variable) != nullptr) {
            return {};
        }
    }
    XkbLayoutNames names;
    std::ifstream config(keyboardConfigPath);
    std::string line;
    // The names only choose files from the xkb data; nothing here is run.
    while (std::getline(config, line)) {
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = unquote(line.substr(equals + 1));
        if (key == "XKBMODEL") {
            names.model = value;
        } else if (key == "XKBLAYOUT") {
            names.layout = value;
        } else if (key == "XKBVARIANT") {
            names.variant = value;
        } else if (key == "XKBOPTIONS") {
            names.options = value;
        }
    }
    return names;
}

XkbKeyText::XkbKeyText(const XkbLayoutNames& names) : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (!context_) {
        return;
    }
    const xkb_rule_names ruleNames{orNull(names.rules), orNull(names.model), orNull(names.layout),
                                   orNull(names.variant), orNull(names.options)};
    keymap_.reset(xkb_keymap_new_from_names(context_.get(), &ruleNames, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap_ && (names.layout.size() + names.rules.size() + names.model.size()) > 0) {
        // Names the local data does not know: fall back to the default layout.
        keymap_.reset(xkb_keymap_new_from_names(context_.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    if (keymap_) {
        state_.reset(xkb_state_new(keymap_.get()));
        lookup_.reset(xkb_state_new(keymap_.get()));
    }
}

XkbKeyText::XkbKeyText(XkbKeymap keymap) : keymap_(std::move(keymap)) {
    if (keymap_) {
        state_.reset(xkb_state_new(keymap_.get()));
        lookup_.reset(xkb_state_new(keymap_.get()));
    }
}

XkbKeyText XkbKeyText::fromKeymapText(const std::string& keymapText) {
    XkbContext context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) {
        return XkbKeyText(XkbKeymap{});
    }
    return XkbKeyText(XkbKeymap(xkb_keymap_new_from_string(context.get(), keymapText.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                           XKB_KEYMAP_COMPILE_NO_FLAGS)));
}

std::u32string XkbKeyText::textOf(uint32_t evdevCode) const {
    if (!state_) {
        return {};
    }
    xkb_state* state = state_.get();
    if (locks_) {
        xkb_state_update_mask(lookup_.get(), xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED),
                              xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED), locks_->lockedMods,
                              xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_DEPRESSED),
                              xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_LATCHED),
                              static_cast<xkb_layout_index_t>(locks_->lockedGroup));
        state = lookup_.get();
    }
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, evdevCode + kXkbKeycodeOffset);
    const uint32_t scalar = sym == XKB_KEY_NoSymbol ? 0 : xkb_keysym_to_utf32(sym);
    if (scalar == 0) {
        return {};
    }
    return std::u32string(1, static_cast<char32_t>(scalar));
}

void XkbKeyText::update(uint32_t evdevCode, bool pressed) {
    if (state_) {
        xkb_state_update_key(state_.get(), evdevCode + kXkbKeycodeOffset, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    }
}

void XkbKeyText::setState(uint32_t depressedMods, uint32_t latchedMods, uint32_t lockedMods, uint32_t group) {
    setState(depressedMods, latchedMods, lockedMods, 0, 0, static_cast<int32_t>(group));
}

void XkbKeyText::setState(uint32_t baseMods, uint32_t latchedMods, uint32_t lockedMods, int32_t baseGroup,
                          int32_t latchedGroup, int32_t lockedGroup) {
    if (state_) {
        // xkbcommon takes the group numbers as the server sends them (a negative
        // base or latched group is a relative one) and wraps them into range.
        xkb_state_update_mask(state_.get(), baseMods, latchedMods, lockedMods, static_cast<xkb_layout_index_t>(baseGroup),
                              static_cast<xkb_layout_index_t>(latchedGroup), static_cast<xkb_layout_index_t>(lockedGroup));
    }
}

} // namespace lumenkey::linux_input
