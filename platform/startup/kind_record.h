#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/startup/saved_fields.h"

namespace varnodel {

// The records of the start-up kinds open with a tag that tells whose record the text is
// ("record=service", say). Records written before the tag had one name carry it as "kind=";
// they read all the same.

// A new record tagged `tag`: the kind adds its own fields after.
SavedFields NewKindRecord(std::wstring_view tag);

// The fields of a whole record tagged `tag`; none when the text is damaged or another's.
std::optional<SavedFields> DecodeKindRecord(std::wstring_view text, std::wstring_view tag);

// A kind's record of the entry at `address`: none when the text is damaged, another kind's, or
// names another place, so that no record makes a kind touch any other entry. `Record` gives its
// tag (kTag), reads itself from the fields (FromFields) and tells whether it names the place at
// an address (Names).
template <typename Record>
std::optional<Record> KindRecordAt(const std::wstring& address, std::wstring_view text) {
    const std::optional<SavedFields> fields = DecodeKindRecord(text, Record::kTag);
    if (!fields) return std::nullopt;
    std::optional<Record> record = Record::FromFields(*fields);
    if (!record || !record->Names(address)) return std::nullopt;
    return record;
}

}  // namespace varnodel
