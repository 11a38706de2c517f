/*
 * A made-up start-up system. Each FakeStartupKind keeps its entries in the order added, with on
 * and replaced flags. Capture's saved text is "on:" plus the address, and Restore accepts only
 * that exact text. Read, Capture and TurnOff return the error code a test sets before touching
 * anything. FakeJournalStore is a map keyed by store and id. FakeStartupServices owns its kinds
 * and hands them out as plain pointers.
 */
#include "tests/support/fake_startup_services.h"

#include <utility>

namespace varnodel::testing {

StartupEntry& FakeStartupKind::Add(StartupEntry entry) {
    // The entry's own kind is overwritten, so every entry of a kind reads back as that kind.
    entry.kind = kind_;
    if (entry.address.empty()) entry.address = entry.name;
    entries_.push_back(Entry{std::move(entry), true, false});
    // The returned reference stays valid only until the next Add, since entries_ is a vector and
    // may reallocate.
    return entries_.back().entry;
}

FakeStartupKind::Entry* FakeStartupKind::Find(const std::wstring& address) {
    // With duplicate addresses the first entry added wins.
    for (Entry& entry : entries_) {
        if (entry.entry.address == address) return &entry;
    }
    return nullptr;
}

StartupKindReading FakeStartupKind::Read() {
    // The hook runs even when readError is set.
    if (beforeRead) beforeRead();
    StartupKindReading reading{kind_, {}, readError};
    if (readError != 0) return reading;
    for (const Entry& entry : entries_) {
        // A replaced entry is listed even when off, as the thing now in its place.
        if (entry.on || entry.replaced) reading.entries.push_back(entry.entry);
    }
    return reading;
}

StartupCapture FakeStartupKind::Capture(const StartupEntry& entry) {
    if (captureError != 0) return StartupCapture{{}, captureError};
    // For example, address "Foo" captures as "on:Foo".
    return StartupCapture{L"on:" + entry.address, 0};
}

uint32_t FakeStartupKind::TurnOff(const StartupEntry& entry, const std::wstring&) {
    // The hook runs before the error check, so it sees the entry untouched.
    if (beforeTurnOff) beforeTurnOff();
    if (turnOffError != 0) return turnOffError;
    Entry* found = Find(entry.address);
    // The address is recorded even when keepsChanges is false. The entry then stays on, and IsOff
    // reports false. The saved text is not looked at.
    if (!found) return 2;  // ERROR_FILE_NOT_FOUND
    turnedOff.push_back(entry.address);
    if (keepsChanges) found->on = false;
    return 0;
}

bool FakeStartupKind::IsOff(const StartupEntry& entry, const std::wstring&) {
    const Entry* found = Find(entry.address);
    return found && !found->on;
}

std::optional<bool> FakeStartupKind::MachineWideAt(const std::wstring& address) {
    const Entry* found = Find(address);
    if (!found) return std::nullopt;
    return found->entry.machineWide;
}

StartupRestore FakeStartupKind::Restore(const std::wstring& address, const std::wstring& saved) {
    Entry* found = Find(address);
    // A missing entry, saved text other than the capture's, or restoreFails all fail with code 2.
    // These checks come before the replaced check.
    if (!found || saved != L"on:" + address || restoreFails) {
        return StartupRestore{StartupRestoreResult::Failed, 2};
    }
    // A replaced entry is left off, without being recorded as restored.
    if (found->replaced) return StartupRestore{StartupRestoreResult::ChangedSince, 0};
    found->on = true;
    restored.push_back(address);
    return StartupRestore{StartupRestoreResult::Restored, 0};
}

uint32_t FakeJournalStore::Write(bool machineStore, const std::wstring& id,
                                 const std::wstring& text) {
    // A failed write is neither counted nor stored. A repeated id in one store overwrites the
    // earlier text.
    if (writeError != 0) return writeError;
    ++writes;
    records[{machineStore, id}] = text;
    return 0;
}

uint32_t FakeJournalStore::Remove(bool machineStore, const std::wstring& id) {
    // Returns 2 when no record had that key.
    return records.erase({machineStore, id}) ? 0 : 2;
}

std::vector<StartupJournalStore::StoredRecord> FakeJournalStore::ReadAll() {
    std::vector<StoredRecord> all;
    // Map order puts user-store records (false) before machine-store ones, each sorted by id. Only
    // machine-store records can be trusted, and only while machineTrusted is set.
    for (const auto& [key, text] : records) {
        all.push_back({key.second, text, key.first, key.first && machineTrusted});
    }
    return all;
}

FakeStartupKind& FakeStartupServices::AddKind(StartupKind kind) {
    kinds_.push_back(std::make_unique<FakeStartupKind>(kind));
    return *kinds_.back();
}

FakeStartupKind* FakeStartupServices::KindOf(StartupKind kind) {
    for (auto& access : kinds_) {
        // The first kind added with a matching kind wins; nullptr if none.
        if (access->Kind() == kind) return access.get();
    }
    return nullptr;
}

std::vector<StartupKindAccess*> FakeStartupServices::Kinds() {
    std::vector<StartupKindAccess*> all;
    for (auto& access : kinds_) all.push_back(access.get());
    return all;
}

std::wstring FakeStartupServices::ExpandEnvironment(const std::wstring& text) {
    std::wstring out = text;
    const std::pair<std::wstring, std::wstring> variables[] = {
        {L"%ProgramFiles%", L"C:\\Program Files"}, {L"%SystemRoot%", windowsFolder}};
    for (const auto& [name, value] : variables) {
        // Matching is exact and case-sensitive. Each search restarts from the beginning, and every
        // occurrence is replaced. For example, "%SystemRoot%\x" with the default windowsFolder
        // becomes "C:\Windows\x". %ProgramFiles% is done before %SystemRoot%.
        for (size_t at = out.find(name); at != std::wstring::npos; at = out.find(name)) {
            out.replace(at, name.size(), value);
        }
    }
    return out;
}

}  // namespace varnodel::testing
