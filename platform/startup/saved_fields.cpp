/*
 * Line-based encoding for saved records, plus the escaping shared with the '|'-joined address
 * format. Each field is written as "name=value\n". Backslash, newline, carriage return, null and
 * '|' are escaped in the value, so a value never breaks a line or an address field. Decoding
 * rejects a line without '=' or any unknown or dangling escape, and the decimal and hex readers
 * accept only well-formed digits, refusing values past their limit.
 */
#include "platform/startup/saved_fields.h"

#include <algorithm>
#include <iterator>

namespace varnodel {

namespace {

// The characters written escaped, each as a backslash and its letter.
struct Escape {
    wchar_t plain;
    wchar_t letter;
};
// Each plain character has its own letter and no two share one, so UnescapeField undoes
// EscapeField exactly.
constexpr Escape kEscapes[] = {
    {L'\\', L'\\'}, {L'\n', L'n'}, {L'\r', L'r'}, {L'\0', L'0'}, {L'|', L'|'},
};

constexpr wchar_t kHexDigits[] = L"0123456789abcdef";

// The one reader of hex digits, either case; -1 for any other character.
int HexDigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

std::optional<uint64_t> ParseDecimalUpTo(std::wstring_view text, uint64_t maximum) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - L'0');
        // Keeps value * 10 + digit within maximum. With maximum 255, after "25" the digit 6 fails,
        // since 25 > (255 - 6) / 10 = 24.
        if (value > (maximum - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::wstring EscapeField(std::wstring_view text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (const wchar_t c : text) {
        const auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                         [c](const Escape& e) { return e.plain == c; });
        if (escape == std::end(kEscapes)) {
            escaped += c;
        } else {
            escaped += L'\\';
            escaped += escape->letter;
        }
    }
    return escaped;
}

std::optional<std::wstring> UnescapeField(std::wstring_view text) {
    std::wstring plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\\') {
            plain += text[i];
            continue;
        }
        // A lone backslash at the end has nothing to escape and fails the whole field.
        if (++i == text.size()) return std::nullopt;
        const wchar_t letter = text[i];
        const auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                         [letter](const Escape& e) { return e.letter == letter; });
        if (escape == std::end(kEscapes)) return std::nullopt;
        plain += escape->plain;
    }
    return plain;
}

std::wstring JoinAddressFields(const std::vector<std::wstring>& fields) {
    std::wstring address;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) address += L'|';
        address += EscapeField(fields[i]);
    }
    return address;
}

std::optional<std::vector<std::wstring>> SplitAddressFields(std::wstring_view address) {
    std::vector<std::wstring> fields;
    size_t start = 0;
    // The loop runs on to i == size so the last field is closed without a trailing '|'; an empty
    // address gives one empty field.
    for (size_t i = 0; i <= address.size(); ++i) {
        if (i < address.size() && address[i] == L'\\') {
            if (i + 1 == address.size()) return std::nullopt;
            ++i;  // the escaped character, '|' too, belongs to the field
            continue;
        }
        if (i < address.size() && address[i] != L'|') continue;
        // Each stretch between unescaped '|' characters is unescaped on its own: "a\|b|c" gives
        // "a|b" and "c".
        std::optional<std::wstring> field = UnescapeField(address.substr(start, i - start));
        if (!field) return std::nullopt;
        fields.push_back(std::move(*field));
        start = i + 1;
    }
    return fields;
}

SavedFields& SavedFields::Add(std::wstring_view name, std::wstring_view value) {
    fields_.emplace_back(name, value);
    return *this;
}

SavedFields& SavedFields::AddNumber(std::wstring_view name, uint64_t value) {
    return Add(name, std::to_wstring(value));
}

// The first field with that name wins; All gives every one, in order.
std::optional<std::wstring> SavedFields::Text(std::wstring_view name) const {
    for (const auto& [fieldName, value] : fields_) {
        if (fieldName == name) return value;
    }
    return std::nullopt;
}

// Non-digits, an empty text, or anything above 4294967295 gives none.
std::optional<uint32_t> SavedFields::Number(std::wstring_view name) const {
    const std::optional<std::wstring> text = Text(name);
    if (!text) return std::nullopt;
    return ParseDecimal32(*text);
}

std::optional<uint64_t> SavedFields::Number64(std::wstring_view name) const {
    const std::optional<std::wstring> text = Text(name);
    if (!text) return std::nullopt;
    return ParseDecimal(*text);
}

std::vector<std::wstring> SavedFields::All(std::wstring_view name) const {
    std::vector<std::wstring> values;
    for (const auto& [fieldName, value] : fields_) {
        if (fieldName == name) values.push_back(value);
    }
    return values;
}

std::wstring SavedFields::Encode() const {
    std::wstring text;
    for (const auto& [name, value] : fields_) {
        text += name;
        text += L'=';
        text += EscapeField(value);
        text += L'\n';
    }
    return text;
}

// A last line without '\n' still counts, and an empty text gives no fields. The name is everything
// before the first '=', so a value may itself contain '='. An empty line has no '=' and fails the
// whole decode.
std::optional<SavedFields> SavedFields::Decode(std::wstring_view text) {
    SavedFields fields;
    while (!text.empty()) {
        const size_t end = text.find(L'\n');
        const std::wstring_view line = text.substr(0, end);
        text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 1);
        const size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos) return std::nullopt;
        std::optional<std::wstring> value = UnescapeField(line.substr(equals + 1));
        if (!value) return std::nullopt;
        fields.fields_.emplace_back(line.substr(0, equals), std::move(*value));
    }
    return fields;
}

std::optional<uint64_t> ParseDecimal(std::wstring_view text) {
    return ParseDecimalUpTo(text, UINT64_MAX);
}

std::optional<uint32_t> ParseDecimal32(std::wstring_view text) {
    const std::optional<uint64_t> value = ParseDecimalUpTo(text, UINT32_MAX);
    if (!value) return std::nullopt;
    // ParseDecimalUpTo already bounded the value at UINT32_MAX, so the cast keeps it unchanged.
    return static_cast<uint32_t>(*value);
}

std::wstring HexOfBytes(const uint8_t* bytes, size_t size) {
    std::wstring hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first: the byte 0xAB gives "ab".
        hex += kHexDigits[bytes[i] >> 4];
        hex += kHexDigits[bytes[i] & 0xf];
    }
    return hex;
}

std::optional<std::vector<uint8_t>> BytesOfHex(std::wstring_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]);
        const int low = HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Either case is read: "AB" and "ab" both give 0xAB.
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::wstring HexOfUnits(std::wstring_view text) {
    std::wstring hex;
    hex.reserve(text.size() * 4);
    for (const wchar_t unit : text) {
        // Each UTF-16 unit becomes exactly four hex digits, high first: L'A' (0x41) gives "0041".
        for (int shift = 12; shift >= 0; shift -= 4) hex += kHexDigits[(unit >> shift) & 0xf];
    }
    return hex;
}

std::optional<std::wstring> UnitsOfHex(std::wstring_view hex) {
    // Only whole groups of four digits are read, each becoming one unit; any other length gives
    // none.
    if (hex.size() % 4 != 0) return std::nullopt;
    std::wstring text;
    text.reserve(hex.size() / 4);
    for (size_t i = 0; i < hex.size(); i += 4) {
        unsigned unit = 0;
        for (const wchar_t c : hex.substr(i, 4)) {
            const int digit = HexDigitValue(c);
            if (digit < 0) return std::nullopt;
            unit = unit * 16 + static_cast<unsigned>(digit);
        }
        text += static_cast<wchar_t>(unit);
    }
    return text;
}

}  // namespace varnodel
