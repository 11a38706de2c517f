#pragma once

#include <memory>
#include <vector>

#include "platform/startup_services.h"

namespace varnodel {

// The readers of each kind of start-up source, and the journal's store, as the real start-up
// services put them together.
std::unique_ptr<StartupKindAccess> CreateServiceStartupKind();
std::unique_ptr<StartupKindAccess> CreateScheduledTaskStartupKind();
// Run values, Image File Execution Options' debuggers, SilentProcessExit and Winlogon.
std::vector<std::unique_ptr<StartupKindAccess>> CreateRegistryStartupKinds();
std::unique_ptr<StartupKindAccess> CreateStartupShortcutKind(const StartupPlaces& places);
std::unique_ptr<StartupKindAccess> CreateWmiStartupKind();
std::unique_ptr<StartupJournalStore> CreateRegistryJournalStore(const StartupPlaces& places);

}  // namespace varnodel
