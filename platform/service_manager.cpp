/*
 * Lists the active Win32 services that have a process, page by page from the service manager, each
 * call resuming where the last stopped.
 */
#include "platform/service_manager.h"

#include <windows.h>

#include "platform/unique_handle.h"

namespace varnodel {

std::vector<ServiceProcess> ReadServiceProcesses() {
    std::vector<ServiceProcess> services;
    UniqueServiceHandle manager(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return services;
    // The system fills this with as many entries as fit and updates `resume`, so the next call
    // goes on from there.
    std::vector<BYTE> buffer(16 * 1024);
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        const BOOL done = ::EnumServicesStatusExW(
            manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        // ERROR_MORE_DATA means a partial page with more to come; any other failure ends the list
        // with what was gathered.
        if (!done && ::GetLastError() != ERROR_MORE_DATA) break;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            const DWORD processId = entries[i].ServiceStatusProcess.dwProcessId;
            if (processId == 0) continue;  // a service that is starting or stopping
            services.push_back(
                ServiceProcess{processId, entries[i].lpServiceName,
                               entries[i].lpDisplayName ? entries[i].lpDisplayName : L""});
        }
        if (done) break;
        // Not even one entry fits: grow to what the system asks for.
        if (count == 0) {
            // Stops when the asked size is no more than is held, which would loop without
            // progress, or above 4 MiB.
            if (needed <= buffer.size() || needed > 4 * 1024 * 1024) break;
            buffer.resize(needed);
        }
    }
    return services;
}

}  // namespace varnodel
