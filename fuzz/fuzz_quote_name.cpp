// A quoted name is one line of valid UTF-8 with no control character,
// reading its escapes back gives the original bytes, and only what must be
// escaped is: bytes that are not well-formed UTF-8, control characters,
// quotation marks and backslashes.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quote_name.h"

namespace {

// The well-formed UTF-8 character at `i` of `text` and its length in bytes.
std::optional<std::pair<std::uint32_t, std::size_t>> characterAt(const std::string& text,
                                                                 std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC0 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                                             : 4;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return std::nullopt;
    std::uint32_t value = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0U) != 0x80U) return std::nullopt;
        value = (value << 6U) | (next & 0x3FU);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{value, length};
}

bool isControl(std::uint32_t codePoint) {
    return codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F);
}

// Decodes UTF-8 strictly, calling `onCodePoint` for each character; false
// on any ill-formed sequence.
template <typename OnCodePoint>
bool decodeUtf8(const std::string& text, OnCodePoint onCodePoint) {
    for (std::size_t i = 0; i < text.size();) {
        const auto character = characterAt(text, i);
        if (!character) return false;
        onCodePoint(character->first);
        i += character->second;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // escapes use lower-case digits only
}

struct Unquoted {
    std::string name;
    std::vector<std::size_t> escapedAt;  // where in `name` each escape's bytes begin
};

std::optional<Unquoted> unquote(const std::string& quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    Unquoted unquoted;
    std::string& out = unquoted.name;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '"') return std::nullopt;  // a bare quote inside
        if (c != '\\') {
            out += c;
            continue;
        }
        unquoted.escapedAt.push_back(out.size());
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
    return unquoted;
}

// Whether the name holds, at `at`, something that must be escaped.
bool needsEscape(const std::string& name, std::size_t at) {
    const auto character = characterAt(name, at);
    return !character || isControl(character->first) || character->first == '"' ||
           character->first == '\\';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(bytes), size);
    const std::string quoted = quoteName(name);
    const bool valid = decodeUtf8(quoted, [](std::uint32_t codePoint) {
        if (isControl(codePoint)) std::abort();
    });
    if (!valid) std::abort();
    const std::optional<Unquoted> unquoted = unquote(quoted);
    if (!unquoted || unquoted->name != name) std::abort();
    for (const std::size_t at : unquoted->escapedAt) {
        if (!needsEscape(name, at)) std::abort();
    }
    return 0;
}
