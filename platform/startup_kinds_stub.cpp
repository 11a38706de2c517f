/*
 * Builds no start-up readers: each kind factory gives null or an empty list, so a caller sees no
 * kinds, and the journal store keeps nothing.
 */
#include "platform/startup_kinds.h"
namespace varnodel {
std::unique_ptr<StartupKindAccess> CreateServiceStartupKind() { return nullptr; }
std::unique_ptr<StartupKindAccess> CreateScheduledTaskStartupKind() { return nullptr; }
std::vector<std::unique_ptr<StartupKindAccess>> CreateRegistryStartupKinds() { return {}; }
std::unique_ptr<StartupKindAccess> CreateStartupShortcutKind(const StartupPlaces&) { return nullptr; }
std::unique_ptr<StartupKindAccess> CreateWmiStartupKind() { return nullptr; }
namespace { struct NoStore final : StartupJournalStore {
 // Every write and removal reports the same fixed nonzero code, reading yields no records, and the
 // machine store is reported untrusted.
 uint32_t Write(bool, const std::wstring&, const std::wstring&) override { return 5; }
 uint32_t Remove(bool, const std::wstring&) override { return 5; }
 std::vector<StoredRecord> ReadAll() override { return {}; }
 bool MachineStoreTrusted() override { return false; } }; }
std::unique_ptr<StartupJournalStore> CreateRegistryJournalStore(const StartupPlaces&) { return std::make_unique<NoStore>(); }
}
