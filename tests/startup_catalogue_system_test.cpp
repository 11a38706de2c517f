/*
 * Runs the startup catalogue against the real registry and the current user's Startup folder. One
 * made-up program is planted in four sources: a per-user Run value, a machine Run value in the
 * 32-bit view, an Image File Execution Options Debugger value, and a shortcut. The test then
 * checks that FindStartupSources finds all four and that TurnOffStartupSources removes them. It
 * also checks that they are recorded in the user and machine journals, and that
 * RestoreStartupRecords puts back the same value types, the same bytes and a byte-identical
 * shortcut. RegistryStartupServices joins the real kinds and journal store, pointed at scratch
 * places, so the catalogue runs as the program will run it.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "catalogue/startup_journal.h"
#include "platform/startup/startup_journal_store.h"
#include "platform/startup/startup_registry.h"
#include "platform/startup/startup_shortcuts.h"
#include "tests/startup_test_support.h"

namespace varnodel {
namespace {

namespace fs = std::filesystem;
using testing::ReadRawValue;
using testing::SetRawValue;
using testing::StartupTestName;
using testing::TextBytes;
using testing::ValueGuard;

// The Run key is read under both hives, each through an explicit WOW64 view chosen at each use.
constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Each subkey here is named after an executable image. The Debugger value under the test's subkey
// counts as one of the four sources.
constexpr const wchar_t* kImageOptions =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";

// The registry's and the Startup folders' readers and the registry journal, as the program
// will put them together, with places of the test's own.
class RegistryStartupServices final : public StartupServices {
  public:
    // The shortcuts' reader as a copy without elevation has it, whatever the test runs as.
    explicit RegistryStartupServices(const StartupPlaces& places)
        : kinds_(CreateRegistryStartupKinds()), journal_(CreateRegistryJournalStore(places)) {
        // The shortcut kind is appended after the registry kinds, so Kinds() lists it last.
        kinds_.push_back(CreateStartupShortcutKind(places, [] { return false; }));
    }
    // Returns non-owning pointers, which stay valid only while this object lives.
    std::vector<StartupKindAccess*> Kinds() override {
        std::vector<StartupKindAccess*> kinds;
        for (const auto& kind : kinds_) kinds.push_back(kind.get());
        return kinds;
    }
    StartupJournalStore& Journal() override { return *journal_; }
    std::wstring ExpandEnvironment(const std::wstring& text) override {
        wchar_t expanded[4096] = {};
        // The return value counts the terminator. It is 0 on failure and above 4096 when the
        // buffer is too small, and in either case the text is returned unexpanded.
        const DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), expanded, 4096);
        return length > 0 && length <= 4096 ? std::wstring(expanded) : text;
    }
    std::wstring WindowsFolder() override {
        wchar_t folder[MAX_PATH] = {};
        // On success this returns the length without the terminator. If the buffer is too small it
        // returns the size needed, which is MAX_PATH or more, and on failure it returns 0. Both of
        // the latter give an empty folder.
        const UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH);
        return std::wstring(folder, length < MAX_PATH ? length : 0);
    }
    uint64_t Now() override {
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        // Joins the two FILETIME halves into one count of 100-nanosecond intervals since 1601.
        return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    }

  private:
    std::vector<std::unique_ptr<StartupKindAccess>> kinds_;
    std::unique_ptr<StartupJournalStore> journal_;
};

// Creates a shell link to `target` and saves it as `file`. The result is the first failing
// HRESULT, or else the result of Save.
HRESULT MakeShortcut(const std::wstring& file, const std::wstring& target) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, reinterpret_cast<void**>(&link));
    if (SUCCEEDED(result)) {
        IPersistFile* persist = nullptr;
        if (SUCCEEDED(result = link->SetPath(target.c_str())) &&
            SUCCEEDED(result = link->QueryInterface(IID_IPersistFile,
                                                    reinterpret_cast<void**>(&persist)))) {
            result = persist->Save(file.c_str(), TRUE);
            persist->Release();
        }
        link->Release();
    }
    // CoInitializeEx returns S_FALSE when COM was already initialised on this thread, and that
    // still needs balancing. A failure such as a mode change must not be balanced.
    if (SUCCEEDED(com)) ::CoUninitialize();
    return result;
}

std::wstring StartupFolder() {
    wchar_t* path = nullptr;
    std::wstring folder;
    // The returned buffer is freed whether or not the call succeeded; on failure the folder stays
    // empty.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Startup, 0, nullptr, &path))) folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

TEST(StartupCatalogueOnTheSystem, EverySourceOfAProgramIsFoundTurnedOffRecordedAndPutBack) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const fs::path scratch = fs::path(temp) / StartupTestName(L"catalogue");
    StartupPlaces places;
    // Both hives use the same journal key; a guard per hive covers it.
    places.journalKey = L"Software\\Varnodel\\" + StartupTestName(L"catalogue-journal");
    places.userShortcutHold = (scratch / L"user").wstring();
    places.commonShortcutHold = (scratch / L"common").wstring();
    const testing::CreatedKeyGuard userJournal(HKEY_CURRENT_USER, 0, places.journalKey);
    const testing::CreatedKeyGuard machineJournal(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY,
                                                  places.journalKey);

    // Not a real program: nothing here starts it.
    const std::wstring folder = L"C:\\VarnodelTest\\" + StartupTestName(L"program");
    // The space in the file name means a spaced path must be told apart from the arguments that
    // follow it.
    const std::wstring program = folder + L"\\start up.exe";
    const std::wstring userValue = StartupTestName(L"catalogue-user");
    const std::wstring machineValue = StartupTestName(L"catalogue-machine");
    const std::wstring image = StartupTestName(L"catalogue.exe");
    const std::wstring imageKey = std::wstring(kImageOptions) + L"\\" + image;
    const ValueGuard userGuard(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, userValue);
    // The user value is in the 64-bit view and the machine value in the 32-bit view, so both views
    // of Run are searched.
    const ValueGuard machineGuard(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRun, machineValue);
    const testing::CreatedKeyGuard imageGuard(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, imageKey);
    // `substr(2)` drops "C:", so the value reads %SystemDrive%\VarnodelTest\…\start up.exe
    // --minimized. The path is unquoted and needs expanding.
    const std::vector<uint8_t> userBytes =
        TextBytes(L"%SystemDrive%" + program.substr(2) + L" --minimized");
    const std::vector<uint8_t> machineBytes = TextBytes(L"\"" + program + L"\" /background");
    const std::vector<uint8_t> debuggerBytes = TextBytes(L"\"" + program + L"\"");
    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, userValue, REG_EXPAND_SZ,
                          userBytes),
              ERROR_SUCCESS);
    ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRun, machineValue, REG_SZ,
                          machineBytes),
              ERROR_SUCCESS);
    ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, imageKey, L"Debugger", REG_SZ,
                          debuggerBytes),
              ERROR_SUCCESS);
    const fs::path shortcut = fs::path(StartupFolder()) / (StartupTestName(L"catalogue") + L".lnk");
    ASSERT_EQ(MakeShortcut(shortcut.wstring(), program), S_OK);
    // Declared after the shortcut exists, so it also runs when a later ASSERT returns early.
    // Passing an error_code keeps remove_all from throwing in a destructor.
    struct RemoveAtEnd {
        std::vector<fs::path> paths;
        ~RemoveAtEnd() {
            std::error_code ignored;
            for (const fs::path& path : paths) fs::remove_all(path, ignored);
        }
    } removeAtEnd{{shortcut, scratch}};
    // The original shortcut bytes are kept, so the restored file can be compared byte for byte.
    const std::vector<char> shortcutBytes = [&] {
        std::ifstream in(shortcut, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }();

    RegistryStartupServices services(places);
    const std::vector<StartupSourceRow> rows = FindStartupSources({{program}, {}}, services);
    std::vector<StartupSourceRow> ours;
    for (const StartupSourceRow& row : rows) {
        EXPECT_EQ(row.readError, 0u) << StartupKindText(row.entry.kind).size();
        if (row.readError == 0) ours.push_back(row);
    }
    // Exactly the four planted sources are expected, and each must be allowed to be turned off and
    // must name the program, ignoring case.
    ASSERT_EQ(ours.size(), 4u);
    for (const StartupSourceRow& row : ours) {
        EXPECT_TRUE(row.CanTurnOff()) << ::testing::PrintToString(row.refusal);
        EXPECT_EQ(::CompareStringOrdinal(row.program.c_str(), -1, program.c_str(), -1, TRUE),
                  CSTR_EQUAL);
    }

    const std::vector<StartupChange> changes = TurnOffStartupSources(ours, services, true);
    for (const StartupChange& change : changes) {
        EXPECT_EQ(change.result, StartupChangeResult::TurnedOff)
            << ::testing::PrintToString(StartupChangeText(change));
    }
    // Each source is gone: both Run values, the Debugger value and the shortcut file.
    EXPECT_FALSE(ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, userValue));
    EXPECT_FALSE(ReadRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRun, machineValue));
    EXPECT_FALSE(ReadRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, imageKey, L"Debugger"));
    EXPECT_FALSE(fs::exists(shortcut));
    // A second search over the same program finds exactly four fewer rows.
    EXPECT_TRUE(FindStartupSources({{program}, {}}, services).size() == rows.size() - 4);

    // Both stores hold records, the machine's trusted, each marked done.
    const std::vector<StartupRecordRow> records = ReadStartupRecords(services, false);
    // The machine-wide sources (the machine Run value and the Debugger value) go to the machine
    // store, and the other two go to the user's. That split gives the count of 2 checked below.
    ASSERT_EQ(records.size(), 4u);
    std::vector<StartupRecordKey> keys;
    size_t machineRecords = 0;
    for (const StartupRecordRow& record : records) {
        EXPECT_TRUE(record.refusal.empty()) << ::testing::PrintToString(record.refusal);
        EXPECT_TRUE(record.record.done);
        EXPECT_EQ(record.record.machineStore, record.record.machineWide);
        machineRecords += record.record.machineStore ? 1 : 0;
        keys.push_back(StartupRecordKey{record.record.machineStore, record.record.id});
    }
    EXPECT_EQ(machineRecords, 2u);

    // The user's own by a copy without elevation, the machine's by an elevated one.
    for (const bool elevated : {false, true}) {
        std::vector<StartupRecordKey> ofStore;
        for (const StartupRecordKey& key : keys) {
            if (key.machineStore == elevated) ofStore.push_back(key);
        }
        for (const StartupRestoreOutcome& outcome :
             RestoreStartupRecords(ofStore, services, elevated)) {
            EXPECT_EQ(outcome.result, StartupRestoreResult::Restored)
                << ::testing::PrintToString(StartupRestoreText(outcome));
        }
    }
    // Each value comes back with its original type and bytes, so REG_EXPAND_SZ still holds the
    // unexpanded %SystemDrive%.
    EXPECT_EQ(ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, userValue),
              (RawRegistryValue{REG_EXPAND_SZ, userBytes}));
    EXPECT_EQ(ReadRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRun, machineValue),
              (RawRegistryValue{REG_SZ, machineBytes}));
    EXPECT_EQ(ReadRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, imageKey, L"Debugger"),
              (RawRegistryValue{REG_SZ, debuggerBytes}));
    std::ifstream in(shortcut, std::ios::binary);
    EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(in), {}), shortcutBytes);
    // Once every record is restored, the journal holds nothing.
    EXPECT_TRUE(services.Journal().ReadAll().empty());
}

}  // namespace
}  // namespace varnodel
