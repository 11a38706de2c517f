#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnodel {

// The one way the start-up readers and the journal write texts into records and addresses: a
// backslash, a line break, a carriage return, a null and '|' are written "\\", "\n", "\r", "\0"
// and "\|"; everything else stands as it is. So any text survives a line of a record or a field
// of an address, and a backslash followed by anything else is no text this wrote.
std::wstring EscapeField(std::wstring_view text);
// None when a backslash starts no escape above (a lone one at the end included).
std::optional<std::wstring> UnescapeField(std::wstring_view text);

// An address names one place a reader knows: its fields, escaped, joined by '|'.
std::wstring JoinAddressFields(const std::vector<std::wstring>& fields);
// None when a field doesn't unescape.
std::optional<std::vector<std::wstring>> SplitAddressFields(std::wstring_view address);

// Named texts kept together as one text, a "name=value" line each, in the order they were
// added; a name may come more than once. Values are escaped as above, so that any value comes
// back whole. Names are the program's own: no "=", no line breaks.
class SavedFields {
  public:
    SavedFields& Add(std::wstring_view name, std::wstring_view value);
    SavedFields& AddNumber(std::wstring_view name, uint64_t value);

    // The first value of that name; none when there is none.
    std::optional<std::wstring> Text(std::wstring_view name) const;
    // The first value of that name as a decimal number of that size (ParseDecimal32,
    // ParseDecimal); none when missing or not such a number.
    std::optional<uint32_t> Number(std::wstring_view name) const;
    std::optional<uint64_t> Number64(std::wstring_view name) const;
    // Every value of that name, in order.
    std::vector<std::wstring> All(std::wstring_view name) const;

    std::wstring Encode() const;
    // The fields of an encoded text; none when a line has no "=" or a value doesn't unescape, so
    // that a damaged record is refused rather than read as something it never said.
    static std::optional<SavedFields> Decode(std::wstring_view text);

  private:
    std::vector<std::pair<std::wstring, std::wstring>> fields_;
};

// A decimal number, digits only (no sign, no spaces), that fits in 64 or in 32 bits; none
// otherwise.
std::optional<uint64_t> ParseDecimal(std::wstring_view text);
std::optional<uint32_t> ParseDecimal32(std::wstring_view text);

// Bytes as lower-case hex, two digits a byte, and back; none when the text isn't such hex.
std::wstring HexOfBytes(const uint8_t* bytes, size_t size);
std::optional<std::vector<uint8_t>> BytesOfHex(std::wstring_view hex);

// UTF-16 units as lower-case hex, four digits a unit, and back (either case); none when the text
// isn't such hex.
std::wstring HexOfUnits(std::wstring_view text);
std::optional<std::wstring> UnitsOfHex(std::wstring_view hex);

}  // namespace varnodel
