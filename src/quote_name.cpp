#include "quote_name.h"

#include <cstdint>

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, const char* prefix, unsigned value) {
    out += prefix;
    out += hexDigits[(value >> 4U) & 0xFU];
    out += hexDigits[value & 0xFU];
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

// Length of the well-formed UTF-8 sequence that starts at `pos`, or 0 when
// the byte there does not begin one (overlong forms, surrogates and values
// past U+10FFFF are not well formed).
std::size_t validSequenceLength(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    // The allowed range of the second byte. The lead byte can narrow it: E0 needs A0-BF to rule
    // out overlong forms, ED needs 80-9F to rule out surrogates, F0 and F4 bound the range to
    // U+10000-U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Too few bytes left means a truncated sequence at the end of the name, which is escaped byte
    // by byte.
    if (text.size() - pos < length) return 0;
    const auto second = static_cast<unsigned char>(text[pos + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(static_cast<unsigned char>(text[pos + i]))) return 0;
    }
    return length;
}

void appendAsciiByte(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (byte < 0x20U || byte == 0x7FU) {
        appendHexByte(out, "\\x", byte);
    } else {
        out += static_cast<char>(byte);
    }
}

}  // namespace

std::string quoteName(std::string_view name) {
    std::string out;
    // Room for the name and its two quotation marks; escapes can still grow the string past this.
    out.reserve(name.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < name.size()) {
        const auto byte = static_cast<unsigned char>(name[pos]);
        if (byte < 0x80U) {
            appendAsciiByte(out, byte);
            ++pos;
            continue;
        }
        const std::size_t length = validSequenceLength(name, pos);
        if (length == 0) {
            // Only this byte is escaped, and the scan resumes at the next one, so C3 41 gives \xc3
            // followed by a plain A.
            appendHexByte(out, "\\x", byte);
            ++pos;
        } else if (length == 2 && byte == 0xC2 &&
                   static_cast<unsigned char>(name[pos + 1]) < 0xA0) {
            appendHexByte(out, "\\u00", static_cast<unsigned char>(name[pos + 1]));
            pos += 2;
        } else {
            out.append(name.substr(pos, length));
            pos += length;
        }
    }
    out += '"';
    return out;
}
