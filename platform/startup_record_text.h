#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnodel {

// The texts that the start-up readers hand out as addresses and records. An address is fields
// joined by '|'; a record is "name=value" lines. In both, '%', '|', '=' and control characters of
// a field are written as %XXXX (the UTF-16 unit in hex), so that any name or path survives.
std::wstring EscapeRecordField(std::wstring_view text);
// None when an escape is cut short or not hex.
std::optional<std::wstring> UnescapeRecordField(std::wstring_view text);

std::wstring JoinAddressFields(const std::vector<std::wstring>& fields);
// None when a field doesn't unescape.
std::optional<std::vector<std::wstring>> SplitAddressFields(std::wstring_view address);

// Builds and reads "name=value" lines.
class RecordLines {
  public:
    RecordLines& Add(const std::wstring& name, std::wstring_view value);
    std::wstring Text() const { return text_; }

    // The lines of `text` by name; none when a line has no '=' or a value doesn't unescape.
    static std::optional<std::map<std::wstring, std::wstring>> Parse(std::wstring_view text);

  private:
    std::wstring text_;
};

// Bytes as lower-case hex, two digits a byte, and back; none when the text isn't such hex.
std::wstring HexOfBytes(const uint8_t* bytes, size_t size);
std::optional<std::vector<uint8_t>> BytesOfHex(std::wstring_view hex);

}  // namespace varnodel
