#include "app/client/BusValues.h"

#include <cstdio>
#include <string_view>

namespace lumenkey::ctl {

namespace {

template <typename T>
int readWhole(sd_bus_message* message, char type, PrintedValue& value) {
    T whole{};
    const int r = sd_bus_message_read_basic(message, type, &whole);
    value.text = std::to_string(whole);
    return r;
}

// A map a{sv} as a JSON object, each value as jsonOf gives it.
int readObject(sd_bus_message* message, nlohmann::json& object) {
    object = nlohmann::json::object();
    return readDictionary(message, [&](const std::string& key) {
        PrintedValue inner;
        const int r = readPrinted(message, inner);
        object[key] = jsonOf(inner);
        return r;
    });
}

int readStructured(sd_bus_message* message, const std::string& contents, PrintedValue& value) {
    nlohmann::json json;
    int r = 0;
    if (contents == "{sv}") {
        r = readObject(message, json);
    } else {
        json = nlohmann::json::array();
        r = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "a{sv}");
        while (r >= 0 && (r = sd_bus_message_at_end(message, false)) == 0) {
            nlohmann::json record;
            r = readObject(message, record);
            json.push_back(std::move(record));
        }
        if (r >= 0) r = sd_bus_message_exit_container(message);
    }
    value.text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

} // namespace

nlohmann::json jsonOf(const PrintedValue& value) {
    const std::string& s = value.signature;
    if (s == "b") {
        return value.truth;
    }
    if (s == "d" || s == "y" || s == "n" || s == "q" || s == "i" || s == "u" || s == "x" || s == "t" ||
        s == "a{sv}" || s == "aa{sv}") {
        auto parsed = nlohmann::json::parse(value.text, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json(value.text) : parsed;
    }
    return value.text;
}

int readPrinted(sd_bus_message* message, PrintedValue& value) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(message, &type, &contents);
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    if (type == SD_BUS_TYPE_VARIANT) {
        r = sd_bus_message_enter_container(message, type, contents);
        if (r >= 0) r = readPrinted(message, value);
        if (r >= 0) r = sd_bus_message_exit_container(message);
        return r;
    }
    value = PrintedValue{};
    if (type == SD_BUS_TYPE_ARRAY && contents != nullptr &&
        (std::string_view(contents) == "{sv}" || std::string_view(contents) == "a{sv}")) {
        value.signature = std::string("a") + contents;
        return readStructured(message, contents, value);
    }
    if (type == SD_BUS_TYPE_ARRAY || type == SD_BUS_TYPE_STRUCT || type == SD_BUS_TYPE_DICT_ENTRY) {
        value.signature = std::string(1, type == SD_BUS_TYPE_STRUCT ? '(' : type) +
                          (contents != nullptr ? contents : "") + (type == SD_BUS_TYPE_STRUCT ? ")" : "");
        return sd_bus_message_skip(message, nullptr);
    }
    value.signature = std::string(1, type);
    switch (type) {
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
    case SD_BUS_TYPE_SIGNATURE: {
        const char* text = nullptr;
        r = sd_bus_message_read_basic(message, type, &text);
        value.text = text != nullptr ? text : "";
        return r;
    }
    case SD_BUS_TYPE_BOOLEAN: {
        int truth = 0;
        r = sd_bus_message_read_basic(message, type, &truth);
        value.truth = truth != 0;
        value.text = value.truth ? "yes" : "no";
        return r;
    }
    case SD_BUS_TYPE_DOUBLE: {
        double number = 0;
        r = sd_bus_message_read_basic(message, type, &number);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.15g", number);
        value.text = buffer;
        return r;
    }
    case SD_BUS_TYPE_BYTE: return readWhole<uint8_t>(message, type, value);
    case SD_BUS_TYPE_INT16: return readWhole<int16_t>(message, type, value);
    case SD_BUS_TYPE_UINT16: return readWhole<uint16_t>(message, type, value);
    case SD_BUS_TYPE_INT32: return readWhole<int32_t>(message, type, value);
    case SD_BUS_TYPE_UINT32: return readWhole<uint32_t>(message, type, value);
    case SD_BUS_TYPE_INT64: return readWhole<int64_t>(message, type, value);
    case SD_BUS_TYPE_UINT64: return readWhole<uint64_t>(message, type, value);
    default: return sd_bus_message_skip(message, nullptr);  // a file descriptor: nothing to print
    }
}

std::string variantContents(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT || contents == nullptr) {
        return {};
    }
    return contents;
}

int readDictionary(sd_bus_message* message, const std::function<int(const std::string& key)>& entry) {
    int r = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &key);
        if (r >= 0) r = entry(key != nullptr ? key : "");
        if (r >= 0 && sd_bus_message_peek_type(message, nullptr, nullptr) > 0) {
            r = sd_bus_message_skip(message, "v");  // the variant `entry` left
        }
        if (r >= 0) r = sd_bus_message_exit_container(message);
        if (r < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(message);
}

std::string argumentsSignature(sd_bus_message* message) {
    const char* signature = sd_bus_message_get_signature(message, 1);
    return signature != nullptr ? signature : "";
}

} // namespace lumenkey::ctl
