// Exact conversions between decimal digit strings and doubles, for weights
// written as a double's text.
#pragma once

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

// 2^63, the first double that a signed 64-bit integer cannot hold.
constexpr double INT64_RANGE_END = 9223372036854775808.0;

// A decimal number as its significant digits D, without leading or trailing
// zeros (empty for zero), and the power p with the value 0.D × 10^p.
struct decimal_digits {
    std::string digits;
    int64_t point = 0;

    bool operator==(const decimal_digits& other) const { return digits == other.digits && point == other.point; }
};

// The number `integer`.`fraction` × 10^`exponent`, where `integer` has no
// leading zeros and `fraction` no trailing ones.
inline decimal_digits normalizedDecimal(const std::string& integer, const std::string& fraction, int64_t exponent) {
    decimal_digits value;
    std::string all = integer + fraction;
    size_t first = all.find_first_not_of('0');
    if (first == std::string::npos) return value;
    size_t last = all.find_last_not_of('0');
    value.digits = all.substr(first, last - first + 1);
    value.point = static_cast<int64_t>(integer.size()) - static_cast<int64_t>(first) + exponent;
    return value;
}

// The double nearest to `value` (ties to even): infinity above the range of
// doubles and 0 below its smallest positive value.
inline double nearestDouble(const decimal_digits& value) {
    // Far outside the range, the text is not worth building.
    constexpr int64_t POINT_ABOVE_RANGE = 310;
    constexpr int64_t POINT_BELOW_RANGE = -330;
    if (value.digits.empty() || value.point < POINT_BELOW_RANGE) return 0;
    if (value.point > POINT_ABOVE_RANGE) return HUGE_VAL;
    std::string text = "0." + value.digits + "e" + std::to_string(value.point);
    double nearest = 0;
    std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), nearest);
    if (read.ec == std::errc::result_out_of_range) return value.point > 0 ? HUGE_VAL : 0;
    return nearest;
}

// How many significant digits the shortest text that reads back as `value`
// has: the text a writer in shortest form gives it.
inline size_t shortestDigitCount(double value) {
    char text[32];
    std::to_chars_result written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    size_t count = 0;
    for (const char* p = text; p < written.ptr && *p != 'e'; ++p) count += *p >= '0' && *p <= '9';
    return count;
}

namespace decimal_detail {

// A natural number in base 10^9 limbs, lowest first.
using limbs = std::vector<uint32_t>;
constexpr uint32_t LIMB_BASE = 1000000000;

inline void multiplyBy(limbs& number, uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : number) {
        uint64_t product = static_cast<uint64_t>(limb) * factor + carry;
        limb = static_cast<uint32_t>(product % LIMB_BASE);
        carry = product / LIMB_BASE;
    }
    for (; carry != 0; carry /= LIMB_BASE) number.push_back(static_cast<uint32_t>(carry % LIMB_BASE));
}

// base^count, with base^chunk the largest power below 2^31 used per step.
inline void multiplyByPower(limbs& number, uint32_t base, uint32_t chunk, int64_t count) {
    uint32_t step = 1;
    for (uint32_t i = 0; i < chunk; ++i) step *= base;
    for (; count >= chunk; count -= chunk) multiplyBy(number, step);
    uint32_t rest = 1;
    for (; count > 0; --count) rest *= base;
    if (rest != 1) multiplyBy(number, rest);
}

inline std::string toText(const limbs& number) {
    std::string text = std::to_string(number.back());
    char limb[16];
    for (size_t i = number.size() - 1; i-- > 0;) {
        std::snprintf(limb, sizeof limb, "%09u", number[i]);
        text += limb;
    }
    return text;
}

}  // namespace decimal_detail

// The exact decimal value of the finite double |`value`|: its integer part
// without leading zeros and its fraction without trailing zeros. A double is
// a binary fraction, so both are finite.
inline void exactDecimal(double value, std::string& integer, std::string& fraction) {
    using namespace decimal_detail;
    integer.clear();
    fraction.clear();
    if (value == 0) return;
    int binaryExponent = 0;
    double significand = std::frexp(std::fabs(value), &binaryExponent);
    constexpr int MANTISSA_BITS = 53;
    auto mantissa = static_cast<uint64_t>(std::ldexp(significand, MANTISSA_BITS));
    int64_t power = binaryExponent - MANTISSA_BITS;
    while ((mantissa & 1) == 0) {
        mantissa >>= 1;
        ++power;
    }
    limbs number{static_cast<uint32_t>(mantissa % LIMB_BASE)};
    for (uint64_t high = mantissa / LIMB_BASE; high != 0; high /= LIMB_BASE)
        number.push_back(static_cast<uint32_t>(high % LIMB_BASE));
    if (power >= 0) {
        multiplyByPower(number, 2, 30, power);
        integer = toText(number);
        return;
    }
    // m × 2^-k = m × 5^k / 10^k: the digits of m × 5^k with k of them after the point.
    multiplyByPower(number, 5, 13, -power);
    std::string digits = toText(number);
    size_t fractionDigits = static_cast<size_t>(-power);
    if (digits.size() <= fractionDigits) {
        fraction = std::string(fractionDigits - digits.size(), '0') + digits;
    } else {
        integer = digits.substr(0, digits.size() - fractionDigits);
        fraction = digits.substr(digits.size() - fractionDigits);
    }
}
