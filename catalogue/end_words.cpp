/*
 * Turns the results of an ending and of a comeback into their stable keys for scripts and the
 * report's words, and builds the report's summary and its process, service and launcher texts.
 * Each result lookup goes through ResultNameOf over one of the two constant tables. A value
 * missing from its table gives "unknown" as the key and empty words, so a result added to either
 * enum needs a row here.
 */
#include "catalogue/end_words.h"

#include "catalogue/process_catalogue.h"
#include "catalogue/program_match.h"
#include "catalogue/result_names.h"

namespace varnodel {

namespace {

// One row per EndResult. A row with leftAlone set names why a process was not ended, and
// EndResultText and ProtectionText both rely on that flag.
constexpr EndResultName kEndResultNames[] = {
    {EndResult::Ended, "ended", L"已结束", false},
    {EndResult::StillRunning, "still_running", L"仍在运行", false},
    {EndResult::NotEnded, "not_ended", L"无法结束", false},
    {EndResult::Critical, "critical", L"系统关键进程", true},
    {EndResult::IdReused, "id_reused", L"进程 ID 已被新进程使用", true},
    {EndResult::AccessDenied, "access_denied", L"拒绝访问", false},
    {EndResult::Gone, "gone", L"进程已不存在", false},
    {EndResult::OpenFailed, "open_failed", L"无法打开进程", false},
    {EndResult::OwnProcess, "own_process", L"本程序自身", true},
    {EndResult::SystemProgram, "system_program", L"Windows 文件夹中的程序", true},
    {EndResult::PathUnknown, "path_unknown", L"无法读取程序路径", true},
    {EndResult::WindowsFolderUnknown, "windows_folder_unknown", L"无法确定 Windows 文件夹", true},
    {EndResult::IdentityUnconfirmed, "identity_unconfirmed", L"无法核对进程身份", true},
    {EndResult::CriticalUnknown, "critical_unknown", L"无法确认是否为系统关键进程", true},
};

constexpr ComebackResultName kComebackResultNames[] = {
    {ComebackResult::CameBack, "came_back", L"已被重新启动"},
    {ComebackResult::KeptEnded, "kept_ended", L"已保持结束"},
};

}  // namespace

std::span<const EndResultName> EndResultNames() {
    return kEndResultNames;
}

std::string EndResultKey(EndResult result) {
    const EndResultName* name = ResultNameOf(EndResultNames(), result);
    return name ? name->key : "unknown";
}

std::wstring EndResultText(EndResult result) {
    const EndResultName* name = ResultNameOf(EndResultNames(), result);
    if (!name) return {};
    // A reason gets the not-ended suffix: Critical reads as its words followed by "，未结束". Ended,
    // StillRunning and the other unflagged rows are shown as they stand.
    return name->leftAlone ? std::wstring(name->words) + L"，未结束" : name->words;
}

std::wstring ProtectionText(Protection protection) {
    // Only a reason is returned. A protection that LeftAloneAs maps to a row without the flag,
    // such as Ended, gives an empty string.
    const EndResultName* name = ResultNameOf(EndResultNames(), LeftAloneAs(protection));
    return name && name->leftAlone ? name->words : L"";
}

std::span<const ComebackResultName> ComebackResultNames() {
    return kComebackResultNames;
}

std::string ComebackResultKey(ComebackResult result) {
    const ComebackResultName* name = ResultNameOf(ComebackResultNames(), result);
    return name ? name->key : "unknown";
}

std::wstring ComebackResultText(ComebackResult result) {
    const ComebackResultName* name = ResultNameOf(ComebackResultNames(), result);
    return name ? name->words : L"";
}

std::wstring EndSummaryText(size_t ended, size_t cameBack, size_t keptEnded, size_t notEnded) {
    std::wstring text;
    // Zero counts are dropped and the rest are joined with full-width commas. For example, ended
    // 2, notEnded 1 and the others 0 give "2 个进程已结束，1 个进程未结束。".
    const auto add = [&text](size_t count, const wchar_t* what) {
        if (count == 0) return;
        if (!text.empty()) text += L"，";
        text += std::to_wstring(count) + what;
    };
    add(ended, L" 个进程已结束");
    add(cameBack, L" 个进程已被重新启动");
    add(keptEnded, L" 个进程已保持结束");
    add(notEnded, L" 个进程未结束");
    return text.empty() ? L"没有结束任何进程。" : text + L"。";
}

std::wstring ProcessNameAndIdText(const ProcessIdentity& process) {
    const std::wstring name = process.name.empty() ? L"?" : process.name;
    return name + L" (" + ProcessIdText(process.processId) + L")";
}

std::wstring ServiceNamesText(const std::vector<ServiceProcess>& services, bool displayNames) {
    std::wstring text;
    for (const ServiceProcess& service : services) {
        if (!text.empty()) text += L"、";
        text += service.name;
        // The display name is added in full-width brackets only when it is non-empty and differs
        // from the service name.
        if (displayNames && !service.displayName.empty() && service.displayName != service.name) {
            text += L"（" + service.displayName + L"）";
        }
    }
    return text;
}

std::wstring LauncherText(const std::optional<DescribedProcess>& launcher) {
    if (!launcher) return L"未知";
    std::wstring text = ProcessNameAndIdText(launcher->identity);
    if (!launcher->services.empty()) {
        // The launcher's services are listed by name alone, without their display names.
        text += L"，服务：" + ServiceNamesText(launcher->services, false);
    }
    return text;
}

}  // namespace varnodel
