#include "platform/console_stop.h"

#include <windows.h>

#include "platform/unique_handle.h"

namespace varnodel {

namespace {

// Manual reset; set by the handler on the system's thread.
HANDLE StopEvent() {
    static const UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event.get();
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            ::SetEvent(StopEvent());
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process once this returns: the main thread gets the time it
            // allows to write the result, and exits itself when it has.
            ::SetEvent(StopEvent());
            ::Sleep(4500);
            return TRUE;
        default:
            return TRUE;
    }
}

}  // namespace

void ListenForConsoleStop() {
    static const bool listening = [] {
        if (!StopEvent()) return false;
        // Fails where the caller has no console, and there is nothing to hear; a console of our
        // own already (ERROR_ACCESS_DENIED) is heard as it is.
        ::AttachConsole(ATTACH_PARENT_PROCESS);
        return ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
    }();
    static_cast<void>(listening);
}

bool ConsoleStopAsked() {
    const HANDLE event = StopEvent();
    return event && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool WaitUnlessConsoleStop(std::chrono::milliseconds time) {
    const HANDLE event = StopEvent();
    if (!event) {
        ::Sleep(static_cast<DWORD>(time.count()));
        return true;
    }
    return ::WaitForSingleObject(event, static_cast<DWORD>(time.count())) == WAIT_TIMEOUT;
}

}  // namespace varnodel
