#include "platform/system_time.h"

namespace varnodel {

uint64_t SystemTimeNow() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return FileTimeTicks(now);
}

std::optional<ProcessCreationTime> CreationTimeIfPast(ProcessCreationTime created,
                                                      ProcessCreationTime now) {
    if (created > now) return std::nullopt;
    return created;
}

}  // namespace varnodel
