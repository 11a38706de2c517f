#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnodel {

// Named texts kept together as one text, a "name=value" line each, in the order they were
// added; a name may come more than once. Backslashes and line breaks in values are escaped, so
// that any value comes back whole. Names are the program's own: no "=", no line breaks.
class SavedFields {
  public:
    void Add(std::wstring_view name, std::wstring_view value);
    void AddNumber(std::wstring_view name, uint64_t value);

    // The first value of that name; none when there is none.
    std::optional<std::wstring> Text(std::wstring_view name) const;
    // The first value of that name as a decimal number that fits in 32 bits; none when missing
    // or not such a number.
    std::optional<uint32_t> Number(std::wstring_view name) const;
    // Every value of that name, in order.
    std::vector<std::wstring> All(std::wstring_view name) const;

    std::wstring Encode() const;
    // The fields of an encoded text; lines without a "=" are passed over.
    static SavedFields Decode(std::wstring_view text);

  private:
    std::vector<std::pair<std::wstring, std::wstring>> fields_;
};

// A decimal number that fits in 32 bits, digits only; none otherwise.
std::optional<uint32_t> ParseDecimal(std::wstring_view text);

}  // namespace varnodel
