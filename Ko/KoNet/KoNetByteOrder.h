// Host and network byte order for the 16- and 32-bit fields of addresses and wire formats.
#pragma once
#include <bit>
#include <cstdint>

constexpr uint16_t KoHtons(uint16_t v) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<uint16_t>((v >> 8) | (v << 8));
    return v;
}
constexpr uint32_t KoHtonl(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}
constexpr uint16_t KoNtohs(uint16_t v) {
    return KoHtons(v);
}
constexpr uint32_t KoNtohl(uint32_t v) {
    return KoHtonl(v);
}
