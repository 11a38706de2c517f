#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/command_file.h"
#include "catalogue/startup_sources.h"

// Finding the places that start given programs, and what the list says of each.
namespace varnodel {

// The programs whose start-up sources are wanted: their full paths, and the services that
// their launchers host.
struct StartupQuery {
    std::vector<std::wstring> programs;
    std::vector<std::wstring> serviceNames;
};

// One row of the list "启动来源": a place that starts one of the programs, or a kind that could
// not be read at all.
struct StartupSourceRow {
    StartupEntry entry;
    std::wstring program;  // the program it starts, or the script or library a host runs
    StartedFile::What what = StartedFile::What::Program;
    std::wstring host;       // the host that runs a script or library, "powershell.exe"
    std::wstring refusal;    // why it is never changed, in the user's words; empty when it may be
    uint32_t readError = 0;  // not zero: the kind `entry.kind` could not be read, with this error

    bool CanTurnOff() const { return readError == 0 && refusal.empty(); }
};

// What an entry's state is called: its stable key, which scripts read, and its words, in which
// "%1" stands for the state's subject (an image's name, a filter's name).
struct StartupStateName {
    StartupStateKey value;
    const char* key;  // stable: scripts read it; never change one once released
    const wchar_t* words;
};
std::span<const StartupStateName> StartupStateNames();

std::string StartupStateKeyName(StartupStateKey key);

// The entry's state in the user's words, with what its kind adds to the key's words: a
// service's run state and recovery, a task's triggers and restarts ("已启用，登录时、每天").
std::wstring StartupStateText(const StartupState& state);

// The entry's name as users read it: "（默认）" for a key's unnamed value.
std::wstring StartupNameText(const StartupEntry& entry);

// Where the entry lives as users read it: the key with its view where the two views differ
// ("HKLM\...\Run（32 位）"), the WMI namespace with the consumer's filter.
std::wstring StartupLocationText(const StartupEntry& entry);

// What a kind's read error says of its sources: the system has none of that kind at all (no
// such service or namespace here), so there was nothing to read; or reading them was denied, so
// an administrator could.
bool StartupKindAbsent(uint32_t readError);
bool StartupReadDenied(uint32_t readError);

// Why a kind couldn't be read, in words a user can act on, with the system's code after it:
// "此系统不支持读取计划任务（0x80004001）".
std::wstring StartupReadErrorText(StartupKind kind, uint32_t error);

// The row's state column: the entry's state, the refusal, or why its kind couldn't be read; and,
// for a machine-wide source that may be turned off while the program runs without an
// administrator's rights, that it needs them.
std::wstring StartupRowStateText(const StartupSourceRow& row, bool elevated = true);

// Every place that starts one of the queried programs, read kind by kind; a kind that can't be
// read is one row saying so. Never changed: Winlogon's entries, every entry whose program lies
// under the Windows folder (services there are the system's own), and everything while the
// Windows folder is unknown.
std::vector<StartupSourceRow> FindStartupSources(const StartupQuery& query,
                                                 StartupServices& services);

// The entries named by kind and address, as the elevated copy is handed them, found afresh with
// the same refusals as above; names that no longer match an entry are left out.
std::vector<StartupSourceRow> FindStartupSourcesAt(
    const std::vector<std::pair<StartupKind, std::wstring>>& places, StartupServices& services);

}  // namespace varnodel
