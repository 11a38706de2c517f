/*
 * Holds one table that maps each startup kind to its stable journal name and its displayed text,
 * and looks things up in it by scanning linearly in either direction; an unknown name gives
 * nullopt and an unknown kind gives an empty string. It also formats system errors for the lists.
 */
#include "catalogue/startup_sources.h"

#include <cwchar>
#include <iterator>

namespace varnodel {

namespace {

// The stable names of the kinds in the journal's text; never change one once written.
struct KindName {
    StartupKind kind;
    const wchar_t* journalName;
    const wchar_t* text;
};
// Lookups return the first matching entry, so each kind and each journal name must appear only
// once.
constexpr KindName kKindNames[] = {
    {StartupKind::Service, L"service", L"服务"},
    {StartupKind::ScheduledTask, L"task", L"计划任务"},
    {StartupKind::RunValue, L"run", L"启动项"},
    {StartupKind::StartupShortcut, L"shortcut", L"启动文件夹"},
    {StartupKind::ImageDebugger, L"debugger", L"映像调试器"},
    {StartupKind::SilentProcessExit, L"silent-exit", L"静默退出监视"},
    {StartupKind::WmiConsumer, L"wmi", L"WMI 事件"},
    {StartupKind::Winlogon, L"winlogon", L"Winlogon"},
};

}  // namespace

std::optional<StartupKind> StartupKindOfName(std::wstring_view name) {
    for (const KindName& entry : kKindNames) {
        // The match is exact and case-sensitive, so "Service" is not read as a kind.
        if (name == entry.journalName) return entry.kind;
    }
    return std::nullopt;
}

std::wstring StartupKindName(StartupKind kind) {
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) return entry.journalName;
    }
    return {};
}

std::wstring StartupKindText(StartupKind kind) {
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) return entry.text;
    }
    return {};
}

std::wstring SystemErrorText(uint32_t error) {
    // A value with the top bit set is shown as an HRESULT in hex, for example 0x80004001. Any
    // other value is shown in decimal, for example "错误 5".
    if (error >= 0x80000000u) {
        wchar_t text[16];
        // Sixteen characters hold "0x", eight hex digits and the terminator.
        swprintf(text, std::size(text), L"0x%08X", static_cast<unsigned>(error));
        return text;
    }
    return L"错误 " + std::to_wstring(error);
}

}  // namespace varnodel
