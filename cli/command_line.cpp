#include "cli/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cstdint>
#include <optional>

#include "catalogue/process_catalogue.h"
#include "platform/file_names.h"
#include "platform/startup/saved_fields.h"
#include "platform/unique_handle.h"

namespace varnodel {

const wchar_t* const kCommandLineUsage =
    L"用法：varnodel.exe [--end 进程ID:创建时间 ...] [--disable 类型:地址 ...]\r\n"
    L"      varnodel.exe --end-program 程序路径 ... [--watch 秒数] [--end-comebacks]\r\n"
    L"                   [--keep-ended 秒数] [--disable-sources [--disable-launcher-sources]]\r\n"
    L"                   [--no-window] [--output 文件] [--format json|text]\r\n"
    L"      varnodel.exe --list-sources 程序路径 ... [--disable-sources] [--no-window] ...\r\n"
    L"      varnodel.exe --restore all|记录ID ... [--no-window] ...\r\n\r\n"
    L"不带参数时打开进程列表窗口。\r\n\r\n"
    L"--end  结束所列进程，然后打开窗口。进程ID为十进制数；创建时间为进程的创建时间，"
    L"即自 1601 年 1 月 1 日起的 100 纳秒数（FILETIME），十进制。"
    L"进程 ID 已被新进程使用的进程不会被结束。\r\n"
    L"--disable  先禁用所列启动来源（由“以管理员身份重试”给出），再结束进程。\r\n"
    L"--end-program  结束所列程序（完整路径，不区分大小写）的全部运行中的进程，"
    L"一次读取进程列表，作为一组同时结束。\r\n"
    L"--watch  结束后监视重新启动的进程的秒数（0 到 3600），默认 5。\r\n"
    L"--end-comebacks  结束重新启动的进程及其启动者，同“全部结束”。\r\n"
    L"--keep-ended  在所给秒数内保持结束所列程序和 --end 所列进程的程序（1 到 86400），然后退出；"
    L"启动者和重新启动的其他程序只有在列出时才保持结束。\r\n"
    L"--list-sources  列出所列程序的启动来源，不做任何更改。\r\n"
    L"--disable-sources  禁用所列程序和 --end 所列进程的程序的启动来源，每项更改都记入日志，"
    L"同“禁用并结束”。启动者和重新启动的其他程序的启动来源只列出，不更改。\r\n"
    L"--disable-launcher-sources  与 --disable-sources 一起使用："
    L"启动者和重新启动的其他程序的启动来源也禁用。\r\n"
    L"--restore  恢复所列记录（all 为全部记录）的启动来源，同“恢复”。\r\n"
    L"--no-window  不打开任何窗口或对话框，结果写到标准输出。"
    L"在无人能看到窗口的地方（服务、非交互式窗口站）运行时也是如此。\r\n"
    L"--output  把结果写到所给文件，而不是标准输出（UTF-8）。\r\n"
    L"--format  结果的格式：text（默认，便于阅读）或 json（一个 JSON 对象）。\r\n"
    L"--help  显示本说明。\r\n\r\n"
    L"不打开窗口时的退出代码：0 全部完成，所列程序没有仍在运行的进程；"
    L"1 有进程仍在运行（被重新启动或未能结束）；2 命令行有误，未做任何事；"
    L"3 部分操作需要管理员权限，未做。";

namespace {

bool AllDigits(std::wstring_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

CommandLine Refuse(std::wstring fault) {
    CommandLine refused;
    refused.mode = CommandLine::Mode::Refused;
    refused.fault = std::move(fault);
    return refused;
}

// Reads "ID:TIME"; gives the fault when it isn't one.
std::optional<ProcessIdentity> ReadPair(const std::wstring& pair, std::wstring& fault) {
    const size_t colon = pair.find(L':');
    if (colon == std::wstring::npos || pair.find(L':', colon + 1) != std::wstring::npos) {
        fault = L"无法识别的进程：“" + pair + L"”。应写成 进程ID:创建时间。";
        return std::nullopt;
    }
    const std::wstring_view id = std::wstring_view(pair).substr(0, colon);
    const std::wstring_view time = std::wstring_view(pair).substr(colon + 1);
    if (!AllDigits(id) || !AllDigits(time)) {
        fault = L"无法识别的进程：“" + pair + L"”。进程ID和创建时间都应是十进制数。";
        return std::nullopt;
    }
    // More digits than the largest time has count as out of range, leading zeros or not.
    constexpr size_t kMostDigits = 20;
    // Zero, which no process has, stands for what is out of range.
    const uint32_t processId = id.size() > kMostDigits ? 0 : ParseDecimal32(id).value_or(0);
    const uint64_t created = time.size() > kMostDigits ? 0 : ParseDecimal(time).value_or(0);
    if (processId == 0 || created == 0) {
        fault = L"数值超出范围：“" + pair +
                L"”。进程ID应在 1 到 4294967295 之间，"
                L"创建时间应在 1 到 18446744073709551615 之间。";
        return std::nullopt;
    }
    return ProcessIdentity{processId, created, {}, {}};
}

// Reads "KIND:HEX"; gives the fault when it isn't one.
std::optional<std::pair<StartupKind, std::wstring>> ReadSource(const std::wstring& text,
                                                               std::wstring& fault) {
    fault = L"无法识别的启动来源：“" + text + L"”。";
    const size_t colon = text.find(L':');
    if (colon == std::wstring::npos) return std::nullopt;
    const std::optional<StartupKind> kind = StartupKindOfName(text.substr(0, colon));
    const std::wstring_view hex = std::wstring_view(text).substr(colon + 1);
    if (!kind || hex.empty()) return std::nullopt;
    std::optional<std::wstring> address = UnitsOfHex(hex);
    if (!address) return std::nullopt;
    fault.clear();
    return std::pair{*kind, std::move(*address)};
}

}  // namespace

namespace {

bool IsOption(const std::wstring& argument) {
    return argument.starts_with(L"-") || argument.starts_with(L"/");
}

// A record's ID as the journal makes it: decimal numbers joined by hyphens.
bool IsRecordId(std::wstring_view id) {
    return !id.empty() && id.size() <= 64 && AllDigits(id.substr(0, 1)) &&
           std::all_of(id.begin(), id.end(),
                       [](wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'-'; });
}

std::optional<unsigned> ReadSeconds(const std::wstring& text, unsigned least, unsigned most) {
    if (!AllDigits(text) || text.size() > 10) return std::nullopt;
    const auto value = ParseDecimal32(text);
    if (!value || *value < least || *value > most) return std::nullopt;
    return static_cast<unsigned>(*value);
}

// Where a refused line's refusal goes, as far as the line says: read without judging the rest.
void ReadWhereTheResultGoes(const std::vector<std::wstring>& arguments, bool windowVisible,
                            CommandLine& line) {
    line.windowless = !windowVisible;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const bool valueFollows = i + 1 < arguments.size() && !IsOption(arguments[i + 1]);
        if (arguments[i] == L"--no-window") line.windowless = true;
        if (arguments[i] == L"--output" && valueFollows) line.output = arguments[i + 1];
        if (arguments[i] == L"--format" && valueFollows && arguments[i + 1] == L"json") {
            line.format = CommandLine::Format::Json;
        }
    }
}

// The faults of reading an option's values into the line: empty when they are read.
using ValueReader = std::wstring (*)(const std::wstring& option,
                                     const std::vector<std::wstring>& values, CommandLine& line);

std::wstring ReadProcesses(const std::wstring&, const std::vector<std::wstring>& values,
                           CommandLine& line) {
    if (values.size() > kMaxEndPairs) {
        return L"要结束的进程过多：" + std::to_wstring(values.size()) + L" 个，最多 " +
               std::to_wstring(kMaxEndPairs) + L" 个。";
    }
    for (const std::wstring& value : values) {
        std::wstring fault;
        const auto identity = ReadPair(value, fault);
        if (!identity) return fault;
        const bool repeated = std::any_of(
            line.processes.begin(), line.processes.end(),
            [&](const ProcessIdentity& named) { return named.processId == identity->processId; });
        if (repeated) return L"进程ID " + ProcessIdText(identity->processId) + L" 出现了不止一次。";
        line.processes.push_back(*identity);
    }
    return {};
}

std::wstring ReadSources(const std::wstring&, const std::vector<std::wstring>& values,
                         CommandLine& line) {
    for (const std::wstring& value : values) {
        std::wstring fault;
        auto source = ReadSource(value, fault);
        if (!source) return fault;
        line.sources.push_back(std::move(*source));
    }
    return {};
}

std::wstring ReadPrograms(const std::wstring& option, const std::vector<std::wstring>& values,
                          CommandLine& line) {
    auto& paths = option == L"--end-program" ? line.programs : line.sourcesOf;
    for (const std::wstring& value : values) {
        if (!IsFullPath(value)) return L"程序路径应是完整路径：“" + value + L"”。";
        paths.push_back(value);
    }
    return {};
}

std::wstring ReadRecords(const std::wstring&, const std::vector<std::wstring>& values,
                         CommandLine& line) {
    if (values.size() == 1 && values[0] == L"all") {
        line.restoreAll = true;
        return {};
    }
    for (const std::wstring& value : values) {
        if (!IsRecordId(value)) return L"无法识别的记录ID：“" + value + L"”。";
        line.restore.push_back(value);
    }
    return {};
}

std::wstring ReadTime(const std::wstring& option, const std::vector<std::wstring>& values,
                      CommandLine& line) {
    const bool watch = option == L"--watch";
    const auto seconds = watch ? ReadSeconds(values[0], 0, kMaxWatchSeconds)
                               : ReadSeconds(values[0], 1, kMaxKeepEndedSeconds);
    if (!seconds) {
        return L"无法识别的秒数：“" + values[0] + L"”。" + option + L" 的秒数应在 " +
               (watch ? L"0 到 " + std::to_wstring(kMaxWatchSeconds)
                      : L"1 到 " + std::to_wstring(kMaxKeepEndedSeconds)) +
               L" 之间。";
    }
    (watch ? line.watch : line.keepEnded) = std::chrono::seconds(*seconds);
    return {};
}

std::wstring ReadFormat(const std::wstring&, const std::vector<std::wstring>& values,
                        CommandLine& line) {
    if (values[0] != L"json" && values[0] != L"text") {
        return L"无法识别的格式：“" + values[0] + L"”。应为 json 或 text。";
    }
    line.format = values[0] == L"json" ? CommandLine::Format::Json : CommandLine::Format::Text;
    return {};
}

// How many values follow an option, up to the next option.
enum class Values { None, One, Many };
// Which runs take an option: both, or only a run without a window (the window keeps to its own
// forms).
enum class Front { Both, Windowless };

struct OptionRow {
    std::wstring_view option;
    Values values;
    Front front;
    const wchar_t* missing;  // what the refusal says is missing when a value is
    ValueReader read;
};

// Every option a line may hold after its first argument. A window's line that holds options of
// the windowless front is refused for the first of them in this order.
constexpr OptionRow kOptionRows[] = {
    {L"--end", Values::Many, Front::Both, L"要结束的进程（进程ID:创建时间）", ReadProcesses},
    {L"--disable", Values::Many, Front::Both, L"要禁用的启动来源", ReadSources},
    {L"--end-program", Values::Many, Front::Windowless, L"程序的完整路径", ReadPrograms},
    {L"--watch", Values::One, Front::Windowless, L"秒数", ReadTime},
    {L"--end-comebacks", Values::None, Front::Windowless, nullptr,
     [](const std::wstring&, const std::vector<std::wstring>&, CommandLine& line) {
         line.endComebacks = true;
         return std::wstring();
     }},
    {L"--keep-ended", Values::One, Front::Windowless, L"秒数", ReadTime},
    {L"--list-sources", Values::Many, Front::Windowless, L"程序的完整路径", ReadPrograms},
    {L"--disable-sources", Values::None, Front::Windowless, nullptr,
     [](const std::wstring&, const std::vector<std::wstring>&, CommandLine& line) {
         line.disableSources = true;
         return std::wstring();
     }},
    // Others' sources are changed only when asked for by this name.
    {L"--disable-launcher-sources", Values::None, Front::Windowless, nullptr,
     [](const std::wstring&, const std::vector<std::wstring>&, CommandLine& line) {
         line.disableLauncherSources = true;
         return std::wstring();
     }},
    {L"--restore", Values::Many, Front::Windowless, L"要恢复的记录（记录ID 或 all）", ReadRecords},
    {L"--output", Values::One, Front::Windowless, L"结果文件",
     [](const std::wstring&, const std::vector<std::wstring>& values, CommandLine& line) {
         line.output = values[0];
         return std::wstring();
     }},
    {L"--format", Values::One, Front::Windowless, L"格式（json 或 text）", ReadFormat},
    {L"--no-window", Values::None, Front::Both, nullptr,
     [](const std::wstring&, const std::vector<std::wstring>&, CommandLine& line) {
         line.windowless = true;
         return std::wstring();
     }},
};

const OptionRow* FindOption(std::wstring_view option) {
    const auto row = std::find_if(std::begin(kOptionRows), std::end(kOptionRows),
                                  [&](const OptionRow& r) { return r.option == option; });
    return row == std::end(kOptionRows) ? nullptr : row;
}

// The fault of an option given too few or too many values; empty when their count is right.
std::wstring CountFault(const OptionRow& row, const std::vector<std::wstring>& values) {
    if (row.values == Values::None) {
        return values.empty() ? std::wstring() : L"未知的参数：“" + values[0] + L"”。";
    }
    if (values.empty()) return std::wstring(row.option) + L" 后面缺少" + row.missing + L"。";
    if (row.values == Values::One && values.size() > 1) {
        return L"未知的参数：“" + values[1] + L"”。";
    }
    return {};
}

CommandLine ReadLine(const std::vector<std::wstring>& arguments, bool windowVisible) {
    CommandLine line;
    line.windowless = !windowVisible;
    if (arguments.empty()) {
        // Where nobody sees a window, one would wait forever for a click.
        if (line.windowless)
            return Refuse(L"没有要做的事：无人能看到窗口时，需要给出要结束的进程或程序。");
        return line;
    }
    if (arguments[0] == L"--help") {
        for (size_t i = 1; i < arguments.size(); ++i) {
            if (arguments[i] == L"--no-window") continue;
            if ((arguments[i] == L"--output" || arguments[i] == L"--format") &&
                i + 1 < arguments.size()) {
                ++i;
                continue;
            }
            return Refuse(L"--help 后面不能再有参数：“" + arguments[i] + L"”。");
        }
        line.mode = CommandLine::Mode::Help;
        ReadWhereTheResultGoes(arguments, windowVisible, line);
        return line;
    }
    if (!IsOption(arguments[0])) return Refuse(L"未知的参数：“" + arguments[0] + L"”。");

    line.mode = CommandLine::Mode::End;
    std::vector<std::wstring> seen;
    for (size_t i = 0; i < arguments.size();) {
        const std::wstring option = arguments[i++];
        if (std::find(seen.begin(), seen.end(), option) != seen.end()) {
            return Refuse(L"选项 " + option + L" 出现了不止一次。");
        }
        seen.push_back(option);
        // The values that follow the option, up to the next option.
        std::vector<std::wstring> values;
        while (i < arguments.size() && !IsOption(arguments[i])) values.push_back(arguments[i++]);
        // What looks like an option but is none ("-4:1") is named as what it is, not as a
        // missing value.
        if (values.empty() && i < arguments.size() && !FindOption(arguments[i])) {
            return Refuse(L"未知的选项：“" + arguments[i] + L"”。");
        }
        const OptionRow* row = FindOption(option);
        if (!row) return Refuse(L"未知的选项：“" + option + L"”。");
        std::wstring fault = CountFault(*row, values);
        if (fault.empty()) fault = row->read(option, values, line);
        if (!fault.empty()) return Refuse(std::move(fault));
    }

    const bool ends = !line.processes.empty() || !line.programs.empty();
    const bool restores = line.restoreAll || !line.restore.empty();
    if (restores && (ends || !line.sources.empty() || !line.sourcesOf.empty() ||
                     line.disableSources || line.watch || line.endComebacks || line.keepEnded)) {
        return Refuse(L"--restore 只能单独使用（可加 --no-window、--output、--format）。");
    }
    if (line.disableSources && !ends && line.sourcesOf.empty()) {
        return Refuse(
            L"--disable-sources 需要与 --end-program、--end 或 --list-sources 一起使用。");
    }
    if (line.disableLauncherSources && !line.disableSources) {
        return Refuse(L"--disable-launcher-sources 需要与 --disable-sources 一起使用。");
    }
    if ((line.watch || line.endComebacks || line.keepEnded) && !ends) {
        return Refuse(
            L"--watch、--end-comebacks 和 --keep-ended 需要与 --end-program 或 --end 一起使用。");
    }
    if (!restores && !ends && line.sources.empty() && line.sourcesOf.empty()) {
        return Refuse(L"没有要做的事：需要 --end、--end-program、--list-sources 或 --restore。");
    }
    if (!line.windowless) {
        for (const OptionRow& row : kOptionRows) {
            if (row.front == Front::Windowless &&
                std::find(seen.begin(), seen.end(), row.option) != seen.end()) {
                return Refuse(std::wstring(row.option) +
                              L" 只能用于不打开窗口的运行（--no-window）。");
            }
        }
    }
    return line;
}

}  // namespace

// The paths a line names, checked apart from how it is read: the run may be unattended and
// elevated, and a path is what it would open.
namespace {

// "\\.\" and "\\?\" (GLOBALROOT, UNC, a volume's name): the system's device namespace, where
// a name is never an ordinary file's.
bool InDeviceNamespace(std::wstring_view path) {
    return path.size() >= 4 && (path[0] == L'\\' || path[0] == L'/') &&
           (path[1] == L'\\' || path[1] == L'/') && (path[2] == L'.' || path[2] == L'?') &&
           (path[3] == L'\\' || path[3] == L'/');
}

bool OnNetwork(std::wstring_view path) {
    return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
           (path[1] == L'\\' || path[1] == L'/');
}

// A name the system takes for a device in any folder ("C:\Temp\NUL", "con.txt").
bool NamesDevice(std::wstring_view path) {
    const size_t separator = path.find_last_of(L"\\/:");
    std::wstring name(path.substr(separator == std::wstring_view::npos ? 0 : separator + 1));
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') name.pop_back();
    ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    constexpr std::wstring_view kDevices[] = {L"CON", L"PRN",    L"AUX",
                                              L"NUL", L"CONIN$", L"CONOUT$"};
    if (std::find(std::begin(kDevices), std::end(kDevices), name) != std::end(kDevices)) {
        return true;
    }
    // COM1 to COM9 and LPT1 to LPT9, with the superscript digits the system takes for them.
    return name.size() == 4 && (name.starts_with(L"COM") || name.starts_with(L"LPT")) &&
           ((name[3] >= L'1' && name[3] <= L'9') || name[3] == L'\u00B9' || name[3] == L'\u00B2' ||
            name[3] == L'\u00B3');
}

// What is wrong with the paths of a line that was read: a result file given empty, relative or
// as a device; a program named by a device's or the network's path, which the run would open
// to compare (and, elevated, with the machine's name on the network) and never match.
std::optional<std::wstring> NamedPathFault(const std::vector<std::wstring>& arguments,
                                           const CommandLine& line) {
    if (std::find(arguments.begin(), arguments.end(), L"--output") != arguments.end()) {
        if (line.output.empty()) return L"--output 后面的结果文件不能为空。";
        if (!IsFullPath(line.output)) {
            return L"结果文件应是完整路径：“" + line.output + L"”。";
        }
        if (InDeviceNamespace(line.output) || NamesDevice(line.output)) {
            return L"结果文件不能是设备：“" + line.output + L"”。";
        }
    }
    for (const auto* paths : {&line.programs, &line.sourcesOf}) {
        for (const std::wstring& path : *paths) {
            if (OnNetwork(path) || NamesDevice(path)) {
                return L"程序路径不能是设备或网络位置：“" + path + L"”。";
            }
        }
    }
    return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments, std::wstring_view whole,
                             bool windowVisible) {
    CommandLine line =
        whole.size() > kMaxCommandLineChars
            ? Refuse(L"命令行过长：" + std::to_wstring(whole.size()) + L" 个字符，最多 " +
                     std::to_wstring(kMaxCommandLineChars) + L" 个。")
            : ReadLine(arguments, windowVisible);
    if (line.mode != CommandLine::Mode::Refused) {
        if (const auto fault = NamedPathFault(arguments, line)) line = Refuse(*fault);
    }
    if (line.mode == CommandLine::Mode::Refused) {
        ReadWhereTheResultGoes(arguments, windowVisible, line);
    }
    return line;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& whole) {
    std::vector<std::wstring> arguments;
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(whole.c_str(), &count);
    const UniqueLocalMemory owned(split);
    if (!split) return arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(split[i]);
    return arguments;
}

}  // namespace varnodel
