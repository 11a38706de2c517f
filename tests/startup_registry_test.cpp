/*
 * Tests the registry-backed startup kinds against the live registry. Each test writes values
 * through the raw helpers, then reads them back through a kind's Read. It then walks the same
 * order of calls: Capture first, then TurnOff, IsOff and Restore, all using the captured record.
 * Restore gets only the entry's address and that record. Afterward each test checks the registry's
 * type and bytes directly. The fixture builds the kinds and finds one by StartupKind, and every
 * value or key a test writes is held by a guard object for the rest of that test.
 */
#include "platform/startup/startup_registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "tests/startup_test_support.h"

namespace varnodel {
namespace {

using testing::EntriesNamed;
using testing::ReadRawValue;
using testing::SetRawValue;
using testing::StartupTestName;
using testing::TextBytes;
using testing::ValueGuard;

// Paths relative to a root, used both for raw writes and for the expected locations. The Run test
// compares case paths with these by pointer, not by text, so cases must store these very
// constants.
constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunOnce = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const wchar_t* kPolicyRun =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run";
constexpr const wchar_t* kImageOptions =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
constexpr const wchar_t* kSilentExit =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\SilentProcessExit";
constexpr const wchar_t* kWinlogon = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// gtest builds a new fixture for each test, so kinds_ is fresh per test and no reading carries
// over between tests.
class StartupRegistryTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite and ahead of any fixture constructor.
    static void SetUpTestSuite() { testing::RemoveStartupTestLeftovers(); }

    StartupRegistryTest() : kinds_(CreateRegistryStartupKinds()) {}

    // Searches kinds_ in order by Kind(). A missing kind records a non-fatal failure and returns
    // the first access, so the caller still gets a reference, but of the wrong kind. kinds_ must
    // not be empty.
    StartupKindAccess& Kind(StartupKind kind) {
        for (const auto& access : kinds_) {
            if (access->Kind() == kind) return *access;
        }
        ADD_FAILURE() << "no such kind";
        return *kinds_.front();
    }

    // The one entry of that name and location, read now; a failure when there is not one.
    std::optional<StartupEntry> OnlyEntry(StartupKind kind, const std::wstring& name,
                                          const std::wstring& location = {}) {
        // Reads the whole kind afresh on each call. A read error is a non-fatal failure, and
        // whatever entries came back are still searched.
        const StartupKindReading reading = Kind(kind).Read();
        EXPECT_EQ(reading.error, 0u);
        const std::vector<StartupEntry> found = EntriesNamed(reading, name, location);
        EXPECT_EQ(found.size(), 1u) << "entries named " << ::testing::PrintToString(name);
        if (found.size() != 1) return std::nullopt;
        return found.front();
    }

    // Unlike OnlyEntry, this ignores the reading's error and accepts any number of matches; a
    // reading with no entries counts as not listed.
    bool Listed(StartupKind kind, const std::wstring& name) {
        return !EntriesNamed(Kind(kind).Read(), name).empty();
    }

    // One access per registry kind from CreateRegistryStartupKinds, owned here. Kind() hands out
    // references into it.
    std::vector<std::unique_ptr<StartupKindAccess>> kinds_;
};

// The view an entry tells of a value just set: shared where the other view shows the same value
// (one key for both, as HKCU's and a 32-bit system's), else which view.
StartupRegistryView ViewOf(HKEY root, REGSAM view, const std::wstring& path,
                           const std::wstring& name) {
    // Picks the other WOW64 view: a 32-bit request is compared against the 64-bit view, and
    // anything else against the 32-bit view.
    const REGSAM other = view == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    // Equal optionals mean the same type and bytes in both views. If the other view lacks the
    // value, nullopt differs from the value read. Example: an HKLM Run value set through
    // KEY_WOW64_32KEY on a two-view system reads as absent through the 64-bit view, giving Only32.
    if (ReadRawValue(root, other, path, name) == ReadRawValue(root, view, path, name)) {
        return StartupRegistryView::Shared;
    }
    return view == KEY_WOW64_32KEY ? StartupRegistryView::Only32 : StartupRegistryView::Only64;
}

// One Run-style value to write raw, paired with what the reader should make of it.
struct RunCase {
    HKEY root;
    REGSAM view;
    const wchar_t* path;
    DWORD type;
    // Written exactly as given, so it can hold data a normal string write would not, such as no
    // terminating null or an odd length.
    std::vector<uint8_t> bytes;
    std::wstring command;  // what the reader gives
    // Turned into the value name by StartupTestName and shown by SCOPED_TRACE.
    const wchar_t* label;
};

TEST_F(StartupRegistryTest, RunValuesOfEveryKeyAndViewAreFoundTurnedOffAndPutBackByteForByte) {
    // The expected command for this case is the path alone, so the reader must drop the stray
    // trailing byte.
    std::vector<uint8_t> odd = TextBytes(L"C:\\VarnodelTest\\odd one.exe");
    odd.push_back(0x7f);  // an odd count of bytes
    std::vector<RunCase> cases = {
        {HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, REG_SZ,
         TextBytes(L"\"C:\\Program Files\\Varnodel Test\\tool.exe\" --flag \"a b\""),
         L"\"C:\\Program Files\\Varnodel Test\\tool.exe\" --flag \"a b\"", L"quoted"},
        // HKCU's keys are one for both views: the value is listed once, without a view.
        {HKEY_CURRENT_USER, KEY_WOW64_32KEY, kRunOnce, REG_SZ,
         TextBytes(L"C:\\VarnodelTest\\tool.exe /x"), L"C:\\VarnodelTest\\tool.exe /x",
         L"unquoted"},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kRun, REG_EXPAND_SZ,
         TextBytes(L"%ProgramFiles%\\Varnodel Test\\tool.exe -a"),
         L"%ProgramFiles%\\Varnodel Test\\tool.exe -a", L"expand"},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRun, REG_SZ,
         TextBytes(L"C:\\VarnodelTest\\no null.exe", false), L"C:\\VarnodelTest\\no null.exe",
         L"nonull"},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kPolicyRun, REG_SZ, odd,
         L"C:\\VarnodelTest\\odd one.exe", L"odd"},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRunOnce, REG_EXPAND_SZ,
         TextBytes(L"\"%SystemDrive%\\Varnodel Test\\once.exe\""),
         L"\"%SystemDrive%\\Varnodel Test\\once.exe\"", L"once32"},
    };
    // Each guard is made before its value is written, so a failed ASSERT part way through still
    // leaves every written value under a guard.
    std::vector<std::unique_ptr<ValueGuard>> guards;
    for (const RunCase& c : cases) {
        const std::wstring name = StartupTestName(c.label);
        guards.push_back(std::make_unique<ValueGuard>(c.root, c.view, c.path, name));
        ASSERT_EQ(SetRawValue(c.root, c.view, c.path, name, c.type, c.bytes), ERROR_SUCCESS)
            << ::testing::PrintToString(name);
        // Confirms the raw write round-trips, so later byte comparisons test the reader and
        // Restore, not the helpers.
        ASSERT_EQ(ReadRawValue(c.root, c.view, c.path, name), (RawRegistryValue{c.type, c.bytes}));
    }
    // Values of other types start nothing.
    const std::wstring binaryName = StartupTestName(L"binary");
    const ValueGuard binaryGuard(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, binaryName);
    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, binaryName, REG_BINARY,
                          TextBytes(L"C:\\VarnodelTest\\binary.exe")),
              ERROR_SUCCESS);
    // The binary value sits in the same HKCU Run key as the quoted case, so only its type keeps it
    // out of the reading.
    EXPECT_FALSE(Listed(StartupKind::RunValue, binaryName));

    // Every case goes through this one access.
    StartupKindAccess& run = Kind(StartupKind::RunValue);
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring name = StartupTestName(c.label);
        const std::optional<StartupEntry> entry = OnlyEntry(StartupKind::RunValue, name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->kind, StartupKind::RunValue);
        EXPECT_EQ(entry->commands, std::vector<std::wstring>{c.command});
        EXPECT_EQ(entry->location,
                  std::wstring(c.root == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"HKCU\\") + c.path);
        // ViewOf decides from the registry as it stands, so HKCU cases, and HKLM cases on a
        // one-view system, come out Shared.
        EXPECT_EQ(entry->view, ViewOf(c.root, c.view, c.path, name));
        EXPECT_EQ(entry->machineWide, c.root == HKEY_LOCAL_MACHINE);
        // The address alone tells, whatever a record may say of itself.
        EXPECT_EQ(run.MachineWideAt(entry->address), std::optional<bool>(entry->machineWide));
        EXPECT_EQ(entry->kind, StartupKind::RunValue);
        const bool everyone = c.root == HKEY_LOCAL_MACHINE;
        const StartupStateKey once = everyone ? StartupStateKey::RunsOnceAtNextLogonOfAnyone
                                              : StartupStateKey::RunsOnceAtNextLogon;
        const StartupStateKey policy = everyone ? StartupStateKey::RunsAtEveryLogonByPolicy
                                                : StartupStateKey::RunsAtLogonByPolicy;
        const StartupStateKey each =
            everyone ? StartupStateKey::RunsAtEveryLogon : StartupStateKey::RunsAtLogon;
        // Trace: HKLM with kRunOnce gives RunsOnceAtNextLogonOfAnyone; HKLM with kPolicyRun gives
        // RunsAtEveryLogonByPolicy; HKCU with kRun falls through to the last branch and gives
        // RunsAtLogon.
        EXPECT_EQ(entry->state.key, c.path == kRunOnce     ? once
                                    : c.path == kPolicyRun ? policy
                                                           : each);

        // The record is taken while the value is live. TurnOff checks against it, and Restore
        // writes it back.
        const StartupCapture capture = run.Capture(*entry);
        ASSERT_EQ(capture.error, 0u);
        EXPECT_FALSE(run.IsOff(*entry, capture.record));
        ASSERT_EQ(run.TurnOff(*entry, capture.record), 0u);
        EXPECT_TRUE(run.IsOff(*entry, capture.record));
        // Turning off deletes the value itself, at the same root, view and path.
        EXPECT_FALSE(ReadRawValue(c.root, c.view, c.path, name));
        EXPECT_FALSE(Listed(StartupKind::RunValue, name));

        // Restore is given the address and record only, not the entry.
        const StartupRestore restore = run.Restore(entry->address, capture.record);
        EXPECT_EQ(restore.result, StartupRestoreResult::Restored) << restore.error;
        const std::optional<RawRegistryValue> back = ReadRawValue(c.root, c.view, c.path, name);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type, c.type);
        // On a mismatch this prints both sizes and the record, the places where odd-length or
        // null-less data would show loss.
        EXPECT_EQ(back->data, c.bytes) << back->data.size() << " " << c.bytes.size() << " "
                                       << ::testing::PrintToString(capture.record);
        EXPECT_FALSE(run.IsOff(*entry, capture.record));
        // After restore, the reader again finds exactly one entry of the name.
        EXPECT_TRUE(OnlyEntry(StartupKind::RunValue, name));
    }
}

TEST_F(StartupRegistryTest, WhereTheViewsAreTwoKeysEachViewsValueIsItsOwnEntry) {
    // Only where the two views are separate keys can one name hold two values in HKLM's Run.
    if (!RegistryHasTwoViews()) GTEST_SKIP() << "a 32-bit system has one view";
    const std::wstring name = StartupTestName(L"both");
    const ValueGuard guard64(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kRun, name);
    const ValueGuard guard32(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRun, name);
    ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kRun, name, REG_SZ,
                          TextBytes(L"C:\\VarnodelTest\\both.exe")),
              ERROR_SUCCESS);
    ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRun, name, REG_SZ,
                          TextBytes(L"C:\\VarnodelTest\\both.exe")),
              ERROR_SUCCESS);
    // Both values hold the same text; only the view and the address tell them apart.
    const std::vector<StartupEntry> found = EntriesNamed(Kind(StartupKind::RunValue).Read(), name);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].address, found[1].address);
    EXPECT_NE(found[0].view, found[1].view);

    // Turning one off leaves the other.
    StartupKindAccess& run = Kind(StartupKind::RunValue);
    const StartupCapture capture = run.Capture(found[0]);
    ASSERT_EQ(run.TurnOff(found[0], capture.record), 0u);
    // Turning off the first value leaves the other view's value in a fresh reading.
    EXPECT_EQ(EntriesNamed(run.Read(), name).size(), 1u);
    // Restores the first, so the test ends with both values in place.
    EXPECT_EQ(run.Restore(found[0].address, capture.record).result, StartupRestoreResult::Restored);
}

TEST_F(StartupRegistryTest, AValueOfTheNameWithOtherDataSinceIsLeftAloneAndOneAsRecordedCounts) {
    const std::wstring name = StartupTestName(L"changed");
    const ValueGuard guard(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name);
    const std::vector<uint8_t> recorded = TextBytes(L"C:\\VarnodelTest\\first.exe");
    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name, REG_SZ, recorded),
              ERROR_SUCCESS);
    StartupKindAccess& run = Kind(StartupKind::RunValue);
    const std::optional<StartupEntry> entry = OnlyEntry(StartupKind::RunValue, name);
    ASSERT_TRUE(entry);
    const StartupCapture capture = run.Capture(*entry);
    ASSERT_EQ(capture.error, 0u);

    // Never turned off: as recorded.
    EXPECT_EQ(run.Restore(entry->address, capture.record).result, StartupRestoreResult::Restored);

    // Once the value is off, writing the name again stands in for another program putting its own
    // value there.
    ASSERT_EQ(run.TurnOff(*entry, capture.record), 0u);
    const std::vector<uint8_t> other = TextBytes(L"C:\\VarnodelTest\\second.exe");
    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name, REG_EXPAND_SZ, other),
              ERROR_SUCCESS);
    // IsOff compares the live value with the record, not with mere absence, so a different value
    // of the same name does not count as off.
    EXPECT_FALSE(run.IsOff(*entry, capture.record));
    // Restore does not overwrite a value that differs from the record; the checks below show the
    // new type and bytes remain.
    EXPECT_EQ(run.Restore(entry->address, capture.record).result,
              StartupRestoreResult::ChangedSince);
    std::optional<RawRegistryValue> now =
        ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(now->data, other);

    // The same bytes of another type are another value too.
    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name, REG_EXPAND_SZ, recorded),
              ERROR_SUCCESS);
    EXPECT_EQ(run.Restore(entry->address, capture.record).result,
              StartupRestoreResult::ChangedSince);

    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name, REG_SZ, recorded),
              ERROR_SUCCESS);
    // Once type and bytes match the record again, Restore reports Restored, as in the
    // never-turned-off case above.
    EXPECT_EQ(run.Restore(entry->address, capture.record).result, StartupRestoreResult::Restored);
}

TEST_F(StartupRegistryTest, AValueChangedAfterItWasRecordedIsNotTurnedOff) {
    const std::wstring name = StartupTestName(L"racing");
    const ValueGuard guard(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name);
    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name, REG_SZ,
                          TextBytes(L"C:\\VarnodelTest\\first.exe")),
              ERROR_SUCCESS);
    StartupKindAccess& run = Kind(StartupKind::RunValue);
    const std::optional<StartupEntry> entry = OnlyEntry(StartupKind::RunValue, name);
    ASSERT_TRUE(entry);
    // capture.error is not checked here; what is under test is the write between Capture and
    // TurnOff.
    const StartupCapture capture = run.Capture(*entry);
    const std::vector<uint8_t> later = TextBytes(L"C:\\VarnodelTest\\later.exe");
    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name, REG_SZ, later),
              ERROR_SUCCESS);
    // TurnOff refuses with ERROR_INVALID_DATA when the live value no longer matches the record,
    // and leaves that value in place.
    EXPECT_EQ(run.TurnOff(*entry, capture.record), static_cast<uint32_t>(ERROR_INVALID_DATA));
    const std::optional<RawRegistryValue> now =
        ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->data, later);
}

TEST_F(StartupRegistryTest, ARecordPutsBackNothingButItsOwnKindsValueAtItsOwnAddress) {
    const std::wstring name = StartupTestName(L"foreign");
    const ValueGuard guard(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name);
    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name, REG_SZ,
                          TextBytes(L"C:\\VarnodelTest\\foreign.exe")),
              ERROR_SUCCESS);
    StartupKindAccess& run = Kind(StartupKind::RunValue);
    const std::optional<StartupEntry> entry = OnlyEntry(StartupKind::RunValue, name);
    ASSERT_TRUE(entry);
    const StartupCapture capture = run.Capture(*entry);
    ASSERT_EQ(run.TurnOff(*entry, capture.record), 0u);

    // Another kind's reader, or another address, won't write it, nor own the place.
    for (StartupKind other :
         {StartupKind::ImageDebugger, StartupKind::SilentProcessExit, StartupKind::Winlogon}) {
        // Each of these kinds must refuse a Run record with Failed and write nothing.
        EXPECT_EQ(Kind(other).Restore(entry->address, capture.record).result,
                  StartupRestoreResult::Failed);
        // EXPECT_FALSE on a std::optional<bool> passes only for nullopt. These kinds must give no
        // answer for the address; an optional holding false would fail.
        EXPECT_FALSE(Kind(other).MachineWideAt(entry->address));
    }
    std::wstring otherAddress = entry->address;
    // Flips the last character between x and y, giving an address of equal length that differs in
    // one place. An address ending in x ends in y, and any other ending becomes x. The address
    // must be non-empty.
    otherAddress.back() = otherAddress.back() == L'x' ? L'y' : L'x';
    EXPECT_EQ(run.Restore(otherAddress, capture.record).result, StartupRestoreResult::Failed);
    // A record with a recognisable first line but an unreadable rest is refused.
    EXPECT_EQ(run.Restore(entry->address, L"record=registry-value\ngarbage").result,
              StartupRestoreResult::Failed);
    // None of the refused restores wrote the value.
    EXPECT_FALSE(ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name));

    // The true address and record still restore after those failures.
    EXPECT_EQ(run.Restore(entry->address, capture.record).result, StartupRestoreResult::Restored);
}

TEST_F(StartupRegistryTest, AnImageDebuggerIsFoundTurnedOffAndPutBack) {
    const std::wstring image = StartupTestName(L"debugged.exe");
    // The subkey is named after the image, and the debugger command is its Debugger value.
    const std::wstring key = std::wstring(kImageOptions) + L"\\" + image;
    const testing::CreatedKeyGuard keyGuard(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, key);
    const std::vector<uint8_t> bytes = TextBytes(L"\"C:\\VarnodelTest\\dbg.exe\" -p");
    ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, key, L"Debugger", REG_SZ, bytes),
              ERROR_SUCCESS);

    StartupKindAccess& debuggers = Kind(StartupKind::ImageDebugger);
    const std::vector<StartupEntry> found = EntriesNamed(debuggers.Read(), image);
    // Only the first entry of the name is checked, so more than one is tolerated.
    ASSERT_GE(found.size(), 1u);
    const StartupEntry& entry = found.front();
    EXPECT_EQ(entry.commands, std::vector<std::wstring>{L"\"C:\\VarnodelTest\\dbg.exe\" -p"});
    EXPECT_EQ(entry.location.rfind(L"HKLM\\" + key, 0), 0u) << entry.location.size();
    // The subject is the image name, not the debugger command.
    EXPECT_EQ(entry.state.subject, image);
    EXPECT_EQ(entry.state.key, StartupStateKey::StartsInsteadOfImage);
    EXPECT_TRUE(entry.machineWide);

    const StartupCapture capture = debuggers.Capture(entry);
    ASSERT_EQ(capture.error, 0u);
    ASSERT_EQ(debuggers.TurnOff(entry, capture.record), 0u);
    EXPECT_TRUE(debuggers.IsOff(entry, capture.record));
    EXPECT_TRUE(EntriesNamed(debuggers.Read(), image).empty());
    EXPECT_EQ(debuggers.Restore(entry.address, capture.record).result,
              StartupRestoreResult::Restored);
    const auto back = ReadRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, key, L"Debugger");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(back->data, bytes);
}

TEST_F(StartupRegistryTest, ASilentExitMonitorSaysWhetherGlobalFlagLetsItStart) {
    const std::wstring image = StartupTestName(L"watched.exe");
    const std::wstring exitKey = std::wstring(kSilentExit) + L"\\" + image;
    const std::wstring optionsKey = std::wstring(kImageOptions) + L"\\" + image;
    const testing::CreatedKeyGuard exitGuard(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, exitKey);
    const testing::CreatedKeyGuard optionsGuard(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, optionsKey);
    const std::vector<uint8_t> bytes = TextBytes(L"C:\\VarnodelTest\\monitor.exe -w");
    ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, exitKey, L"MonitorProcess",
                          REG_EXPAND_SZ, bytes),
              ERROR_SUCCESS);
    StartupKindAccess& monitors = Kind(StartupKind::SilentProcessExit);

    std::vector<StartupEntry> found = EntriesNamed(monitors.Read(), image);
    ASSERT_GE(found.size(), 1u);
    EXPECT_EQ(found.front().commands,
              std::vector<std::wstring>{L"C:\\VarnodelTest\\monitor.exe -w"});
    // With no GlobalFlag on the image's options key, the monitor is listed with the unset state.
    EXPECT_EQ(found.front().state.key, StartupStateKey::WatchesSilentExitFlagUnset);
    EXPECT_EQ(found.front().state.subject, image);
    EXPECT_EQ(found.front().location.rfind(L"HKLM\\" + exitKey, 0), 0u);

    // FLG_MONITOR_SILENT_PROCESS_EXIT among other flags, as a DWORD and as text.
    const DWORD flags = 0x200 | 0x2;
    // 0x202 is written as its four bytes in memory order, which on Windows' little-endian
    // processors is 02 02 00 00.
    ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, optionsKey, L"GlobalFlag", REG_DWORD,
                          std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&flags),
                                               reinterpret_cast<const uint8_t*>(&flags) + 4)),
              ERROR_SUCCESS);
    found = EntriesNamed(monitors.Read(), image);
    ASSERT_GE(found.size(), 1u);
    EXPECT_EQ(found.front().state.key, StartupStateKey::WatchesSilentExit);
    // The same bit given as hexadecimal text in a REG_SZ counts as set too.
    ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, optionsKey, L"GlobalFlag", REG_SZ,
                          TextBytes(L"0x00000200")),
              ERROR_SUCCESS);
    found = EntriesNamed(monitors.Read(), image);
    ASSERT_GE(found.size(), 1u);
    EXPECT_EQ(found.front().state.key, StartupStateKey::WatchesSilentExit);

    const StartupEntry entry = found.front();
    const StartupCapture capture = monitors.Capture(entry);
    ASSERT_EQ(capture.error, 0u);
    ASSERT_EQ(monitors.TurnOff(entry, capture.record), 0u);
    EXPECT_TRUE(monitors.IsOff(entry, capture.record));
    // The image drops out of the reading once MonitorProcess is gone, even though GlobalFlag is
    // still set.
    EXPECT_TRUE(EntriesNamed(monitors.Read(), image).empty());
    // Only MonitorProcess goes; GlobalFlag is the image's own.
    EXPECT_TRUE(ReadRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, optionsKey, L"GlobalFlag"));
    EXPECT_EQ(monitors.Restore(entry.address, capture.record).result,
              StartupRestoreResult::Restored);
    const auto back = ReadRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, exitKey, L"MonitorProcess");
    ASSERT_TRUE(back);
    // The REG_EXPAND_SZ type comes back along with the bytes.
    EXPECT_EQ(back->type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(back->data, bytes);
}

TEST_F(StartupRegistryTest, DamagedValuesAreReadWithoutHarmAndComeBackByteForByte) {
    // A brace list of small numbers converts to uint8_t through the initializer_list, so cases can
    // spell out raw bytes.
    const auto bytesOf = [](std::initializer_list<uint8_t> bytes) {
        return std::vector<uint8_t>(bytes);
    };
    std::vector<uint8_t> huge = TextBytes(L"C:\\VarnodelTest\\huge.exe ");
    // Pads to 1,048,576 bytes with 'a' bytes after the text; the count stays even.
    huge.resize(1024 * 1024, 'a');  // a megabyte of arguments, without an end
    const struct {
        const wchar_t* label;
        DWORD type;
        std::vector<uint8_t> bytes;
        // Whether the reader must give an entry whose first command is non-empty.
        bool listed;
    } cases[] = {
        {L"empty", REG_SZ, {}, false},
        {L"onebyte", REG_SZ, bytesOf({'C'}), false},
        {L"nulls", REG_SZ, bytesOf({0, 0, 0, 0}), false},
        {L"huge", REG_SZ, huge, true},
        {L"dword", REG_DWORD, bytesOf({1, 0, 0, 0}), false},
        {L"multi", REG_MULTI_SZ, TextBytes(L"C:\\VarnodelTest\\multi.exe"), false},
        {L"noneType", REG_NONE, TextBytes(L"C:\\VarnodelTest\\none.exe"), false},
    };
    std::vector<std::unique_ptr<ValueGuard>> guards;
    for (const auto& c : cases) {
        const std::wstring name = StartupTestName(c.label);
        guards.push_back(
            std::make_unique<ValueGuard>(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name));
        ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name, c.type, c.bytes),
                  ERROR_SUCCESS);
    }
    StartupKindAccess& run = Kind(StartupKind::RunValue);
    // One reading serves all cases, taken after every value is in place.
    const StartupKindReading reading = run.Read();
    ASSERT_EQ(reading.error, 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring name = StartupTestName(c.label);
        const std::vector<StartupEntry> found = EntriesNamed(reading, name);
        // An entry with no commands, or an empty first command, counts as not listed; such a value
        // may still appear as an entry.
        const bool listed = !found.empty() && !found.front().commands.empty() &&
                            !found.front().commands.front().empty();
        EXPECT_EQ(listed, c.listed);
        // Only a value with no entry at all is skipped. Any entry found, listed or not, goes
        // through turn-off and restore.
        if (found.empty()) continue;
        // Whatever it holds, what is turned off comes back as it was.
        const StartupCapture capture = run.Capture(found.front());
        ASSERT_EQ(capture.error, 0u);
        ASSERT_EQ(run.TurnOff(found.front(), capture.record), 0u);
        EXPECT_EQ(run.Restore(found.front().address, capture.record).result,
                  StartupRestoreResult::Restored);
        // Type and bytes come back exactly, including the empty and one-byte values.
        EXPECT_EQ(ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kRun, name),
                  (RawRegistryValue{c.type, c.bytes}));
    }

    // GlobalFlag of a type or text that says nothing: the monitor is said not to start.
    const std::wstring image = StartupTestName(L"flags.exe");
    const std::wstring exitKey = std::wstring(kSilentExit) + L"\\" + image;
    const std::wstring optionsKey = std::wstring(kImageOptions) + L"\\" + image;
    const testing::CreatedKeyGuard exitGuard(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, exitKey);
    const testing::CreatedKeyGuard optionsGuard(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, optionsKey);
    ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, exitKey, L"MonitorProcess", REG_SZ,
                          TextBytes(L"C:\\VarnodelTest\\monitor.exe")),
              ERROR_SUCCESS);
    // GlobalFlag values that hold no readable flags: a two-byte DWORD, nine bytes of binary,
    // non-numeric text and empty text.
    const struct {
        const char* what;
        DWORD type;
        std::vector<uint8_t> bytes;
    } flags[] = {
        {"two bytes", REG_DWORD, bytesOf({0, 2})},
        {"binary", REG_BINARY, bytesOf({0, 2, 0, 0, 0, 0, 0, 0, 0})},
        {"words", REG_SZ, TextBytes(L"not a number")},
        {"empty text", REG_SZ, {}},
    };
    for (const auto& flag : flags) {
        SCOPED_TRACE(flag.what);
        ASSERT_EQ(SetRawValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, optionsKey, L"GlobalFlag",
                              flag.type, flag.bytes),
                  ERROR_SUCCESS);
        const std::vector<StartupEntry> found =
            EntriesNamed(Kind(StartupKind::SilentProcessExit).Read(), image);
        // Exactly one entry each time, since MonitorProcess stays and only GlobalFlag is
        // rewritten.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front().state.key, StartupStateKey::WatchesSilentExitFlagUnset);
    }
}

TEST_F(StartupRegistryTest, WinlogonIsShownAndNeverChanged) {
    StartupKindAccess& winlogon = Kind(StartupKind::Winlogon);
    // Walks every Winlogon entry present on the system, not test values, so these must come
    // through untouched.
    const StartupKindReading reading = winlogon.Read();
    EXPECT_EQ(reading.error, 0u);
    const std::vector<StartupEntry> shells = EntriesNamed(reading, L"Shell");
    ASSERT_FALSE(shells.empty()) << "Wine and Windows both have HKLM's Shell";
    for (const StartupEntry& entry : reading.entries) {
        SCOPED_TRACE(::testing::PrintToString(entry.location + L" " + entry.name));
        EXPECT_EQ(entry.kind, StartupKind::Winlogon);
        // Shared and Only64 are both read through the 64-bit view; only Only32 uses the 32-bit
        // view.
        const auto before = ReadRawValue(
            entry.machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
            entry.view == StartupRegistryView::Only32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY,
            kWinlogon, entry.name);
        ASSERT_TRUE(before);
        const StartupCapture capture = winlogon.Capture(entry);
        ASSERT_EQ(capture.error, 0u);
        // TurnOff returns some nonzero code for every Winlogon entry, and IsOff stays false
        // afterward.
        EXPECT_NE(winlogon.TurnOff(entry, capture.record), 0u);
        EXPECT_FALSE(winlogon.IsOff(entry, capture.record));
        // Restore of an unchanged value reports Restored, and the comparison below shows the type
        // and data are the same before and after.
        EXPECT_EQ(winlogon.Restore(entry.address, capture.record).result,
                  StartupRestoreResult::Restored);
        const auto after = ReadRawValue(
            entry.machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
            entry.view == StartupRegistryView::Only32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY,
            kWinlogon, entry.name);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, *before);
    }
}

TEST_F(StartupRegistryTest, AWinlogonListGivesEachProgramAndIsNeverPutBackByUs) {
    // The user's own Shell, which takes the place of HKLM's: a test value, removed after.
    const std::wstring list = L"explorer.exe, C:\\VarnodelTest\\extra shell.exe ,, ";
    // Stops where the user already has a Shell of their own, since the test value is removed
    // afterward.
    ASSERT_EQ(ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kWinlogon, L"Shell"), std::nullopt)
        << "this prefix has a Shell of the user's own already";
    // Held by a unique_ptr so the guard can be ended part way through the test below.
    auto guard =
        std::make_unique<ValueGuard>(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kWinlogon, L"Shell");
    ASSERT_EQ(SetRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kWinlogon, L"Shell", REG_SZ,
                          TextBytes(list)),
              ERROR_SUCCESS);
    StartupKindAccess& winlogon = Kind(StartupKind::Winlogon);
    const std::optional<StartupEntry> entry =
        OnlyEntry(StartupKind::Winlogon, L"Shell", std::wstring(L"HKCU\\") + kWinlogon);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->commands,
              (std::vector<std::wstring>{L"explorer.exe", L"C:\\VarnodelTest\\extra shell.exe"}));
    EXPECT_FALSE(entry->machineWide);
    const StartupCapture capture = winlogon.Capture(*entry);
    ASSERT_EQ(capture.error, 0u);
    // For this Winlogon entry TurnOff reports ERROR_ACCESS_DENIED, and the value stays byte for
    // byte.
    EXPECT_EQ(winlogon.TurnOff(*entry, capture.record), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    const auto now = ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kWinlogon, L"Shell");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->data, TextBytes(list));

    // Gone by someone else's hand: it stays gone.
    guard.reset();
    // The value is now missing and so differs from the record; Restore reports ChangedSince and
    // does not recreate it.
    EXPECT_EQ(winlogon.Restore(entry->address, capture.record).result,
              StartupRestoreResult::ChangedSince);
    EXPECT_EQ(ReadRawValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, kWinlogon, L"Shell"), std::nullopt);
}

}  // namespace
}  // namespace varnodel
