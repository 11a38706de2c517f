/*
 * Keeps named values as an ordered list of pairs and turns them into one text of "name=value"
 * lines and back. Add and AddNumber append; Text, Number and All scan from the front, so for a
 * repeated name the single lookups give the first value. Encode escapes backslash, line feed,
 * carriage return and null in values so that Decode's split on line feeds can't cut a value; names
 * are written as they are. Number goes through ParseDecimal, so a number added above 32 bits reads
 * back as none.
 */
#include "platform/saved_fields.h"

namespace varnodel {

void SavedFields::Add(std::wstring_view name, std::wstring_view value) {
    fields_.emplace_back(name, value);
}

void SavedFields::AddNumber(std::wstring_view name, uint64_t value) {
    Add(name, std::to_wstring(value));
}

std::optional<std::wstring> SavedFields::Text(std::wstring_view name) const {
    for (const auto& [fieldName, value] : fields_) {
        if (fieldName == name) return value;
    }
    return std::nullopt;
}

std::optional<uint32_t> SavedFields::Number(std::wstring_view name) const {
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
        for (const wchar_t c : value) {
            switch (c) {
                case L'\\':
                    text += L"\\\\";
                    break;
                case L'\n':
                    text += L"\\n";
                    break;
                case L'\r':
                    text += L"\\r";
                    break;
                case L'\0':
                    text += L"\\0";
                    break;
                default:
                    text += c;
            }
        }
        text += L'\n';
    }
    return text;
}

// Each line is split at its first "=", so a value may hold further "=" unescaped; an empty text
// gives no fields, and a last line without a line break is still read.
SavedFields SavedFields::Decode(std::wstring_view text) {
    SavedFields fields;
    while (!text.empty()) {
        const size_t end = text.find(L'\n');
        const std::wstring_view line = text.substr(0, end);
        // With no line break left, the whole rest is taken, which ends the loop.
        text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 1);
        const size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos) continue;
        std::wstring value;
        for (size_t i = equals + 1; i < line.size(); ++i) {
            // A backslash that ends the line has nothing to escape and is kept as itself: "a=x\"
            // gives the value "x\".
            if (line[i] != L'\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            // The two characters backslash and "n" become one line feed, undoing what Encode
            // wrote.
            switch (line[++i]) {
                case L'n':
                    value += L'\n';
                    break;
                case L'r':
                    value += L'\r';
                    break;
                case L'0':
                    value += L'\0';
                    break;
                default:
                    value += line[i];  // "\\", and any other escaped character as itself
            }
        }
        fields.fields_.emplace_back(line.substr(0, equals), std::move(value));
    }
    return fields;
}

std::optional<uint32_t> ParseDecimal(std::wstring_view text) {
    // Eleven or more digits can't fit in 32 bits. Ten digits can, so they are summed in 64 bits,
    // where they can't overflow, and checked after the loop: "4294967296" is none. Leading zeros
    // are allowed ("0000000007" is 7); signs and blanks are not.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

}  // namespace varnodel
