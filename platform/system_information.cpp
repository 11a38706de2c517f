/*
 * Looks up ntdll's NtQuerySystemInformation and wraps it as a SystemInformationQuery, or returns
 * an empty function when the lookup fails so callers can fall back.
 */
#include "platform/system_information.h"

#include <windows.h>

#include "platform/system_function.h"

namespace varnodel {

SystemInformationQuery NtSystemInformationQuery() {
    using QueryFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    // The lookup runs once, on the first call; later calls reuse the pointer.
    static const auto query = SystemFunction<QueryFn>(L"ntdll.dll", "NtQuerySystemInformation");
    if (!query) return {};
    return [](uint32_t informationClass, void* buffer, uint32_t length, uint32_t* returnLength) {
        ULONG returned = 0;
        const LONG status = query(informationClass, buffer, length, &returned);
        if (returnLength) *returnLength = returned;
        return static_cast<int32_t>(status);
    };
}

}  // namespace varnodel
