#include "catalogue/elevated_retry.h"

#include "platform/startup/saved_fields.h"

namespace varnodel {

namespace {

// One source as --disable names it: KIND:HEX, the address's UTF-16 units four hex digits each.
std::wstring SourceArgument(StartupKind kind, const std::wstring& address) {
    return StartupKindName(kind) + L":" + HexOfUnits(address);
}

// Fills lines that start with `option` with the given arguments, each line within `room`
// characters and the most arguments a line may have.
void FillLines(const wchar_t* option, const std::vector<std::wstring>& arguments, size_t room,
               std::vector<std::wstring>& lines) {
    std::wstring line;
    size_t count = 0;
    for (const std::wstring& argument : arguments) {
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
    const size_t room = kMaxCommandLineChars > used ? kMaxCommandLineChars - used : 0;
    constexpr size_t kOptionChars = 10;  // " --disable"

    std::vector<std::wstring> named;
    for (const ProcessIdentity& process : processes) {
        if (!process.creationTime || process.processId == 0) continue;
        named.push_back(std::to_wstring(process.processId) + L":" +
                        std::to_wstring(*process.creationTime));
    }
    ElevatedRetry retry;
    std::vector<std::wstring> places;
    for (const auto& source : sources) {
        if (source.second.empty()) continue;
        std::wstring argument = SourceArgument(source.first, source.second);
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
    const size_t count = named.size() + places.size() + (named.empty() || places.empty() ? 0 : 1);
    if (line.size() <= room && count <= kMaxEndPairs) {
        if (!line.empty()) retry.argumentLines.push_back(std::move(line));
        return retry;
    }
    FillLines(L"--disable", places, room, retry.argumentLines);
    FillLines(L"--end", named, room, retry.argumentLines);
    return retry;
}

}  // namespace varnodel
