#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "catalogue/startup_journal.h"

namespace varnodel::testing {

// What a reader says of an entry, as one value to compare: address; name, location and state in
// the catalogue's words; commands; whether it is the machine's.
using EntryFields = std::tuple<std::wstring, std::wstring, std::wstring, std::wstring,
                               std::vector<std::wstring>, bool>;

inline EntryFields FieldsOf(const StartupEntry& entry) {
    return {entry.address,
            StartupNameText(entry),
            StartupLocationText(entry),
            StartupStateText(entry.state),
            entry.commands,
            entry.machineWide};
}

inline std::vector<EntryFields> FieldsOf(const std::vector<StartupSourceRow>& rows) {
    std::vector<EntryFields> fields;
    for (const StartupSourceRow& row : rows) fields.push_back(FieldsOf(row.entry));
    return fields;
}

// The keys that put the records back.
inline std::vector<StartupRecordKey> KeysOf(const std::vector<StartupRecordRow>& records) {
    std::vector<StartupRecordKey> keys;
    for (const StartupRecordRow& record : records) {
        keys.push_back({record.record.machineStore, record.record.id});
    }
    return keys;
}

}  // namespace varnodel::testing
