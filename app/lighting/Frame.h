#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace lumenkey {

// The lighting matrix: 6 rows (top to bottom) by 22 columns (left to right). Every
// frame carries all 132 cells, whether or not the keyboard has a key there.
inline constexpr int kMatrixRows = 6;
inline constexpr int kMatrixColumns = 22;
inline constexpr int kMatrixCells = kMatrixRows * kMatrixColumns;
inline constexpr size_t kFrameBytes = kMatrixCells * 3;  // 396
inline constexpr size_t kRowBytes = kMatrixColumns * 3;  // 66

// Row-major, red, green, blue per cell.
using Frame = std::array<uint8_t, kFrameBytes>;
static_assert(kFrameBytes == 396);

constexpr size_t cellOffset(int row, int col) {
    return static_cast<size_t>(row * kMatrixColumns + col) * 3;
}

// One row's upload: row index, first column 0, last column 21, then the 66 bytes
// of the row.
inline constexpr size_t kRowPacketBytes = 3 + kRowBytes;  // 69
using RowPacket = std::array<uint8_t, kRowPacketBytes>;
static_assert(kRowPacketBytes == 69);

inline RowPacket rowPacket(const Frame& frame, int row) {
    RowPacket packet{};
    packet[0] = static_cast<uint8_t>(row);
    packet[1] = 0;
    packet[2] = kMatrixColumns - 1;
    const auto begin = frame.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(row) * kRowBytes);
    std::copy(begin, begin + static_cast<ptrdiff_t>(kRowBytes), packet.begin() + 3);
    return packet;
}

// A colour as bytes.
struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The packed form: red in bits 0-7, green 8-15, blue 16-23.
constexpr Rgb unpackRgb(uint32_t packed) {
    return Rgb{static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>((packed >> 8) & 0xFF),
               static_cast<uint8_t>((packed >> 16) & 0xFF)};
}

// A cell's colour while it is composed: channels may leave 0..255 until stored.
struct WorkingColor {
    int64_t r = 0;
    int64_t g = 0;
    int64_t b = 0;
    friend bool operator==(const WorkingColor&, const WorkingColor&) = default;
};

// Layers combine channel by channel: the brightest wins, nothing adds up.
constexpr void brighten(WorkingColor& cell, const WorkingColor& layer) {
    cell.r = std::max(cell.r, layer.r);
    cell.g = std::max(cell.g, layer.g);
    cell.b = std::max(cell.b, layer.b);
}

constexpr uint8_t storeChannel(int64_t value) {
    return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}

// A colour channel computed as a double becomes an integer by truncation toward
// zero. Settings may hold anything (NaN, 1e300), and converting such a double to
// an integer is undefined, so the value is first limited to a range far beyond
// anything a channel can show: the result stored in the frame stays the same.
inline int64_t truncChannel(double value) {
    if (value != value) {
        return 0;
    }
    return static_cast<int64_t>(std::clamp(value, -1e15, 1e15));
}

} // namespace lumenkey
