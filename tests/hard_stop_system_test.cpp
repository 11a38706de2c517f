// The real program stopped from outside at any moment, as a power cut, an administrator or the
// program it fights stops it: `--list-sources ... --disable-sources` and `--restore all` are
// ended with TerminateProcess at moments spread evenly over an unstopped run. After each stop,
// `--restore all` run twice puts every source back byte for byte, leaves none of the test's
// records in the journal, applies none twice, and every run that finished says truly what it did.
//
// Two groups: the user's own sources, turned off and put back by a copy with the user's rights
// alone, and the machine's, by an elevated copy. Four stops per group run always;
// VARNODEL_HARD_STOP_LONG=1 runs fifty per group.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/startup_journal.h"
#include "platform/result_output.h"
#include "platform/startup/registry_values.h"
#include "platform/unique_handle.h"
#include "tests/startup_test_support.h"
#include "tests/support/fixture_process.h"
#include "tests/support/program_under_test.h"

namespace varnodel {
namespace {

using nlohmann::json;
using testing::StartupTestName;

constexpr const wchar_t* kJournalKey = L"Software\\Varnodel\\StartupRecords";
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunOnceKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const wchar_t* kImageOptionsKey =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
constexpr const wchar_t* kSilentExitKey =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\SilentProcessExit";
constexpr const wchar_t* kWinlogonKey =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
// A run that takes longer than this is a hang, not a slow run.
constexpr DWORD kRunLimitMs = 120000;

bool LongVariant() {
    const char* asked = std::getenv("VARNODEL_HARD_STOP_LONG");
    return asked && *asked && std::string(asked) != "0";
}

// A folder of the test's own with the program whose sources are planted, removed with all it
// holds.
class TestFolder {
  public:
    TestFolder() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + StartupTestName(L"hard-stop");
        ::CreateDirectoryW(path_.c_str(), nullptr);
        program_ = path_ + L"\\pet.exe";
        ::CopyFileW(testing::FixtureProgramPath().c_str(), program_.c_str(), FALSE);
    }
    ~TestFolder() {
        WIN32_FIND_DATAW found{};
        const UniqueFindHandle search(::FindFirstFileW((path_ + L"\\*").c_str(), &found));
        if (search) {
            do {
                ::DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
            } while (::FindNextFileW(search.get(), &found));
        }
        ::RemoveDirectoryW(path_.c_str());
    }
    const std::wstring& Program() const { return program_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

  private:
    std::wstring path_;
    std::wstring program_;
};

std::string Hex(const void* data, size_t size) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof(two), "%02x", static_cast<const uint8_t*>(data)[i]);
        text += two;
    }
    return text;
}

// One source of the test's own in its real place, and how to read all of it that must come back.
struct Source {
    std::wstring name;       // as the program names it
    bool changeable = true;  // listed as one that can be turned off
    // Turned off by an unstopped run on this system. Wine makes the common Startup folder's
    // security up from the Unix file's mode, so an elevated copy never finds it the
    // administrators' alone and leaves its shortcuts as they are, saying so.
    bool turnsOff = true;
    std::function<std::string()> read;  // everything that must come back; "" when gone
    std::string original;
};

// ---- the places

std::function<std::string()> RegistryReader(HKEY root, REGSAM view, std::wstring path,
                                            std::wstring name) {
    return [=] {
        const std::optional<RawRegistryValue> value = testing::ReadRawValue(root, view, path, name);
        if (!value) return std::string();
        return std::to_string(value->type) + ":" + Hex(value->data.data(), value->data.size());
    };
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

HRESULT MakeShortcut(const std::wstring& file, const std::wstring& target,
                     const std::wstring& arguments) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, reinterpret_cast<void**>(&link));
    if (SUCCEEDED(result)) {
        IPersistFile* persist = nullptr;
        if (SUCCEEDED(result = link->SetPath(target.c_str())) &&
            SUCCEEDED(result = link->SetArguments(arguments.c_str())) &&
            SUCCEEDED(result = link->QueryInterface(IID_IPersistFile,
                                                    reinterpret_cast<void**>(&persist)))) {
            result = persist->Save(file.c_str(), TRUE);
            persist->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    return result;
}

// The file's bytes, its creation and last write times, and its attributes.
std::string ReadShortcutFile(const std::wstring& path) {
    const UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    FILE_BASIC_INFO basic{};
    ::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof(basic));
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return "created " + std::to_string(basic.CreationTime.QuadPart) + " written " +
           std::to_string(basic.LastWriteTime.QuadPart) + " attributes " +
           std::to_string(basic.FileAttributes) + " bytes " + Hex(bytes.data(), bytes.size());
}

// A service of the test's own that runs the program; deleted with the object.
class OwnService {
  public:
    OwnService(const std::wstring& name, const std::wstring& program, DWORD startType)
        : name_(name) {
        manager_.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!manager_) return;
        // Gone at once should a killed run leave it for the prefix to start.
        const std::wstring command = L"\"" + program + L"\" --lifetime-ms 1";
        service_.reset(::CreateServiceW(manager_.get(), name.c_str(), name.c_str(),
                                        SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
                                        SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr,
                                        nullptr, nullptr, nullptr));
    }
    ~OwnService() {
        if (service_) ::DeleteService(service_.get());
    }
    bool Made() const { return static_cast<bool>(service_); }

    // Its settings as the service manager gives them; "" when it is gone.
    std::string Read() const {
        const UniqueServiceHandle service(
            ::OpenServiceW(manager_.get(), name_.c_str(), SERVICE_QUERY_CONFIG));
        if (!service) return {};
        std::vector<BYTE> buffer(8192);
        DWORD needed = 0;
        if (!::QueryServiceConfigW(service.get(),
                                   reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                   static_cast<DWORD>(buffer.size()), &needed)) {
            return "unreadable";
        }
        const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
        return "start " + std::to_string(config->dwStartType) + " type " +
               std::to_string(config->dwServiceType) + " errors " +
               std::to_string(config->dwErrorControl) + " binary " +
               Utf8(config->lpBinaryPathName ? config->lpBinaryPathName : L"");
    }

    // Services of the test's own that killed runs left.
    static void RemoveLeftovers() {
        const UniqueServiceHandle manager(
            ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!manager) return;
        std::vector<BYTE> buffer(256 * 1024);
        DWORD needed = 0, count = 0, resume = 0;
        if (!::EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                     SERVICE_STATE_ALL, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), &needed, &count, &resume,
                                     nullptr)) {
            return;
        }
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        const std::wstring prefix = testing::kStartupTestPrefix;
        for (DWORD i = 0; i < count; ++i) {
            const std::wstring name = entries[i].lpServiceName;
            if (name.starts_with(prefix) &&
                testing::TaggedRunHasEnded(name.substr(prefix.size()))) {
                const UniqueServiceHandle left(
                    ::OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
                if (left) ::DeleteService(left.get());
            }
        }
    }

  private:
    std::wstring name_;
    UniqueServiceHandle manager_;
    UniqueServiceHandle service_;
};

// ---- the journal

struct JournalRecord {
    std::wstring id;
    bool done = false;
    bool machineStore = false;
};

// The test's records in both stores of the journal, by the name of their source.
std::multimap<std::wstring, JournalRecord> RecordsOf(const std::vector<Source>& sources) {
    std::multimap<std::wstring, JournalRecord> found;
    for (const bool machine : {false, true}) {
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kJournalKey, 0,
                            KEY_QUERY_VALUE | (machine ? KEY_WOW64_64KEY : 0),
                            &opened) != ERROR_SUCCESS) {
            continue;
        }
        const UniqueRegistryKey key(opened);
        std::vector<NamedRegistryValue> values;
        ReadRegistryValues(key.get(), values);
        for (const NamedRegistryValue& value : values) {
            std::wstring text(value.value.data.size() / sizeof(wchar_t), L'\0');
            std::memcpy(text.data(), value.value.data.data(), text.size() * sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0') text.pop_back();
            const std::optional<StartupRecord> record = ParseStartupRecord(text);
            for (const Source& source : sources) {
                // A record that can't be read is the test's when it names one of its sources.
                if (record ? record->name == source.name
                           : text.find(source.name) != std::wstring::npos) {
                    found.insert({source.name, {value.name, record && record->done, machine}});
                }
            }
        }
    }
    return found;
}

// ---- the program, run and stopped

struct Run {
    bool finished = false;
    DWORD exitCode = 0;
    DWORD ms = 0;
    json result;
};

// Runs the real program with the arguments, with the token (null: this process's), and ends it
// after `stopAfterMs` when it still runs then.
Run RunProgram(const TestFolder& folder, const std::wstring& arguments, HANDLE token,
               std::optional<DWORD> stopAfterMs) {
    static int counter = 0;
    const std::wstring output = folder.File(L"output-" + std::to_wstring(++counter) + L".json");
    ::DeleteFileW(output.c_str());
    Run run;
    const DWORD start = ::GetTickCount();
    const UniqueKernelHandle process =
        testing::StartProcess(testing::ProgramUnderTest::ProgramPath() + L" " + arguments +
                                  L" --no-window --format json --output \"" + output + L"\"",
                              nullptr, DETACHED_PROCESS, L"", token);
    if (!process) return run;
    const DWORD wait = stopAfterMs ? *stopAfterMs : kRunLimitMs;
    if (::WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 99);
        ::WaitForSingleObject(process.get(), 10000);
        run.ms = ::GetTickCount() - start;
        return run;
    }
    run.ms = ::GetTickCount() - start;
    ::GetExitCodeProcess(process.get(), &run.exitCode);
    std::ifstream file(output.c_str(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    run.finished = true;
    run.result = json::parse(text, nullptr, false);
    return run;
}

// What a sequence of runs found, stopped at a moment or not.
struct Sequence {
    std::vector<Run> runs;  // those that finished
    std::optional<size_t> stoppedStep;
    DWORD ms = 0;
};

std::vector<std::string> Snapshot(const std::vector<Source>& sources) {
    std::vector<std::string> states;
    for (const Source& source : sources) states.push_back(source.read());
    return states;
}

// One group of sources and the runs that turn them off and put them back.
class HardStopGroup {
  public:
    HardStopGroup(const char* group, const TestFolder& folder, std::vector<Source> sources,
                  bool asUser)
        : group_(group),
          folder_(folder),
          sources_(std::move(sources)),
          user_(asUser ? testing::TokenWithoutElevation() : UniqueKernelHandle()) {
        for (Source& source : sources_) source.original = source.read();
    }

    // Every source is planted, and listed by the run as the program sees it.
    void ExpectListed(const Run& listed) {
        for (const Source& source : sources_) {
            EXPECT_FALSE(source.original.empty()) << Utf8(source.name);
            bool found = false;
            for (const json& row : listed.result["sources"]) {
                if (row["name"] != Utf8(source.name)) continue;
                found = true;
                EXPECT_EQ(row["can_turn_off"].get<bool>(), source.changeable) << Utf8(source.name);
            }
            EXPECT_TRUE(found) << Utf8(source.name) << "\n" << listed.result.dump();
        }
    }

    // Measures an unstopped run of each action, then stops each at k/(N+1) of its length: of the
    // latest unstopped run's, as a loaded machine makes one run take twice as long as the next.
    void StopEverywhere(int stopsPerAction) {
        const Sequence disabled = RunDisable(std::nullopt);
        ASSERT_EQ(disabled.runs.size(), 1u);
        ExpectListed(disabled.runs[0]);
        for (const Source& source : sources_) {
            if (source.changeable && source.turnsOff) {
                EXPECT_NE(source.read(), source.original) << Utf8(source.name);
            }
        }
        const Sequence restored = RunRestore(std::nullopt);
        ASSERT_FALSE(restored.stoppedStep);
        ExpectAllBack("measure");
        std::printf("[hard stop] %s: unstopped disable %lu ms, restore %lu ms\n", group_,
                    static_cast<unsigned long>(disabled.ms),
                    static_cast<unsigned long>(restored.ms));

        for (int k = 1; k <= stopsPerAction; ++k) {
            const DWORD at = static_cast<DWORD>(uint64_t{disableMs_} * k / (stopsPerAction + 1));
            const Sequence stopped = RunDisable(at);
            Report("disable", k, stopsPerAction, at, stopped);
            PutBackTwice("disable", k);
        }
        for (int k = 1; k <= stopsPerAction; ++k) {
            const DWORD at = static_cast<DWORD>(uint64_t{restoreMs_} * k / (stopsPerAction + 1));
            RunDisable(std::nullopt);
            const Sequence stopped = RunRestore(at);
            Report("restore", k, stopsPerAction, at, stopped);
            PutBackTwice("restore", k);
        }
    }

  private:
    struct Step {
        std::wstring arguments;
        HANDLE token;
    };

    Sequence RunDisable(std::optional<DWORD> stopAt) {
        const std::wstring arguments =
            L"--list-sources \"" + folder_.Program() + L"\" --disable-sources";
        const Sequence sequence = RunSteps({{arguments, user_.get()}}, stopAt);
        if (!stopAt && !sequence.stoppedStep) disableMs_ = sequence.ms;
        return sequence;
    }

    Sequence RunRestore(std::optional<DWORD> stopAt) {
        const Sequence sequence = RunSteps({{L"--restore all", user_.get()}}, stopAt);
        if (!stopAt && !sequence.stoppedStep) restoreMs_ = sequence.ms;
        return sequence;
    }

    Sequence RunSteps(const std::vector<Step>& steps, std::optional<DWORD> stopAt) {
        Sequence sequence;
        for (size_t i = 0; i < steps.size(); ++i) {
            std::optional<DWORD> left;
            if (stopAt) left = *stopAt > sequence.ms ? *stopAt - sequence.ms : 0;
            const std::vector<std::string> before = Snapshot(sources_);
            const auto recordsBefore = RecordsOf(sources_);
            Run run = RunProgram(folder_, steps[i].arguments, steps[i].token, left);
            sequence.ms += run.ms;
            if (!run.finished) {
                sequence.stoppedStep = i;
                return sequence;
            }
            ExpectTruthful(run, before, recordsBefore);
            sequence.runs.push_back(std::move(run));
        }
        return sequence;
    }

    // What a finished run says it did is what it did to the test's sources and records.
    void ExpectTruthful(const Run& run, const std::vector<std::string>& before,
                        const std::multimap<std::wstring, JournalRecord>& recordsBefore) {
        ASSERT_FALSE(run.result.is_discarded()) << "output is no JSON";
        EXPECT_EQ(run.result["exit_code"].get<DWORD>(), run.exitCode);
        EXPECT_LE(run.exitCode, 3u) << "an exit code the program never gives: a crash";
        const std::vector<std::string> after = Snapshot(sources_);
        const auto records = RecordsOf(sources_);
        const auto hasRecord = [&](const std::string& id, bool done) {
            for (const auto& [name, record] : records) {
                if (Utf8(record.id) == id && (!done || record.done)) return true;
            }
            return false;
        };
        std::set<std::wstring> told;
        for (const json& change : run.result["changes"]) {
            for (size_t i = 0; i < sources_.size(); ++i) {
                const Source& source = sources_[i];
                if (change["name"] != Utf8(source.name)) continue;
                SCOPED_TRACE(change.dump());
                const std::string result = change["result"];
                if (change["action"] == "disable") {
                    if (result == "turned_off") {
                        told.insert(source.name);
                        EXPECT_NE(after[i], source.original) << "said off, still on";
                        EXPECT_TRUE(hasRecord(change["record_id"], true)) << "no done record";
                    } else {
                        EXPECT_EQ(after[i], before[i]) << "changed, said not";
                        if (!change["record_id"].is_null()) {
                            EXPECT_TRUE(hasRecord(change["record_id"], false));
                        }
                    }
                } else if (result == "restored") {
                    told.insert(source.name);
                    EXPECT_EQ(after[i], source.original) << "said restored, isn't";
                    EXPECT_FALSE(hasRecord(change["record_id"], false)) << "record left";
                } else {
                    EXPECT_EQ(after[i], before[i]) << "changed, said not";
                    EXPECT_TRUE(hasRecord(change["record_id"], false)) << "record lost";
                }
            }
        }
        for (size_t i = 0; i < sources_.size(); ++i) {
            if (after[i] != before[i]) {
                EXPECT_TRUE(told.contains(sources_[i].name))
                    << Utf8(sources_[i].name) << " changed, and the output doesn't say";
            }
        }
        // A record that went was put back, or undone, in this run.
        for (const auto& [name, record] : recordsBefore) {
            const bool gone = std::none_of(records.begin(), records.end(),
                                           [&](const auto& r) { return r.second.id == record.id; });
            if (gone) {
                EXPECT_TRUE(told.contains(name) || after == before)
                    << Utf8(name) << ": record " << Utf8(record.id) << " went unsaid";
            }
        }
    }

    // Two unstopped rounds of putting back: the first brings everything back, the second finds
    // nothing of the test's left to do.
    void PutBackTwice(const char* action, int k) {
        SCOPED_TRACE(std::string(group_) + " " + action + " stop " + std::to_string(k));
        const Sequence first = RunRestore(std::nullopt);
        const Sequence second = RunRestore(std::nullopt);
        ASSERT_FALSE(first.stoppedStep || second.stoppedStep);
        for (const Run& run : second.runs) {
            for (const json& change : run.result["changes"]) {
                for (const Source& source : sources_) {
                    EXPECT_NE(change["name"], Utf8(source.name))
                        << "applied twice: " << change.dump();
                }
            }
        }
        ExpectAllBack(action);
    }

    void ExpectAllBack(const std::string& when) {
        for (const Source& source : sources_) {
            EXPECT_EQ(source.read(), source.original) << when << ": " << Utf8(source.name);
        }
        for (const auto& [name, record] : RecordsOf(sources_)) {
            ADD_FAILURE() << when << ": record left for " << Utf8(name) << " " << Utf8(record.id);
        }
    }

    // One line of the table: the stop, and what it left before the putting back.
    void Report(const char* action, int k, int n, DWORD at, const Sequence& stopped) {
        int changed = 0, changeable = 0;
        for (const Source& source : sources_) {
            if (!source.changeable) {
                EXPECT_EQ(source.read(), source.original) << "never changed: " << Utf8(source.name);
                continue;
            }
            ++changeable;
            if (source.read() != source.original) ++changed;
        }
        int pending = 0, done = 0;
        for (const auto& [name, record] : RecordsOf(sources_)) (record.done ? done : pending)++;
        std::printf(
            "[hard stop] %-9s %-7s %2d/%d at %5lu ms: %s; %d of %d sources off; "
            "records %d done, %d unmarked\n",
            group_, action, k, n + 1, static_cast<unsigned long>(at),
            stopped.stoppedStep
                ? ("stopped in run " + std::to_string(*stopped.stoppedStep + 1)).c_str()
                : "finished first",
            changed, changeable, done, pending);
    }

    const char* group_;
    const TestFolder& folder_;
    std::vector<Source> sources_;
    // The user's own token without elevation, for the user's own sources; null: this process's.
    UniqueKernelHandle user_;
    // How long the latest unstopped run of each action took.
    DWORD disableMs_ = 0;
    DWORD restoreMs_ = 0;
};

int StopsPerAction() {
    return LongVariant() ? 25 : 2;
}

// ---- the groups: the user's own sources, which a copy with the user's rights turns off and puts
// back, and the machine's, which an elevated copy does

// A registry value of the test's own, set to exactly these bytes; removed with its keys.
struct PlantedValue {
    HKEY root;
    REGSAM view;
    std::wstring key;
    std::wstring valueName;
    DWORD type;
    std::vector<uint8_t> bytes;
    std::wstring listedAs;  // empty: the value's name
};

// Sets the values and adds them to the sources; false when one can't be set.
bool PlantValues(const std::vector<PlantedValue>& values,
                 std::vector<std::unique_ptr<testing::ValueGuard>>& guards,
                 std::vector<Source>& sources) {
    for (const PlantedValue& value : values) {
        guards.push_back(std::make_unique<testing::ValueGuard>(value.root, value.view, value.key,
                                                               value.valueName));
        if (testing::SetRawValue(value.root, value.view, value.key, value.valueName, value.type,
                                 value.bytes) != ERROR_SUCCESS) {
            return false;
        }
        sources.push_back({value.listedAs.empty() ? value.valueName : value.listedAs,
                           true,
                           true,
                           RegistryReader(value.root, value.view, value.key, value.valueName),
                           {}});
    }
    return true;
}

// Two shortcuts to the program in the user's or the common Startup folder, removed at the end.
class PlantedShortcuts {
  public:
    PlantedShortcuts(bool common, const std::wstring& program, std::vector<Source>& sources) {
        for (const wchar_t* what : {L"a", L"b"}) {
            const std::wstring name =
                StartupTestName(std::wstring(common ? L"common-" : L"user-") + what) + L".lnk";
            const std::wstring file =
                KnownFolder(common ? FOLDERID_CommonStartup : FOLDERID_Startup) + L"\\" + name;
            made_ = made_ && MakeShortcut(file, program, std::wstring(L"--") + what) == S_OK;
            files_.push_back(file);
            sources.push_back({name, true, !common, [file] { return ReadShortcutFile(file); }, {}});
        }
    }
    ~PlantedShortcuts() {
        for (const std::wstring& file : files_) ::DeleteFileW(file.c_str());
    }
    bool Made() const { return made_; }

  private:
    std::vector<std::wstring> files_;
    bool made_ = true;
};

// What the folders that keep turned-off shortcuts hold: a folder for each.
std::set<std::wstring> HeldFolders() {
    std::set<std::wstring> held;
    for (const KNOWNFOLDERID& id : {FOLDERID_LocalAppData, FOLDERID_ProgramData}) {
        const std::wstring hold = KnownFolder(id) + L"\\Varnodel\\StartupShortcuts";
        WIN32_FIND_DATAW found{};
        const UniqueFindHandle search(::FindFirstFileW((hold + L"\\*").c_str(), &found));
        if (!search) continue;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") held.insert(hold + L"\\" + name);
        } while (::FindNextFileW(search.get(), &found));
    }
    return held;
}

TEST(HardStop, TheUsersOwnSourcesComeBackByteForByte) {
    testing::RemoveStartupTestLeftovers();
    const TestFolder folder;
    const std::wstring quoted = L"\"" + folder.Program() + L"\"";
    std::vector<std::unique_ptr<testing::ValueGuard>> guards;
    std::vector<Source> sources;
    ASSERT_TRUE(PlantValues(
        {
            {HKEY_CURRENT_USER,
             KEY_WOW64_64KEY,
             kRunKey,
             StartupTestName(L"run"),
             REG_SZ,
             testing::TextBytes(quoted + L" --from-run"),
             {}},
            // Expandable and without its null: both come back as they were.
            {HKEY_CURRENT_USER,
             KEY_WOW64_64KEY,
             kRunKey,
             StartupTestName(L"run-expand"),
             REG_EXPAND_SZ,
             testing::TextBytes(quoted + L" %USERNAME%", false),
             {}},
            {HKEY_CURRENT_USER,
             KEY_WOW64_64KEY,
             kRunOnceKey,
             StartupTestName(L"run-once"),
             REG_SZ,
             testing::TextBytes(quoted),
             {}},
        },
        guards, sources));
    // The user's own shell: listed, never changed.
    ASSERT_FALSE(testing::ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kWinlogonKey, L"Shell"))
        << "the prefix has a user's shell of its own";
    ASSERT_TRUE(PlantValues({{HKEY_CURRENT_USER,
                              KEY_WOW64_64KEY,
                              kWinlogonKey,
                              L"Shell",
                              REG_SZ,
                              testing::TextBytes(quoted),
                              {}}},
                            guards, sources));
    sources.back().changeable = false;
    const std::set<std::wstring> heldBefore = HeldFolders();
    {
        const PlantedShortcuts shortcuts(false, folder.Program(), sources);
        ASSERT_TRUE(shortcuts.Made());
        HardStopGroup group("user's", folder, std::move(sources), true);
        group.StopEverywhere(StopsPerAction());
    }
    // Nothing is left where shortcuts were kept, an empty folder included.
    EXPECT_EQ(HeldFolders(), heldBefore);
}

TEST(HardStop, TheMachinesSourcesComeBackByteForByte) {
    testing::RemoveStartupTestLeftovers();
    OwnService::RemoveLeftovers();
    const TestFolder folder;
    const std::wstring quoted = L"\"" + folder.Program() + L"\"";
    const std::wstring debugged64 = StartupTestName(L"debugged64.exe");
    const std::wstring debugged32 = StartupTestName(L"debugged32.exe");
    const std::wstring watched = StartupTestName(L"watched.exe");
    const std::wstring options = std::wstring(kImageOptionsKey) + L"\\";
    const std::wstring silentExit = std::wstring(kSilentExitKey) + L"\\";
    std::vector<std::unique_ptr<testing::ValueGuard>> guards;
    std::vector<Source> sources;
    ASSERT_TRUE(PlantValues(
        {
            {HKEY_LOCAL_MACHINE,
             KEY_WOW64_64KEY,
             kRunKey,
             StartupTestName(L"run-64"),
             REG_SZ,
             testing::TextBytes(quoted + L" /machine"),
             {}},
            {HKEY_LOCAL_MACHINE,
             KEY_WOW64_32KEY,
             kRunKey,
             StartupTestName(L"run-32"),
             REG_EXPAND_SZ,
             testing::TextBytes(quoted + L" /wow", false),
             {}},
            {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, options + debugged64, L"Debugger", REG_SZ,
             testing::TextBytes(quoted), debugged64},
            {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, options + debugged32, L"Debugger", REG_SZ,
             testing::TextBytes(quoted + L" -d"), debugged32},
            {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, silentExit + watched, L"MonitorProcess", REG_SZ,
             testing::TextBytes(quoted + L" -m"), watched},
        },
        guards, sources));
    std::vector<std::unique_ptr<OwnService>> services;
    for (const auto& [what, startType] : {std::pair{L"service-demand", SERVICE_DEMAND_START},
                                          {L"service-auto", SERVICE_AUTO_START}}) {
        const std::wstring name = StartupTestName(what);
        services.push_back(std::make_unique<OwnService>(name, folder.Program(), startType));
        ASSERT_TRUE(services.back()->Made());
        const OwnService* service = services.back().get();
        sources.push_back({name, true, true, [service] { return service->Read(); }, {}});
    }
    const PlantedShortcuts shortcuts(true, folder.Program(), sources);
    ASSERT_TRUE(shortcuts.Made());

    HardStopGroup group("machine's", folder, std::move(sources), false);
    group.StopEverywhere(StopsPerAction());
}

}  // namespace
}  // namespace varnodel
