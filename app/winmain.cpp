#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "platform/console_stop.h"
#include "platform/process_rights.h"
#include "platform/process_services.h"
#include "platform/result_output.h"
#include "platform/system_process_services.h"
#include "platform/shell_services.h"
#include "platform/startup/system_startup_services.h"
#include "platform/system_function.h"
#include "platform/window_toolkit.h"
#include "cli/command_line.h"
#include "ui/end_report.h"
#include "ui/main_window.h"
#include "cli/result_destination.h"
#include "cli/result_writer.h"
#include "cli/windowless_run.h"

namespace {

// Answers a line that asks for no work without a window: its refusal, or the usage text. None
// when there is work to do; `destination` then stays ready for the result.
std::optional<int> AnswerWithoutWindow(const varnodel::CommandLine& command,
                                       std::optional<varnodel::ResultDestination>& destination) {
    destination.emplace(command);
    // Nothing is done that can't be told.
    if (!destination->Ready()) return varnodel::kExitRefusedLine;
    const bool json = command.format == varnodel::CommandLine::Format::Json;
    switch (command.mode) {
        case varnodel::CommandLine::Mode::Refused:
            return destination->Deliver(json ? varnodel::RefusalJson(command.fault)
                                             : varnodel::Utf8(varnodel::RefusalText(command.fault)),
                                        varnodel::kExitRefusedLine);
        case varnodel::CommandLine::Mode::Help:
        case varnodel::CommandLine::Mode::Window:
            return destination->Deliver(
                varnodel::Utf8(std::wstring(varnodel::kCommandLineUsage) + L"\r\n"),
                varnodel::kExitDone);
        case varnodel::CommandLine::Mode::End:
            break;
    }
    return std::nullopt;
}

int RunWithoutWindow(const varnodel::CommandLine& command, varnodel::ResultDestination& destination,
                     varnodel::SystemProcessToken& token,
                     varnodel::SystemProcessServices& services) {
    // Ctrl+C in the caller's console ends a watch or a guard early, with its result written.
    varnodel::ListenForConsoleStop();
    const bool json = command.format == varnodel::CommandLine::Format::Json;
    const std::unique_ptr<varnodel::StartupServices> startup =
        varnodel::UsesStartupSources(command) ? varnodel::CreateSystemStartupServices() : nullptr;
    const varnodel::WindowlessOutcome outcome = varnodel::RunWindowless(
        command, varnodel::WindowlessServices{
                     services, startup.get(), token.IsElevated().value_or(false),
                     [](std::chrono::milliseconds time) { varnodel::WaitUnlessConsoleStop(time); },
                     varnodel::ConsoleStopAsked});
    return destination.Deliver(
        json ? varnodel::ResultJson(outcome) : varnodel::Utf8(varnodel::ResultText(outcome)),
        outcome.ExitCode(), outcome.elevated);
}

// Answers a line that asks for no work in a message box: its refusal, or the usage text. None
// when the window is to open.
std::optional<int> AnswerInWindow(const varnodel::CommandLine& command) {
    switch (command.mode) {
        case varnodel::CommandLine::Mode::Refused:
            // Nothing is ended when any part of the line is wrong.
            varnodel::ShowMessageBox(nullptr,
                                     command.fault + L"\r\n\r\n" + varnodel::kCommandLineUsage,
                                     varnodel::kCommandLineTitle, MB_ICONERROR);
            return varnodel::kExitRefusedLine;
        case varnodel::CommandLine::Mode::Help:
            varnodel::ShowMessageBox(nullptr, varnodel::kCommandLineUsage,
                                     varnodel::kCommandLineTitle, MB_ICONINFORMATION);
            return varnodel::kExitDone;
        case varnodel::CommandLine::Mode::Window:
        case varnodel::CommandLine::Mode::End:
            break;
    }
    return std::nullopt;
}

int RunWindow(const varnodel::CommandLine& command, varnodel::SystemProcessToken& token,
              varnodel::SystemProcessServices& services) {
    varnodel::MainWindow::Options options;
    options.showFileInFolder = varnodel::ShowFileInFolder;
    options.startup = varnodel::CreateSystemStartupServices();
    options.road.showReport = [](HWND owner, const varnodel::EndReport& report) {
        return varnodel::EndReportDialog(report).Run(owner);
    };
    options.road.isElevated = [&token] { return token.IsElevated().value_or(false); };
    options.road.shellExecute = varnodel::ShellExecuteWithVerb;
    varnodel::MainWindow window(services, std::move(options));
    if (!window.Create()) varnodel::FatalError(L"无法创建主窗口。");
    window.Show();
    if (command.mode == varnodel::CommandLine::Mode::End) {
        window.EndNamedProcesses(command.processes, command.sources);
    }
    return varnodel::RunMessageLoop(
        [&](MSG& message) { return window.PreTranslateMessage(message); });
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Load DLLs from the system folder only, never from the current or the program's folder.
    // Looked up at run time: Windows 7 without its loader update lacks the function.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    if (const auto restrictDllSearch = varnodel::SystemFunction<SetDefaultDllDirectoriesFn>(
            L"kernel32.dll", "SetDefaultDllDirectories")) {
        restrictDllSearch(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }

    const std::wstring whole = ::GetCommandLineW();
    const varnodel::CommandLine command = varnodel::ParseCommandLine(
        varnodel::SplitCommandLine(whole), whole, varnodel::WindowStationVisible());
    // Where no one would see a window, or where the caller asked for none, nothing may wait for a
    // click: not even a refusal.
    std::optional<varnodel::ResultDestination> destination;
    if (command.windowless) {
        if (const std::optional<int> answered = AnswerWithoutWindow(command, destination)) {
            return *answered;
        }
    } else {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
        ::InitCommonControlsEx(&controls);
        if (const std::optional<int> answered = AnswerInWindow(command)) return *answered;
    }

    // Once, for either front, before any process is opened: an elevated administrator may then
    // end services' and other users' processes.
    varnodel::SystemProcessToken token;
    varnodel::EnableDebugPrivilegeIfHeld(token);
    // The real services, composed once here: each front and what it owns take them as given.
    varnodel::SystemProcessServices services;
    return command.windowless ? RunWithoutWindow(command, *destination, token, services)
                              : RunWindow(command, token, services);
}
