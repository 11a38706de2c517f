#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "catalogue/process_ending.h"
#include "catalogue/program_protection.h"
#include "catalogue/respawn_watch.h"

// What an ending's results are called: each result's stable key, which scripts read, and the
// report's words, which the window and the text output show alike.
namespace varnodel {

struct EndResultName {
    EndResult value;
    const char* key;  // stable: scripts read it; never change one once released
    const wchar_t* words;
    bool leftAlone;  // the words are a reason, and "，未结束" follows them
};
std::span<const EndResultName> EndResultNames();

std::string EndResultKey(EndResult result);
std::wstring EndResultText(EndResult result);

// Why the protection rule leaves a program alone, as a reason: "本程序自身".
std::wstring ProtectionText(Protection protection);

// What became of a process that came back after an ending, and was not ended again.
enum class ComebackResult {
    CameBack,   // it runs
    KeptEnded,  // it came back as a program kept ended: the guard ends it
};
struct ComebackResultName {
    ComebackResult value;
    const char* key;
    const wchar_t* words;
};
std::span<const ComebackResultName> ComebackResultNames();

std::string ComebackResultKey(ComebackResult result);
std::wstring ComebackResultText(ComebackResult result);

// The summary of an ending: "2 个进程已结束，1 个进程已被重新启动。", or that nothing was ended.
std::wstring EndSummaryText(size_t ended, size_t cameBack, size_t keptEnded, size_t notEnded);

// "name (ID)", "?" for a name that couldn't be read.
std::wstring ProcessNameAndIdText(const ProcessIdentity& process);

// The services' names, joined; with `displayNames`, each followed by its display name where it
// says more.
std::wstring ServiceNamesText(const std::vector<ServiceProcess>& services, bool displayNames);

// The launcher as the report names it: name and ID, and its services; "未知" when there is none.
std::wstring LauncherText(const std::optional<DescribedProcess>& launcher);

}  // namespace varnodel
