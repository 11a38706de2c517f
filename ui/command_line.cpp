/*
 * Turns the program's arguments into a CommandLine and builds argument lines for elevated copies
 * of the program. SplitCommandLine drops the program name from the system's command line, and
 * ParseCommandLine checks the rest strictly. Each entry is either a decimal ID:TIME pair or a
 * KIND:HEX start-up source. ElevatedRetryLines and DisableArguments write text in the same shapes,
 * so their output parses again. Every length and count limit is checked against the same
 * kMaxCommandLineChars and kMaxEndPairs that the parser enforces.
 */
#include "ui/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <cstdint>
#include <optional>

#include "catalogue/process_catalogue.h"
#include "platform/startup/saved_fields.h"

namespace varnodel {

// Usage text for --help, with CRLF line breaks.
const wchar_t* const kCommandLineUsage =
    L"用法：varnodel.exe [--end 进程ID:创建时间 ...] [--disable 类型:地址 ...]\r\n\r\n"
    L"不带参数时打开进程列表窗口。\r\n\r\n"
    L"--end  结束所列进程，然后打开窗口。进程ID为十进制数；创建时间为进程的创建时间，"
    L"即自 1601 年 1 月 1 日起的 100 纳秒数（FILETIME），十进制。"
    L"进程 ID 已被新进程使用的进程不会被结束。\r\n"
    L"--disable  先禁用所列启动来源（由“以管理员身份重试”给出），再结束进程。\r\n"
    L"--help  显示本说明。";

namespace {

// Accepts ASCII 0-9 only, so other Unicode digits are refused; an empty field is refused too.
bool AllDigits(std::wstring_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// A Refused result carries only the message; its process and source lists stay empty.
CommandLine Refuse(std::wstring fault) {
    CommandLine refused;
    refused.mode = CommandLine::Mode::Refused;
    refused.fault = std::move(fault);
    return refused;
}

// Reads "ID:TIME"; gives the fault when it isn't one.
std::optional<ProcessIdentity> ReadPair(const std::wstring& pair, std::wstring& fault) {
    // Exactly one colon is allowed, so "1:2:3" and "12" are both refused here.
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
    // A field longer than 20 digits is refused without parsing, since UINT64 max has 20 digits; an
    // absent parse result counts as out of range.
    const auto processId = id.size() > kMostDigits ? std::nullopt : ParseDecimal32(id);
    const auto created = time.size() > kMostDigits ? std::nullopt : ParseDecimal(time);
    // Zero is refused for both fields, so a range error covers "0:5" as well as a 21-digit time.
    if (!processId || *processId == 0 || !created || *created == 0) {
        fault = L"数值超出范围：“" + pair +
                L"”。进程ID应在 1 到 4294967295 之间，"
                L"创建时间应在 1 到 18446744073709551615 之间。";
        return std::nullopt;
    }
    // Only the ID and creation time are filled; the two trailing members are left
    // value-initialised.
    return ProcessIdentity{static_cast<uint32_t>(*processId), *created, {}, {}};
}

// Reads "KIND:HEX"; gives the fault when it isn't one.
std::optional<std::pair<StartupKind, std::wstring>> ReadSource(const std::wstring& text,
                                                               std::wstring& fault) {
    // The fault is set up front so every early return carries it; it is cleared only on success.
    fault = L"无法识别的启动来源：“" + text + L"”。";
    const size_t colon = text.find(L':');
    if (colon == std::wstring::npos) return std::nullopt;
    const std::optional<StartupKind> kind = StartupKindOfName(text.substr(0, colon));
    const std::wstring_view hex = std::wstring_view(text).substr(colon + 1);
    // Each UTF-16 unit takes exactly four hex digits, so the length must be a non-zero multiple of
    // 4.
    if (!kind || hex.empty() || hex.size() % 4 != 0) return std::nullopt;
    std::wstring address;
    for (size_t i = 0; i < hex.size(); i += 4) {
        unsigned unit = 0;
        for (wchar_t c : hex.substr(i, 4)) {
            // Either case is accepted, although SourceArgument writes lowercase.
            const int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                              : c >= L'a' && c <= L'f' ? c - L'a' + 10
                              : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                       : -1;
            if (digit < 0) return std::nullopt;
            // For example, "K:00410042" yields the two units 0x0041 and 0x0042.
            unit = unit * 16 + static_cast<unsigned>(digit);
        }
        address += static_cast<wchar_t>(unit);
    }
    fault.clear();
    return std::pair{*kind, std::move(address)};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments, std::wstring_view whole) {
    // The length check comes first, so an overlong line is refused even when it has no arguments.
    if (whole.size() > kMaxCommandLineChars) {
        return Refuse(L"命令行过长：" + std::to_wstring(whole.size()) + L" 个字符，最多 " +
                      std::to_wstring(kMaxCommandLineChars) + L" 个。");
    }
    // No arguments selects the default Window mode.
    if (arguments.empty()) return CommandLine{};
    const std::wstring& first = arguments[0];
    // --help must stand alone.
    if (first == L"--help") {
        if (arguments.size() > 1)
            return Refuse(L"--help 后面不能再有参数：“" + arguments[1] + L"”。");
        CommandLine help;
        help.mode = CommandLine::Mode::Help;
        return help;
    }
    // Only --end or --disable may come first; anything else is refused.
    if (first != L"--end" && first != L"--disable") {
        if (first.starts_with(L"-") || first.starts_with(L"/")) {
            return Refuse(L"未知的选项：“" + first + L"”。");
        }
        return Refuse(L"未知的参数：“" + first + L"”。");
    }
    if (arguments.size() == 1) {
        return Refuse(first == L"--end" ? L"--end 后面缺少要结束的进程（进程ID:创建时间）。"
                                        : L"--disable 后面缺少要禁用的启动来源。");
    }
    // This count covers every argument after the first, including a middle --disable, which
    // matches the count in ElevatedRetryLines.
    if (arguments.size() - 1 > kMaxEndPairs) {
        return Refuse(L"要结束的进程过多：" + std::to_wstring(arguments.size() - 1) +
                      L" 个，最多 " + std::to_wstring(kMaxEndPairs) + L" 个。");
    }
    CommandLine end;
    end.mode = CommandLine::Mode::End;
    // A line that starts with --disable still gives End mode, with an empty process list.
    bool sources = first == L"--disable";
    for (size_t i = 1; i < arguments.size(); ++i) {
        // A second --disable, or an --end after the first argument, is not matched here and falls
        // to the unknown-option refusal below.
        if (arguments[i] == L"--disable" && !sources) {
            // Catches "--end --disable ...", where no process came before the switch.
            if (end.processes.empty()) {
                return Refuse(L"--end 后面缺少要结束的进程（进程ID:创建时间）。");
            }
            // A trailing --disable with nothing after it is refused.
            if (i + 1 == arguments.size()) return Refuse(L"--disable 后面缺少要禁用的启动来源。");
            sources = true;
            continue;
        }
        if (arguments[i].starts_with(L"-") || arguments[i].starts_with(L"/")) {
            return Refuse(L"未知的选项：“" + arguments[i] + L"”。");
        }
        if (sources) {
            std::wstring fault;
            auto source = ReadSource(arguments[i], fault);
            if (!source) return Refuse(fault);
            end.sources.push_back(std::move(*source));
            continue;
        }
        std::wstring fault;
        const auto identity = ReadPair(arguments[i], fault);
        if (!identity) return Refuse(fault);
        // Duplicates are judged by ID alone, so "5:100 5:200" is refused even though the times
        // differ.
        const bool repeated = std::any_of(
            end.processes.begin(), end.processes.end(),
            [&](const ProcessIdentity& named) { return named.processId == identity->processId; });
        if (repeated) {
            return Refuse(L"进程ID " + ProcessIdText(identity->processId) + L" 出现了不止一次。");
        }
        end.processes.push_back(*identity);
    }
    return end;
}

namespace {

// One source as --disable names it: KIND:HEX, the address's UTF-16 units four hex digits each.
std::wstring SourceArgument(StartupKind kind, const std::wstring& address) {
    // Inverse of ReadSource: with 16-bit wchar_t, "%04x" always gives four lowercase digits, which
    // fit in the 5-element buffer with its terminator.
    std::wstring argument = StartupKindName(kind) + L":";
    for (wchar_t unit : address) {
        wchar_t hex[5];
        swprintf(hex, 5, L"%04x", static_cast<unsigned>(unit));
        argument += hex;
    }
    return argument;
}

}  // namespace

std::wstring DisableArguments(const std::vector<std::pair<StartupKind, std::wstring>>& sources) {
    // Sources with an empty address are skipped, because ReadSource refuses an empty HEX.
    if (sources.empty()) return {};
    std::wstring arguments = L"--disable";
    for (const auto& [kind, address] : sources) {
        if (!address.empty()) arguments += L" " + SourceArgument(kind, address);
    }
    return arguments;
}

namespace {

// Fills lines that start with `option` with the given arguments, each line within `room`
// characters and the most arguments a line may have.
void FillLines(const wchar_t* option, const std::vector<std::wstring>& arguments, size_t room,
               std::vector<std::wstring>& lines) {
    // The option word is counted in the line's length but not in `count`, just as ParseCommandLine
    // does not count its first argument.
    std::wstring line;
    size_t count = 0;
    for (const std::wstring& argument : arguments) {
        // A line is closed only if it already holds something, so a lone argument longer than
        // `room` still gets a line of its own.
        if (!line.empty() &&
            (line.size() + 1 + argument.size() > room || count + 1 > kMaxEndPairs)) {
            lines.push_back(std::move(line));
            line.clear();
            count = 0;
        }
        if (line.empty()) line = option;
        line += L" " + argument;
        ++count;
    }
    if (!line.empty()) lines.push_back(std::move(line));
}

}  // namespace

ElevatedRetry ElevatedRetryLines(const std::vector<ProcessIdentity>& processes,
                                 const std::vector<std::pair<StartupKind, std::wstring>>& sources,
                                 const std::wstring& program) {
    // The system puts the program's quoted path and a blank before the arguments.
    const size_t used = program.size() + 3;
    // The outer quotes and the blank take 3 characters beyond the path.
    const size_t room = kMaxCommandLineChars > used ? kMaxCommandLineChars - used : 0;
    constexpr size_t kOptionChars = 10;  // " --disable"

    std::vector<std::wstring> named;
    for (const ProcessIdentity& process : processes) {
        // Processes without a creation time, or with ID 0, are left out, because ParseCommandLine
        // would refuse them.
        if (!process.creationTime || process.processId == 0) continue;
        named.push_back(std::to_wstring(process.processId) + L":" +
                        std::to_wstring(*process.creationTime));
    }
    ElevatedRetry retry;
    std::vector<std::wstring> places;
    for (const auto& source : sources) {
        if (source.second.empty()) continue;
        std::wstring argument = SourceArgument(source.first, source.second);
        // The source is measured with the 10 characters of "--disable" plus its blank; one that
        // cannot fit on a line of its own is reported in tooLong instead.
        if (argument.size() + kOptionChars > room) {
            retry.tooLong.push_back(source);
            continue;
        }
        places.push_back(std::move(argument));
    }

    // All on one line when they fit: one copy, one question from the system.
    std::wstring line;
    if (!named.empty()) line = L"--end";
    for (const std::wstring& argument : named) line += L" " + argument;
    if (!places.empty()) line += line.empty() ? L"--disable" : L" --disable";
    for (const std::wstring& argument : places) line += L" " + argument;
    // The middle "--disable" counts as one argument when both kinds are present, matching
    // ParseCommandLine's size check.
    const size_t count = named.size() + places.size() + (named.empty() || places.empty() ? 0 : 1);
    if (line.size() <= room && count <= kMaxEndPairs) {
        if (!line.empty()) retry.argumentLines.push_back(std::move(line));
        return retry;
    }
    // Source lines are added first, so elevated copies disable sources before any process is
    // ended.
    FillLines(L"--disable", places, room, retry.argumentLines);
    FillLines(L"--end", named, room, retry.argumentLines);
    return retry;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& whole) {
    std::vector<std::wstring> arguments;
    int count = 0;
    // Element 0 is the program's own name and is skipped; if the split fails, the empty result
    // parses as Window mode.
    LPWSTR* split = ::CommandLineToArgvW(whole.c_str(), &count);
    if (!split) return arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(split[i]);
    ::LocalFree(split);
    return arguments;
}

}  // namespace varnodel
