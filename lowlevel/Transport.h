#pragma once

#include <cstdint>

namespace lumenkey {

// Result codes of a control transfer, in the IOKit numbering that the last-error
// cell and its names use. Linux errnos are mapped onto these once, in the hidraw
// backend.
namespace ioreturn {
inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kNoDevice = static_cast<int32_t>(0xE00002C0);
inline constexpr int32_t kBadArgument = static_cast<int32_t>(0xE00002C2);
inline constexpr int32_t kExclusiveAccess = static_cast<int32_t>(0xE00002C5);
inline constexpr int32_t kNotOpen = static_cast<int32_t>(0xE00002CD);
inline constexpr int32_t kAborted = static_cast<int32_t>(0xE00002EB);
inline constexpr int32_t kNotResponding = static_cast<int32_t>(0xE00002ED);
inline constexpr int32_t kError = static_cast<int32_t>(0xE00002BC);  // general error, named "Unknown"
} // namespace ioreturn

// One class control request on the open keyboard's default pipe: SET_REPORT
// sends `data`, GET_REPORT fills it. Returns an ioreturn code, 0 for success.
class Transport {
public:
    virtual ~Transport() = default;
    virtual int32_t controlRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                   uint16_t wLength, uint8_t* data) = 0;
};

} // namespace lumenkey
