/*
 * Gives ProcessServices its default program path and clock by forwarding to the system helpers,
 * and lets ListedCreationTime keep the list's own creation-time reading, even an unreadable one,
 * before opening the process again.
 */
#include "platform/process_services.h"

#include "platform/process_rights.h"
#include "platform/system_time.h"

namespace varnodel {

std::wstring ProcessServices::OwnProgramPath() {
    return varnodel::OwnProgramPath();
}

ProcessCreationTime ProcessServices::SystemTime() {
    return SystemTimeNow();
}

std::optional<ProcessCreationTime> ListedCreationTime(const ProcessRecord& record,
                                                      ProcessServices& services) {
    if (record.creationTimeListed || record.creationTime) return record.creationTime;
    return services.GetCreationTime(record.processId);
}

}  // namespace varnodel
