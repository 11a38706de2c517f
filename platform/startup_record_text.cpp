/*
 * Encodes and decodes the text forms the start-up readers hand out: single fields escaped as
 * %XXXX, addresses of escaped fields joined by '|', name=value record lines, and byte buffers as
 * hex. Escaping takes every '|', '=' and line break out of a field. That is what lets Split and
 * Parse cut on those characters before unescaping each piece.
 */
#include "platform/startup_record_text.h"

namespace varnodel {

namespace {

constexpr wchar_t kHexDigits[] = L"0123456789abcdef";

// Accepts either case, so upper-case escapes still decode; -1 marks a non-hex character.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

std::wstring EscapeRecordField(std::wstring_view text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (const wchar_t c : text) {
        // '%' is escaped too, so every '%' in the output starts an escape; '|' (0x7c), for
        // example, becomes "%007c".
        if (c < 0x20 || c == 0x7f || c == L'%' || c == L'|' || c == L'=') {
            escaped += L'%';
            // Four digits, high nibble first, cover a 16-bit wchar_t.
            for (int shift = 12; shift >= 0; shift -= 4) escaped += kHexDigits[(c >> shift) & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::optional<std::wstring> UnescapeRecordField(std::wstring_view text) {
    std::wstring plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') {
            plain += text[i];
            continue;
        }
        // An escape needs '%' plus four more characters; "ab%00" is cut short and fails.
        if (text.size() - i < 5) return std::nullopt;
        unsigned value = 0;
        for (size_t digit = 1; digit <= 4; ++digit) {
            const int v = HexValue(text[i + digit]);
            if (v < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(v);
        }
        // Characters that were never escaped, even '|' or '=', pass through as they are.
        plain += static_cast<wchar_t>(value);
        i += 4;
    }
    return plain;
}

std::wstring JoinAddressFields(const std::vector<std::wstring>& fields) {
    std::wstring address;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) address += L'|';
        address += EscapeRecordField(fields[i]);
    }
    return address;
}

std::optional<std::vector<std::wstring>> SplitAddressFields(std::wstring_view address) {
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        // An empty address gives one empty field, and "a||b" gives three, the middle one empty.
        const size_t end = address.find(L'|', start);
        std::optional<std::wstring> field = UnescapeRecordField(
            address.substr(start, end == std::wstring_view::npos ? end : end - start));
        if (!field) return std::nullopt;
        fields.push_back(std::move(*field));
        if (end == std::wstring_view::npos) return fields;
        start = end + 1;
    }
}

RecordLines& RecordLines::Add(const std::wstring& name, std::wstring_view value) {
    text_ += name;
    text_ += L'=';
    text_ += EscapeRecordField(value);
    text_ += L'\n';
    return *this;
}

std::optional<std::map<std::wstring, std::wstring>> RecordLines::Parse(std::wstring_view text) {
    std::map<std::wstring, std::wstring> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) end = text.size();
        std::wstring_view line = text.substr(start, end - start);
        // Lines may end in CRLF; blank lines are skipped.
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        start = end + 1;
        if (line.empty()) continue;
        // The name is everything before the first '=' and is taken as written, not unescaped; a
        // repeated name keeps its last value.
        const size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos) return std::nullopt;
        std::optional<std::wstring> value = UnescapeRecordField(line.substr(equals + 1));
        if (!value) return std::nullopt;
        lines[std::wstring(line.substr(0, equals))] = std::move(*value);
    }
    return lines;
}

std::wstring HexOfBytes(const uint8_t* bytes, size_t size) {
    std::wstring hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // Byte 0x3a gives "3a"; an empty buffer gives an empty string.
        hex += kHexDigits[bytes[i] >> 4];
        hex += kHexDigits[bytes[i] & 0xf];
    }
    return hex;
}

std::optional<std::vector<uint8_t>> BytesOfHex(std::wstring_view hex) {
    // Odd length fails; empty text gives an empty byte list.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace varnodel
