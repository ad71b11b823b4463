// A quoted name is one line of valid UTF-8 with no control character, and
// reading its escapes back gives the original bytes.
#include <cstdlib>
#include <optional>
#include <string>

#include "quote_name.h"

namespace {

// Decodes UTF-8 strictly, calling `onCodePoint` for each character; false
// on any ill-formed sequence.
template <typename OnCodePoint>
bool decodeUtf8(const std::string& text, OnCodePoint onCodePoint) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC0 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                                           : 4;
        if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
        std::uint32_t value = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) return false;
            value = (value << 6U) | (next & 0x3FU);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        onCodePoint(value);
        i += length;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // escapes use lower-case digits only
}

std::optional<std::string> unquote(const std::string& quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '"') return std::nullopt;  // a bare quote inside
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 2 >= quoted.size()) return std::nullopt;
        const char kind = quoted[++i];
        if (kind == '"' || kind == '\\') {
            out += kind;
        } else if (kind == 'n' || kind == 'r' || kind == 't') {
            out += kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\t';
        } else if (kind == 'x' && i + 2 < quoted.size()) {
            const int high = hexValue(quoted[i + 1]);
            const int low = hexValue(quoted[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (kind == 'u' && i + 4 < quoted.size() && quoted.compare(i + 1, 2, "00") == 0) {
            const int high = hexValue(quoted[i + 3]);
            const int low = hexValue(quoted[i + 4]);
            const int value = high * 16 + low;
            if (high < 0 || low < 0 || value < 0x80 || value > 0x9F) return std::nullopt;
            out += '\xC2';
            out += static_cast<char>(value);
            i += 4;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(bytes), size);
    const std::string quoted = quoteName(name);
    const bool valid = decodeUtf8(quoted, [](std::uint32_t codePoint) {
        if (codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F)) {
            std::abort();
        }
    });
    if (!valid) std::abort();
    if (unquote(quoted) != name) std::abort();
    return 0;
}
