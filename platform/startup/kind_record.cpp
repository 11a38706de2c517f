/*
 * Starts and reads the tagged records of the start-up kinds. A new record opens with the "record"
 * field; decoding accepts that field or, failing it, the older "kind" field, and refuses any text
 * whose tag differs.
 */
#include "platform/startup/kind_record.h"

namespace varnodel {

namespace {

constexpr const wchar_t* kTagField = L"record";
// Where services, tasks and WMI bindings kept their tag before.
constexpr const wchar_t* kEarlierTagField = L"kind";

}  // namespace

SavedFields NewKindRecord(std::wstring_view tag) {
    return SavedFields().Add(kTagField, tag);
}

std::optional<SavedFields> DecodeKindRecord(std::wstring_view text, std::wstring_view tag) {
    std::optional<SavedFields> fields = SavedFields::Decode(text);
    if (!fields) return std::nullopt;
    std::optional<std::wstring> found = fields->Text(kTagField);
    if (!found) found = fields->Text(kEarlierTagField);
    // An absent tag is an empty optional and never equals `tag`.
    if (found != tag) return std::nullopt;
    return fields;
}

}  // namespace varnodel
