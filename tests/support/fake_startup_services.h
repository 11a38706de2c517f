#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/startup/startup_services.h"

namespace varnodel::testing {

// One kind's entries, each on or off, with the faults a test asks for.
class FakeStartupKind final : public StartupKindAccess {
  public:
    struct Entry {
        StartupEntry entry;
        bool on = true;
        // Something else took its place since it was turned off: Restore must leave it.
        bool replaced = false;
    };

    explicit FakeStartupKind(StartupKind kind) : kind_(kind) {}

    // Adds an entry of this kind; its address is its name unless given.
    StartupEntry& Add(StartupEntry entry);
    Entry* Find(const std::wstring& address);

    uint32_t readError = 0;
    uint32_t captureError = 0;
    uint32_t turnOffError = 0;
    // The system takes the change but does not keep it.
    bool keepsChanges = true;
    bool restoreFails = false;
    std::vector<std::wstring> turnedOff;  // addresses, in order
    // Runs as a change starts, before anything is changed.
    std::function<void()> beforeTurnOff;
    // Runs as the kind is read, before anything is read.
    std::function<void()> beforeRead;
    std::vector<std::wstring> restored;

    StartupKind Kind() const override { return kind_; }
    StartupKindReading Read() override;
    StartupCapture Capture(const StartupEntry& entry) override;
    uint32_t TurnOff(const StartupEntry& entry, const std::wstring& saved) override;
    bool IsOff(const StartupEntry& entry, const std::wstring& saved) override;
    std::optional<bool> MachineWideAt(const std::wstring& address) override;
    StartupRestore Restore(const std::wstring& address, const std::wstring& saved) override;

  private:
    StartupKind kind_;
    std::vector<Entry> entries_;
};

class FakeJournalStore final : public StartupJournalStore {
  public:
    using Key = std::pair<bool, std::wstring>;  // machine store, id
    std::map<Key, std::wstring> records;
    uint32_t writeError = 0;
    // Whether the machine store, as read, lets only administrators write it.
    bool machineTrusted = true;
    size_t writes = 0;

    uint32_t Write(bool machineStore, const std::wstring& id, const std::wstring& text) override;
    uint32_t Remove(bool machineStore, const std::wstring& id) override;
    std::vector<StoredRecord> ReadAll() override;
};

// Start-up sources of a made-up system: kinds added by the test, "%ProgramFiles%" expanded to
// "C:\Program Files", and "C:\Windows" as the Windows folder.
class FakeStartupServices final : public StartupServices {
  public:
    FakeStartupKind& AddKind(StartupKind kind);
    FakeStartupKind* KindOf(StartupKind kind);

    FakeJournalStore journal;
    std::wstring windowsFolder = L"C:\\Windows";
    uint64_t now = 133000000000000000ull;

    std::vector<StartupKindAccess*> Kinds() override;
    StartupJournalStore& Journal() override { return journal; }
    std::wstring ExpandEnvironment(const std::wstring& text) override;
    std::wstring WindowsFolder() override { return windowsFolder; }
    uint64_t Now() override { return now++; }
    // The file the system names at the end of a path, by the path as written; none: unknown.
    std::map<std::wstring, std::wstring> finalPaths;
    std::wstring FinalPath(const std::wstring& path) override {
        const auto known = finalPaths.find(path);
        return known == finalPaths.end() ? std::wstring() : known->second;
    }

  private:
    std::vector<std::unique_ptr<FakeStartupKind>> kinds_;
};

// One real kind's reader, over what the test hands it, with a journal in memory: texts are left
// unexpanded, and "C:\Windows" is the Windows folder.
class OneKindStartupServices final : public StartupServices {
  public:
    explicit OneKindStartupServices(std::unique_ptr<StartupKindAccess> kind)
        : kind_(std::move(kind)) {}

    StartupKindAccess& Kind() { return *kind_; }

    FakeJournalStore journal;
    uint64_t now = 133000000000000000ull;

    std::vector<StartupKindAccess*> Kinds() override { return {kind_.get()}; }
    StartupJournalStore& Journal() override { return journal; }
    std::wstring ExpandEnvironment(const std::wstring& text) override { return text; }
    std::wstring WindowsFolder() override { return L"C:\\Windows"; }
    uint64_t Now() override { return now++; }

  private:
    std::unique_ptr<StartupKindAccess> kind_;
};

}  // namespace varnodel::testing
