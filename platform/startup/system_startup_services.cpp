/*
 * Assembles the start-up services the program uses on a live system. The constructor creates the
 * journal store and one reader for each source kind (services, scheduled tasks, each registry
 * kind, Startup shortcuts, WMI subscriptions), then orders the readers by their Kind value. Kinds
 * hands out non-owning pointers that stay valid as long as this object does. The remaining methods
 * pass straight to system helpers for environment strings, folders, final paths and time.
 */
#include "platform/startup/system_startup_services.h"

#include <windows.h>

#include <algorithm>

#include "platform/process_rights.h"
#include "platform/startup/startup_journal_store.h"
#include "platform/startup/startup_registry.h"
#include "platform/startup/startup_service_kind.h"
#include "platform/startup/startup_shortcuts.h"
#include "platform/startup/startup_task_kind.h"
#include "platform/startup/startup_wmi_kind.h"
#include "platform/file_names.h"
#include "platform/system_folders.h"
#include "platform/system_time.h"

namespace varnodel {

namespace {

class SystemStartupServices final : public StartupServices {
  public:
    explicit SystemStartupServices(const StartupPlaces& places)
        : journal_(CreateRegistryJournalStore(places)) {
        kinds_.push_back(CreateServiceStartupKind());
        kinds_.push_back(CreateScheduledTaskStartupKind());
        // The registry factory can return several readers, and each is kept.
        for (auto& kind : CreateRegistryStartupKinds()) kinds_.push_back(std::move(kind));
        kinds_.push_back(CreateStartupShortcutKind(
            places, [] { return SystemProcessToken().IsElevated().value_or(true); }));
        kinds_.push_back(CreateWmiStartupKind());
        // The lists show the kinds in one order, whichever reader brought them.
        std::stable_sort(kinds_.begin(), kinds_.end(), [](const auto& a, const auto& b) {
            // stable_sort keeps creation order among readers whose Kind values are equal.
            return a && b && static_cast<int>(a->Kind()) < static_cast<int>(b->Kind());
        });
    }

    std::vector<StartupKindAccess*> Kinds() override {
        std::vector<StartupKindAccess*> kinds;
        for (const auto& kind : kinds_) {
            // A factory may give null; such readers are left out, so callers never get a null
            // pointer.
            if (kind) kinds.push_back(kind.get());
        }
        return kinds;
    }

    StartupJournalStore& Journal() override { return *journal_; }

    std::wstring ExpandEnvironment(const std::wstring& text) override {
        // Most commands name no environment string: no system call for them.
        if (text.find(L'%') == std::wstring::npos) return text;
        // If expansion fails, the text comes back unchanged.
        return varnodel::ExpandEnvironment(text).value_or(text);
    }

    std::wstring WindowsFolder() override { return SystemWindowsFolder(); }
    std::wstring FinalPath(const std::wstring& path) override { return FinalFilePath(path); }

    uint64_t Now() override { return SystemTimeNow(); }

  private:
    std::vector<std::unique_ptr<StartupKindAccess>> kinds_;
    std::unique_ptr<StartupJournalStore> journal_;
};

}  // namespace

std::unique_ptr<StartupServices> CreateSystemStartupServices(const StartupPlaces& places) {
    return std::make_unique<SystemStartupServices>(places);
}

}  // namespace varnodel
