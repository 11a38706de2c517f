#include "platform/system_time.h"

namespace varnodel {

uint64_t SystemTimeNow() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return FileTimeTicks(now);
}

std::optional<ProcessCreationTime> CreationTimeUnlessBeingCreated(ProcessCreationTime created,
                                                                  ProcessCreationTime now) {
    constexpr ProcessCreationTime kWinePlaceholder = 0x5555'5555'5555'5555;
    if (created == kWinePlaceholder) return std::nullopt;
    if (created > now && created - now <= kBeingCreatedMargin) return std::nullopt;
    return created;
}

}  // namespace varnodel
