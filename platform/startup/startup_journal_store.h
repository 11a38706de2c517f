#pragma once

#include <memory>

#include "platform/startup/startup_services.h"

namespace varnodel {

// The journal in the registry: each record a REG_SZ value named by its id, under
// HKEY_CURRENT_USER\<journalKey> for the user's own changes and under
// HKEY_LOCAL_MACHINE\<journalKey> (its 64-bit view) for machine-wide ones. Every write is
// flushed to disk before it returns. The machine key is made owned by Administrators with a
// protected DACL: SYSTEM and Administrators full control, Users read; a machine key that others
// could write is never written (ERROR_ACCESS_DENIED), and its records are read untrusted. Removing
// a record that isn't there succeeds.
std::unique_ptr<StartupJournalStore> CreateRegistryJournalStore(const StartupPlaces& places);

}  // namespace varnodel
