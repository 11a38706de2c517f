// The readers of the places that start programs, on the real system, and their records. Services
// are read, turned off and put back for real, on a test service installed into the prefix; Wine
// 8 implements neither the Task Scheduler's folder walk nor root\subscription, so tasks and WMI
// subscriptions are tested here for what they give when they can't be read (their readers run
// over stand-ins of the scheduler and of root\subscription in startup_task_kind_test.cpp and
// startup_wmi_kind_test.cpp).
#include <windows.h>
#include <objbase.h>
#include <winsvc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/startup_journal.h"
#include "platform/startup/kind_record.h"
#include "platform/startup/saved_fields.h"
#include "platform/startup/startup_service_kind.h"
#include "platform/startup/startup_task_kind.h"
#include "platform/startup/startup_wmi_kind.h"
#include "platform/unique_handle.h"
#include "tests/support/host_input.h"
#include "tests/support/fake_startup_services.h"
#include "tests/support/service_recovery_stand_in.h"
#include "tests/support/startup_rows.h"
#include "tests/support/test_service.h"

namespace varnodel {
namespace {

using testing::RunningUnderWine;
using testing::TestService;

// Each value goes in under the same name, "value", so All must give them back in the order they
// were added. The set covers the hard cases for a line-based text: an empty value, line breaks,
// '=' signs, backslashes, pipes, percent signs and text that looks like escapes. The embedded null
// is built with an explicit length of 13, because a plain literal would end at the null.
TEST(SavedFields, ValuesComeBackWholeWhateverTheyHold) {
    const std::vector<std::wstring> values = {
        L"",
        L"plain",
        L"a=b=c",
        L"line one\nline two\r\n",
        L"C:\\Program Files\\x.exe \\\\server\\share\\n",
        std::wstring(L"embedded\0null", 13),
        L"trailing backslash\\",
        L"启动 ☃ Ωμέγα",
        L"a|b||\\|",
        L"100% %ProgramFiles% %0025",
        L"\\0\\n\\r\\q",
    };
    SavedFields fields;
    for (const std::wstring& value : values) fields.Add(L"value", value);
    fields.AddNumber(L"number", 4294967295u).AddNumber(L"large", 18446744073709551615u);

    const std::optional<SavedFields> decoded = SavedFields::Decode(fields.Encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->All(L"value"), values);
    EXPECT_EQ(decoded->Number(L"number"), 4294967295u);
    EXPECT_EQ(decoded->Number64(L"large"), 18446744073709551615u);
    EXPECT_FALSE(decoded->Number(L"large"));
    // Text gives the first value kept under a repeated name. Here that is the empty string at
    // values.front(), so this also shows that an empty value is present, not missing.
    EXPECT_EQ(decoded->Text(L"value"), values.front());
    EXPECT_FALSE(decoded->Text(L"missing"));
    // One line a field, whatever its value holds.
    const std::wstring text = fields.Encode();
    // Worked count: 11 values plus 2 numbers make 13 fields, so 13 line breaks. The raw "\n" and
    // "\r\n" inside the values must therefore come out escaped, or the count would be higher.
    EXPECT_EQ(std::count(text.begin(), text.end(), L'\n'),
              static_cast<std::ptrdiff_t>(values.size() + 2));
}

// Decode reads loose but well-formed texts field by field, and rejects the whole text on the first
// line it can't read.
TEST(SavedFields, OddTextsDecodeToWhatTheyHoldAndDamagedOnesToNothing) {
    const std::optional<SavedFields> fields = SavedFields::Decode(
        L"=nameless\nbig=4294967296\nsign=-1\nhex=0x10\nspaced= 1\nempty=\nlast=no line break");
    ASSERT_TRUE(fields);
    // A line that starts with '=' is a field whose name is the empty string; it is not a damaged
    // line.
    EXPECT_EQ(fields->Text(L""), L"nameless");
    for (const wchar_t* name : {L"big", L"sign", L"hex", L"spaced", L"empty", L"missing"}) {
        // The 32-bit reader refuses 4294967296 (one past its range), a sign, a hex prefix, a
        // leading space and an empty value. It gives nothing, rather than zero, for a name that
        // isn't there.
        EXPECT_FALSE(fields->Number(name)) << name;
    }
    EXPECT_EQ(fields->Number64(L"big"), 4294967296u);
    // The last field needs no closing line break.
    EXPECT_EQ(fields->Text(L"last"), L"no line break");
    // An empty text is a valid set with no fields, which differs from the nothing that damage
    // gives.
    ASSERT_TRUE(SavedFields::Decode(L""));
    EXPECT_TRUE(SavedFields::Decode(L"")->All(L"x").empty());

    // One bad line spoils the whole text, even between good fields: a line with no '=', a trailing
    // lone backslash, or an unknown escape such as \q or \x41. In the last case "%0025" is
    // accepted as plain text, but the second field ends in a lone backslash.
    for (const wchar_t* damaged : {L"no equals sign", L"a=1\nno equals sign\nb=2", L"last=\\",
                                   L"a=\\q", L"a=\\x41", L"a=%0025\nb=c\\"}) {
        EXPECT_FALSE(SavedFields::Decode(damaged)) << ::testing::PrintToString(damaged);
    }
}

// Both parsers take ASCII digits and nothing else, with leading zeros allowed. A value past the
// top of its size gives nothing instead of wrapping round.
TEST(SavedFields, DecimalsAreDigitsAloneWithinTheirSize) {
    struct Case {
        const wchar_t* text;
        std::optional<uint64_t> as64;
        std::optional<uint32_t> as32;
    };
    // Worked boundaries: "4294967296" is 2^32, so only the 64-bit reader takes it.
    // "18446744073709551616" is 2^64, one past the 64-bit maximum, so both refuse it. Full-width
    // digits are not ASCII digits and are refused.
    const Case cases[] = {
        {L"0", 0, 0},
        {L"007", 7, 7},
        {L"4294967295", 4294967295u, 4294967295u},
        {L"4294967296", 4294967296u, std::nullopt},
        {L"18446744073709551615", 18446744073709551615u, std::nullopt},
        {L"18446744073709551616", std::nullopt, std::nullopt},
        {L"99999999999999999999", std::nullopt, std::nullopt},
        {L"", std::nullopt, std::nullopt},
        {L"-1", std::nullopt, std::nullopt},
        {L"+1", std::nullopt, std::nullopt},
        {L" 1", std::nullopt, std::nullopt},
        {L"1 ", std::nullopt, std::nullopt},
        {L"0x10", std::nullopt, std::nullopt},
        {L"１２", std::nullopt, std::nullopt},  // full-width digits
    };
    for (const Case& c : cases) {
        // PrintToString makes a failure name the wide text of the case that broke.
        EXPECT_EQ(ParseDecimal(c.text), c.as64) << ::testing::PrintToString(c.text);
        EXPECT_EQ(ParseDecimal32(c.text), c.as32) << ::testing::PrintToString(c.text);
    }
}

// Joining fields into one address and splitting it again must give back the same fields: the same
// count, order and content, whatever separators, escapes or line breaks the fields hold.
TEST(AddressFields, EveryFieldComesBackWholeAndInPlace) {
    const std::vector<std::vector<std::wstring>> cases = {
        {L"HKLM", L"64", L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"name"},
        {L"user", L"C:\\Users\\用户\\启动\\程序 ☃.lnk"},
        {L"pipes|in|it", L"|", L"||", L"\\|", L"|\\"},
        {L"", L"", L""},
        {L"line\nbreak\r", std::wstring(L"a\0b", 3), L"a=b", L"100%", L"%007c", L"\\"},
        {L"only one"},
    };
    for (const std::vector<std::wstring>& fields : cases) {
        const std::wstring address = JoinAddressFields(fields);
        // The joined address never holds a raw line break, even where a field does, as in the
        // fifth case.
        EXPECT_EQ(address.find(L'\n'), std::wstring::npos);
        EXPECT_EQ(SplitAddressFields(address), fields) << ::testing::PrintToString(address);
    }
}

// Splitting refuses the whole address when any field ends in a lone backslash or uses an escape it
// doesn't know. A lone backslash on its own gives nothing, not one empty field.
TEST(AddressFields, AFieldWithADamagedEscapeIsNoAddress) {
    for (const wchar_t* address : {L"a\\", L"a|b\\", L"a\\q|b", L"a|\\x41", L"\\"}) {
        EXPECT_FALSE(SplitAddressFields(address)) << ::testing::PrintToString(address);
    }
}

// The kind's tag is read from "record" or, failing that, from "kind". Where both are present,
// "record" decides. The match is exact, so "Service" or a trailing space is a different tag. A
// text that is damaged anywhere is refused even when its tag is right.
TEST(KindRecords, ReadTheirTagUnderEitherNameAndRefuseAnotherKindsOrADamagedText) {
    const SavedFields written = NewKindRecord(L"service").Add(L"name", L"x");
    // New records are written with the tag under "record". Add chains on the returned fields.
    EXPECT_EQ(written.Text(L"record"), L"service");
    const struct {
        const wchar_t* text;
        bool read;
    } cases[] = {
        {L"record=service\nname=x\n", true},
        {L"kind=service\nname=x\n", true},  // as services, tasks and WMI wrote it before
        {L"name=x\nrecord=service\n", true},
        {L"record=service\nkind=task\n", true},
        {L"record=task\nkind=service\n", false},
        {L"record=task\nname=x\n", false},
        {L"kind=wmi\n", false},
        {L"record=Service\n", false},
        {L"record=service \n", false},
        {L"name=x\n", false},
        {L"", false},
        {L"record=service\nname=\\q\n", false},
        {L"record=service\nno equals sign", false},
    };
    for (const auto& [text, read] : cases) {
        const std::optional<SavedFields> fields = DecodeKindRecord(text, L"service");
        EXPECT_EQ(fields.has_value(), read) << ::testing::PrintToString(text);
    }
    // A written record decodes back through the same check with its fields whole.
    EXPECT_EQ(DecodeKindRecord(written.Encode(), L"service")->Text(L"name"), L"x");
}

// Two lowercase digits per byte on the way out. On the way in, either case is accepted, but only
// an even number of ASCII hex digits with nothing else.
TEST(HexOfBytes, EveryByteComesBackAndOnlyHexIsRead) {
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    const std::wstring hex = HexOfBytes(bytes.data(), bytes.size());
    // Bytes 0 to 255 give 512 digits, beginning "00010203" and ending "feff".
    EXPECT_EQ(hex.substr(0, 8), L"00010203");
    EXPECT_EQ(hex.substr(hex.size() - 4), L"feff");
    EXPECT_EQ(BytesOfHex(hex), bytes);
    // Empty hex decodes to an empty vector, not to nothing.
    EXPECT_EQ(BytesOfHex(L""), std::vector<uint8_t>{});
    EXPECT_EQ(BytesOfHex(L"7F0a"), (std::vector<uint8_t>{0x7f, 0x0a}));
    // "0" and "abc" have an odd number of digits. "zz" and "0g" are even but not hex. "0x" and "
    // 0" carry a prefix or a space. The full-width digits are not ASCII.
    for (const wchar_t* damaged : {L"0", L"abc", L"zz", L"0x", L" 0", L"0g", L"０１"}) {
        EXPECT_FALSE(BytesOfHex(damaged)) << ::testing::PrintToString(damaged);
    }
}

// Each UTF-16 unit becomes exactly four lowercase hex digits, high digits first. This includes a
// null, a lone surrogate and 0xffff, which a text encoding could lose.
TEST(HexOfUnits, EveryUnitComesBackAsFourDigitsAndOnlyHexIsRead) {
    const std::wstring text = {L'\0', L'A', L'\x7f', L'名', L'\xd83d', L'\xffff'};
    const std::wstring hex = HexOfUnits(text);
    // Worked: 'A' is 0x41, giving "0041", and '名' is U+540D, giving "540d". Six units give 24
    // digits.
    EXPECT_EQ(hex, L"00000041007f540dd83dffff");
    EXPECT_EQ(UnitsOfHex(hex), text);
    // Uppercase hex is read as well.
    EXPECT_EQ(UnitsOfHex(L"540D"), L"名");
    EXPECT_EQ(UnitsOfHex(L""), L"");
    // The length must be a multiple of four: "041" has 3 digits and "00410" has 5. Any digit that
    // isn't ASCII hex, or a prefix or space, refuses the whole text.
    for (const wchar_t* damaged : {L"041", L"00410", L"004g", L"0x41", L" 041", L"００４１"}) {
        EXPECT_FALSE(UnitsOfHex(damaged)) << ::testing::PrintToString(damaged);
    }
}

// A record of the fields given, as the readers write them.
std::wstring Record(std::initializer_list<std::pair<const wchar_t*, std::wstring>> fields) {
    // Fields are added in the order given, so a test can write a record with the older "kind" tag,
    // another kind's tag or wrong fields exactly as a reader would have saved them.
    SavedFields record;
    for (const auto& [name, value] : fields) record.Add(name, value);
    return record.Encode();
}

// The service's settings as the service manager gives them, read apart from the code under test.
struct ServiceView {
    // One of the SERVICE_*_START values, or SERVICE_DISABLED, as the service manager reports it.
    DWORD startType = 0;
    std::optional<bool> delayed;  // none where unreadable, as under Wine 8
    std::wstring binaryPath;
    // A SERVICE_* state from QueryServiceStatus, such as SERVICE_RUNNING or SERVICE_STOPPED.
    DWORD currentState = 0;
};

// Reads the service straight from the service manager, apart from the reader under test, so tests
// can check what a turn-off or put-back really did. It gives nothing if the manager or the service
// can't be opened or if either query fails.
std::optional<ServiceView> ViewService(const std::wstring& name) {
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueServiceHandle service(
        manager ? ::OpenServiceW(manager.get(), name.c_str(),
                                 SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS)
                : nullptr);
    if (!service) return std::nullopt;
    // A fixed 8192 bytes with no retry. A configuration larger than that makes the query fail, and
    // then the view is nothing.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    SERVICE_STATUS status{};
    if (!::QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed) ||
        !::QueryServiceStatus(service.get(), &status)) {
        return std::nullopt;
    }
    // The binary path is copied into a wstring here, while the buffer it points into is still
    // alive.
    ServiceView view{config->dwStartType, std::nullopt, config->lpBinaryPathName,
                     status.dwCurrentState};
    SERVICE_DELAYED_AUTO_START_INFO delayed{};
    // delayed is set only when the query succeeds. Otherwise it stays empty, and callers skip
    // comparing it.
    if (::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                               reinterpret_cast<BYTE*>(&delayed), sizeof(delayed), &needed)) {
        view.delayed = delayed.fDelayedAutostart != FALSE;
    }
    return view;
}

// Changes the start type alone. SERVICE_NO_CHANGE keeps the service type and error control, and
// each null keeps the path, group, dependencies, account and password. It gives false when either
// open fails or the change is refused.
bool SetStartType(const std::wstring& name, DWORD startType) {
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueServiceHandle service(
        manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_CHANGE_CONFIG) : nullptr);
    return service &&
           ::ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// False where the system keeps no delayed start, as Wine 8 (ERROR_INVALID_LEVEL).
bool SetDelayedStart(const std::wstring& name) {
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueServiceHandle service(
        manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_CHANGE_CONFIG) : nullptr);
    // The first member is fDelayedAutostart. The caller sets an auto start type first, because the
    // delay only matters for auto start.
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    return service &&
           ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
}

// The recovery actions as the service manager has them; none when unreadable.
std::optional<std::vector<DWORD>> FailureActionTypes(const std::wstring& name) {
    // Only the action types are returned, in order, without their delays. A service with no
    // actions gives an empty vector, which differs from the nothing that an unreadable setting
    // gives.
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueServiceHandle service(
        manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG) : nullptr);
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    if (!service ||
        !::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &needed)) {
        return std::nullopt;
    }
    const auto* read = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    std::vector<DWORD> types;
    // lpsaActions points into the same buffer, so it is read before the buffer goes out of scope.
    for (DWORD i = 0; i < read->cActions; ++i) types.push_back(read->lpsaActions[i].Type);
    return types;
}

// Sets the service to be restarted after a minute when it fails, then after two; true when
// that reads back, which it doesn't under Wine 8: it takes the settings without keeping them.
bool SetRestartOnFailure(const std::wstring& name) {
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueServiceHandle service(
        manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_CHANGE_CONFIG | SERVICE_START)
                : nullptr);
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 120000}};
    wchar_t empty[] = L"";
    // The fields are the reset period in seconds (86400, one day), the reboot message, the
    // command, the action count (2) and the actions.
    SERVICE_FAILURE_ACTIONSW wanted{86400, empty, empty, 2, actions};
    // Success is judged by reading the actions back, not by the change call's result.
    return service &&
           ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &wanted) &&
           FailureActionTypes(name) == std::vector<DWORD>{SC_ACTION_RESTART, SC_ACTION_RESTART};
}

// The first entry whose name matches, returned as a copy.
std::optional<StartupEntry> FindEntry(const StartupKindReading& reading, const std::wstring& name) {
    for (const StartupEntry& entry : reading.entries) {
        if (entry.name == name) return entry;
    }
    return std::nullopt;
}

// A service's entry as Read gives it.
std::optional<StartupEntry> ReadServiceEntry(StartupKindAccess& kind, const std::wstring& name) {
    // EXPECT rather than ASSERT, because this helper returns a value. A read error is reported,
    // and the caller then fails on the missing entry.
    const StartupKindReading reading = kind.Read();
    EXPECT_EQ(reading.error, 0u);
    return FindEntry(reading, name);
}

// The test service's entry uses the key name for both the address and serviceName, and the display
// name for the location. Its only command is the binary path exactly as the service manager holds
// it.
TEST(ServiceStartupKind, ReadsEachServiceWithItsCommandAndState) {
    TestService service;
    ASSERT_TRUE(service.Running());
    const std::optional<ServiceView> view = ViewService(service.Name());
    ASSERT_TRUE(view);
    const auto kind = CreateServiceStartupKind();
    EXPECT_EQ(kind->Kind(), StartupKind::Service);

    const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, service.Name());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, StartupKind::Service);
    EXPECT_EQ(entry->address, service.Name());
    EXPECT_EQ(entry->serviceName, service.Name());
    // The location is checked against TestService's display name, not its key name.
    EXPECT_EQ(entry->location, service.DisplayName());
    EXPECT_EQ(entry->commands, std::vector<std::wstring>{view->binaryPath});
    EXPECT_NE(view->binaryPath.find(testing::ServiceFixtureProgramPath()), std::wstring::npos);
    EXPECT_TRUE(entry->machineWide);
    // The state text gains a clause for unreadable recovery settings only when they can't be read,
    // so the expected text is built from the same check.
    const bool recoveryReadable = FailureActionTypes(service.Name()).has_value();
    EXPECT_EQ(StartupStateText(entry->state), std::wstring(L"手动启动，正在运行") +
                                                  (recoveryReadable ? L"" : L"，无法读取恢复设置"));
}

// A shared-process service run by the system's svchost, with its library given by a ServiceDll
// value under Parameters. The service is never started, so the library does not need to exist.
TEST(ServiceStartupKind, AServiceOfTheSharedHostGivesTheLibraryItLoads) {
    // Installed, never started: the shared host is the system's, its library a made-up one.
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager);
    // The process id in the name keeps concurrent test runs from clashing over one service.
    const std::wstring name = L"VarnodelSharedTest" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring library = L"%ProgramFiles%\\Varnodel Test\\shared.dll";
    UniqueServiceHandle service(
        ::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                         SERVICE_WIN32_SHARE_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                         L"%SystemRoot%\\system32\\svchost.exe -k VarnodelTest", nullptr, nullptr,
                         nullptr, nullptr, nullptr));
    ASSERT_TRUE(service) << ::GetLastError();
    const std::wstring parameters =
        L"SYSTEM\\CurrentControlSet\\Services\\" + name + L"\\Parameters";
    HKEY created = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, parameters.c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    const UniqueRegistryKey key(created);
    // The size counts the terminating null: (library.size() + 1) * sizeof(wchar_t) bytes.
    ASSERT_EQ(::RegSetValueExW(key.get(), L"ServiceDll", 0, REG_EXPAND_SZ,
                               reinterpret_cast<const BYTE*>(library.c_str()),
                               static_cast<DWORD>((library.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);

    const auto kind = CreateServiceStartupKind();
    const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, name);
    ::DeleteService(service.get());
    ASSERT_TRUE(entry);
    // The library comes back as stored, with %ProgramFiles% left unexpanded.
    EXPECT_EQ(entry->serviceLibrary, library);
    // Its own process's services have none.
    TestService own;
    const std::optional<StartupEntry> ownEntry = ReadServiceEntry(*kind, own.Name());
    ASSERT_TRUE(ownEntry);
    // A service that runs its own program has no library, so the field is empty.
    EXPECT_EQ(ownEntry->serviceLibrary, L"");
}

// Each case sets a start type, captures the service, turns it off and puts it back, and checks the
// service manager directly at each step.
TEST(ServiceStartupKind, TurnedOffItIsStoppedAndDisabledAndPutBackAsItWas) {
    const struct {
        DWORD startType;
        bool delayed;
        StartupStateKey state;
    } cases[] = {
        {SERVICE_AUTO_START, false, StartupStateKey::ServiceAutoStart},
        {SERVICE_AUTO_START, true, StartupStateKey::ServiceDelayedAutoStart},
        {SERVICE_DEMAND_START, false, StartupStateKey::ServiceDemandStart},
    };
    // A fresh TestService per case, so one case's start type can't leak into the next.
    for (const auto& [startType, delayed, state] : cases) {
        SCOPED_TRACE(StartupStateKeyName(state));
        TestService service;
        ASSERT_TRUE(service.Running());
        ASSERT_TRUE(SetStartType(service.Name(), startType));
        // Where delayed start can't be set, the reader would see plain auto start and the case
        // would test nothing new, so it is skipped.
        if (delayed && !SetDelayedStart(service.Name())) continue;  // none to put back
        const auto kind = CreateServiceStartupKind();
        const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, service.Name());
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->state.key, state);

        // Capture comes first. TurnOff, IsOff and Restore all work from the record it returns.
        const StartupCapture capture = kind->Capture(*entry);
        ASSERT_EQ(capture.error, 0u);
        // Freshly captured and still running, the service is not off.
        EXPECT_FALSE(kind->IsOff(*entry, capture.record));
        ASSERT_EQ(kind->TurnOff(*entry, capture.record), 0u);

        EXPECT_TRUE(kind->IsOff(*entry, capture.record));
        std::optional<ServiceView> view = ViewService(service.Name());
        ASSERT_TRUE(view);
        // Turning off both disables the service and stops it.
        EXPECT_EQ(view->startType, DWORD{SERVICE_DISABLED});
        EXPECT_EQ(view->currentState, DWORD{SERVICE_STOPPED});
        EXPECT_EQ(service.ChildId(), 0u);

        const StartupRestore restore = kind->Restore(entry->address, capture.record);
        EXPECT_EQ(restore.result, StartupRestoreResult::Restored);
        EXPECT_EQ(restore.error, 0u);
        view = ViewService(service.Name());
        ASSERT_TRUE(view);
        // The start type comes back, and the service is not started.
        EXPECT_EQ(view->startType, startType);
        // Compared only where the delayed setting could be read.
        if (view->delayed) {
            EXPECT_EQ(*view->delayed, delayed);
        }
        EXPECT_EQ(view->currentState, DWORD{SERVICE_STOPPED}) << "put back, not started";
        // Put back, the service no longer counts as off against the same record.
        EXPECT_FALSE(kind->IsOff(*entry, capture.record));
        // Put back twice: as recorded already; so too from a record written when the tag was
        // kept as "kind=".
        EXPECT_EQ(kind->Restore(entry->address, capture.record).result,
                  StartupRestoreResult::Restored);
        ASSERT_TRUE(capture.record.starts_with(L"record=service\n"));
        // Worked: "record=service\n..." minus its first six characters is "=service\n...". With
        // "kind" in front, that gives "kind=service\n...", the older form of the same record.
        const std::wstring earlier =
            L"kind" + capture.record.substr(std::wstring(L"record").size());
        EXPECT_EQ(kind->Restore(entry->address, earlier).result, StartupRestoreResult::Restored);
    }
}

// Restart actions count towards the service's state. Turning off clears them, and putting back
// restores them, where the system keeps them.
TEST(ServiceStartupKind, RestartsOnFailureAreClearedAndPutBackWhereReadable) {
    TestService service;
    ASSERT_TRUE(service.Running());
    // Under Wine 8 the settings are accepted but not kept, so this is false and the checks switch
    // to the unreadable path.
    const bool readable = SetRestartOnFailure(service.Name());
    const auto kind = CreateServiceStartupKind();
    const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, service.Name());
    ASSERT_TRUE(entry);
    if (!readable) {
        // Unreadable: said so, and the service is turned off by its start type alone.
        EXPECT_TRUE(entry->state.recoveryUnreadable);
    } else {
        EXPECT_TRUE(entry->state.restartsOnFailure);
    }
    const StartupCapture capture = kind->Capture(*entry);
    ASSERT_EQ(capture.error, 0u);
    ASSERT_EQ(kind->TurnOff(*entry, capture.record), 0u);
    EXPECT_TRUE(kind->IsOff(*entry, capture.record));
    if (readable) {
        // After turning off, the service manager holds no failure actions at all, not merely
        // restarts disabled.
        EXPECT_EQ(FailureActionTypes(service.Name()), std::vector<DWORD>{});
    }

    EXPECT_EQ(kind->Restore(entry->address, capture.record).result, StartupRestoreResult::Restored);
    const std::optional<ServiceView> view = ViewService(service.Name());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->startType, DWORD{SERVICE_DEMAND_START});
    if (readable) {
        EXPECT_EQ(FailureActionTypes(service.Name()),
                  (std::vector<DWORD>{SC_ACTION_RESTART, SC_ACTION_RESTART}));
    }
}

// Restore leaves the service alone when its start type was changed by someone else after it was
// turned off.
TEST(ServiceStartupKind, AStartTypeChangedSinceIsLeftAlone) {
    TestService service;
    ASSERT_TRUE(service.Running());
    ASSERT_TRUE(SetStartType(service.Name(), SERVICE_AUTO_START));
    const auto kind = CreateServiceStartupKind();
    const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, service.Name());
    ASSERT_TRUE(entry);
    const StartupCapture capture = kind->Capture(*entry);
    ASSERT_EQ(capture.error, 0u);
    ASSERT_EQ(kind->TurnOff(*entry, capture.record), 0u);
    // Simulates that outside change: the disabled start type that TurnOff left is now demand
    // start.
    ASSERT_TRUE(SetStartType(service.Name(), SERVICE_DEMAND_START));

    EXPECT_EQ(kind->Restore(entry->address, capture.record).result,
              StartupRestoreResult::ChangedSince);
    const std::optional<ServiceView> view = ViewService(service.Name());
    ASSERT_TRUE(view);
    // The outside choice is kept, not overwritten with the recorded one.
    EXPECT_EQ(view->startType, DWORD{SERVICE_DEMAND_START});
}

// A changed binary path also counts as changed since, even though the service is still disabled.
TEST(ServiceStartupKind, AServiceThatRunsAnotherProgramSinceIsLeftAlone) {
    TestService service;
    ASSERT_TRUE(service.Running());
    const auto kind = CreateServiceStartupKind();
    const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, service.Name());
    ASSERT_TRUE(entry);
    const StartupCapture capture = kind->Capture(*entry);
    ASSERT_EQ(capture.error, 0u);
    ASSERT_EQ(kind->TurnOff(*entry, capture.record), 0u);
    // Pointed at another program, still disabled: not what was turned off.
    const std::wstring other = L"\"C:\\Program Files\\Other\\other.exe\" -service";
    {
        // The handles live in their own block, so they are closed before Restore runs.
        const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        const UniqueServiceHandle opened(
            ::OpenServiceW(manager.get(), service.Name().c_str(), SERVICE_CHANGE_CONFIG));
        ASSERT_TRUE(opened);
        ASSERT_TRUE(::ChangeServiceConfigW(opened.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                           SERVICE_NO_CHANGE, other.c_str(), nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr));
    }
    EXPECT_EQ(kind->Restore(entry->address, capture.record).result,
              StartupRestoreResult::ChangedSince);
    const std::optional<ServiceView> view = ViewService(service.Name());
    ASSERT_TRUE(view);
    // Both the disabled start type and the new path are left as found.
    EXPECT_EQ(view->startType, DWORD{SERVICE_DISABLED});
    EXPECT_EQ(view->binaryPath, other);
}

using testing::RecoveryStandIn;

TEST(ServiceStartupKind, RecoveryThatRestartsTheComputerIsPutBackWithTheShutdownPrivilege) {
    TestService service;
    ASSERT_TRUE(service.Running());
    for (const bool privilegeHeld : {true, false}) {
        SCOPED_TRACE(privilegeHeld);
        auto recovery = std::make_shared<RecoveryStandIn>();
        recovery->resetPeriod = 86400;
        recovery->rebootMessage = L"服务失败，计算机将重新启动";
        recovery->command = L"C:\\Tools\\report.exe --failed";
        recovery->actions = {
            {SC_ACTION_RESTART, 60000}, {SC_ACTION_RUN_COMMAND, 1000}, {SC_ACTION_REBOOT, 300000}};
        // A snapshot of the actions, compared after the put-back.
        const auto before = recovery->ActionPairs();
        const auto kind = CreateServiceStartupKind(recovery);
        const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, service.Name());
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->state.restartsOnFailure);
        const StartupCapture capture = kind->Capture(*entry);
        ASSERT_EQ(capture.error, 0u);
        ASSERT_EQ(kind->TurnOff(*entry, capture.record), 0u);
        EXPECT_TRUE(recovery->actions.empty());
        EXPECT_TRUE(kind->IsOff(*entry, capture.record));

        // Set only after turning off, so turning off succeeds either way and only Restore depends
        // on the privilege.
        recovery->privilegeHeld = privilegeHeld;
        const StartupRestore restore = kind->Restore(entry->address, capture.record);
        const std::optional<ServiceView> view = ViewService(service.Name());
        ASSERT_TRUE(view);
        if (privilegeHeld) {
            EXPECT_EQ(restore.result, StartupRestoreResult::Restored);
            EXPECT_EQ(recovery->ActionPairs(), before);
            EXPECT_EQ(recovery->resetPeriod, 86400u);
            EXPECT_EQ(recovery->rebootMessage, L"服务失败，计算机将重新启动");
            EXPECT_EQ(recovery->command, L"C:\\Tools\\report.exe --failed");
            EXPECT_EQ(view->startType, DWORD{SERVICE_DEMAND_START});
            // Enabled for the call alone.
            EXPECT_FALSE(RecoveryStandIn::ShutdownPrivilegeEnabled());
        } else {
            // Nothing half put back: still disabled, no restarts, and the row says why.
            EXPECT_EQ(restore.result, StartupRestoreResult::Failed);
            // A dedicated error code rather than a system one, so the row's text can say what is
            // needed.
            EXPECT_EQ(restore.error, kStartupNeedsShutdownPrivilege);
            EXPECT_TRUE(recovery->actions.empty());
            EXPECT_EQ(view->startType, DWORD{SERVICE_DISABLED});
            // The outcome is built from the restore result so that StartupRestoreText can be
            // checked for the message the row shows.
            StartupRestoreOutcome outcome;
            outcome.result = restore.result;
            outcome.error = restore.error;
            EXPECT_EQ(StartupRestoreText(outcome),
                      L"恢复设置含“重新启动计算机”，需要关机权限，未恢复");
            // Returns the service to demand start, as it began, since this pass left it disabled.
            ASSERT_TRUE(SetStartType(service.Name(), SERVICE_DEMAND_START));
        }
    }
}

// A running service whose recovery restarts it, runs a command and restarts the computer, through
// the catalogue: found for its program, turned off, read back as off, put back as it was, and
// put back only once; and a change the service manager refuses leaves it as it was.
TEST(ServiceKindThroughTheCatalogue, AServiceIsTurnedOffAndPutBackWithItsRecoveryAndOnlyOnce) {
    TestService service;
    ASSERT_TRUE(service.Running());
    for (const DWORD changeError : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_ACCESS_DENIED}}) {
        SCOPED_TRACE(changeError);
        auto recovery = std::make_shared<RecoveryStandIn>();
        recovery->resetPeriod = 86400;
        recovery->command = L"C:\\Tools\\report.exe --failed";
        recovery->actions = {
            {SC_ACTION_RESTART, 60000}, {SC_ACTION_RUN_COMMAND, 1000}, {SC_ACTION_REBOOT, 300000}};
        const auto actionsBefore = recovery->ActionPairs();
        // Catalogue calls go through a service set that holds only this one kind and an in-memory
        // journal, which the test inspects.
        testing::OneKindStartupServices services(CreateServiceStartupKind(recovery));
        // Searches by the fixture program's path and keeps only this service's rows. The count
        // checks then concern this service alone, whatever else runs the same program.
        const auto find = [&] {
            std::vector<StartupSourceRow> ours;
            for (StartupSourceRow& row :
                 FindStartupSources({{testing::ServiceFixtureProgramPath()}, {}}, services)) {
                if (row.entry.address == service.Name()) ours.push_back(std::move(row));
            }
            return ours;
        };
        const std::vector<StartupSourceRow> found = find();
        ASSERT_EQ(found.size(), 1u);
        // On failure the refusal is printed, so the reason the row can't be turned off shows.
        ASSERT_TRUE(found[0].CanTurnOff()) << ::testing::PrintToString(found[0].refusal);
        EXPECT_NE(StartupStateText(found[0].entry.state).find(L"失败后重新启动"),
                  std::wstring::npos);

        // Set after the search, so only the turn-off meets the refusal.
        recovery->changeError = changeError;
        const std::vector<StartupChange> changes = TurnOffStartupSources(found, services, true);
        ASSERT_EQ(changes.size(), 1u);
        // A refused change leaves everything as it was: the start type, the recovery actions and
        // an empty journal. changes[0].error carries the service manager's own code.
        if (changeError != ERROR_SUCCESS) {
            EXPECT_EQ(changes[0].result, StartupChangeResult::Failed);
            EXPECT_EQ(changes[0].error, changeError);
            EXPECT_FALSE(changes[0].undoFailed);
            EXPECT_EQ(ViewService(service.Name())->startType, DWORD{SERVICE_DEMAND_START});
            EXPECT_EQ(recovery->ActionPairs(), actionsBefore);
            EXPECT_TRUE(services.journal.records.empty());
            continue;
        }
        EXPECT_EQ(changes[0].result, StartupChangeResult::TurnedOff)
            << ::testing::PrintToString(StartupChangeText(changes[0]));
        EXPECT_EQ(ViewService(service.Name())->startType, DWORD{SERVICE_DISABLED});
        EXPECT_TRUE(recovery->actions.empty());
        // A fresh search reads the service as disabled.
        const std::vector<StartupSourceRow> off = find();
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0].entry.state.key, StartupStateKey::ServiceDisabled);

        // One journal record, marked done once the turn-off has finished.
        const std::vector<StartupRecordRow> records = ReadStartupRecords(services, true);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].record.done);
        // Putting back by the records' keys restores the start type and every recovery setting.
        for (const StartupRestoreOutcome& outcome :
             RestoreStartupRecords(testing::KeysOf(records), services, true)) {
            EXPECT_EQ(outcome.result, StartupRestoreResult::Restored)
                << ::testing::PrintToString(StartupRestoreText(outcome));
        }
        EXPECT_EQ(ViewService(service.Name())->startType, DWORD{SERVICE_DEMAND_START});
        EXPECT_EQ(recovery->ActionPairs(), actionsBefore);
        EXPECT_EQ(recovery->resetPeriod, 86400u);
        EXPECT_EQ(recovery->command, L"C:\\Tools\\report.exe --failed");
        // Put back, it is not started: it is read as it was but stopped.
        const std::vector<StartupSourceRow> back = find();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].entry.commands, found[0].entry.commands);
        EXPECT_EQ(back[0].entry.state.key, StartupStateKey::ServiceDemandStart);
        // Put back, the record leaves the journal, so a second restore by the same keys finds
        // nothing to do and returns no outcomes.
        EXPECT_TRUE(services.journal.records.empty());
        EXPECT_TRUE(RestoreStartupRecords(testing::KeysOf(records), services, true).empty());
        // The second attempt has changed nothing.
        EXPECT_EQ(recovery->ActionPairs(), actionsBefore);
    }
}

// Each case replaces the recovery query with one that fills the buffer badly. The reader must then
// call the recovery unreadable, record that it was unreadable, and leave the service untouched.
TEST(ServiceStartupKind, DamagedRecoverySettingsReadAsUnreadableAndChangeNothing) {
    TestService service;
    ASSERT_TRUE(service.Running());
    // Each fills the buffer as a faulty or hostile service manager might.
    const auto header = [](BYTE* buffer, DWORD size, SERVICE_FAILURE_ACTIONSW config) {
        // Writes only the structure, and only when the buffer can hold it. Otherwise it reports
        // failure.
        if (size < sizeof(config)) return false;
        std::memcpy(buffer, &config, sizeof(config));
        return true;
    };
    const struct {
        const char* what;
        std::function<BOOL(BYTE*, DWORD, DWORD*)> query;
    } cases[] = {
        {"more actions than the buffer holds",
         [&](BYTE* buffer, DWORD size, DWORD* needed) {
             *needed = size;
             // Claims a count of 0x40000000 actions, starting just past the header, far beyond
             // what the buffer can hold.
             return header(
                 buffer, size,
                 {0, nullptr, nullptr, 0x40000000u,
                  reinterpret_cast<SC_ACTION*>(buffer + sizeof(SERVICE_FAILURE_ACTIONSW))});
         }},
        {"actions outside the buffer",
         [&](BYTE* buffer, DWORD size, DWORD* needed) {
             *needed = size;
             // Static, so the pointer stays valid, while pointing at memory outside the buffer the
             // reader supplied.
             static SC_ACTION elsewhere[2] = {{SC_ACTION_RESTART, 1}, {SC_ACTION_RESTART, 1}};
             return header(buffer, size, {0, nullptr, nullptr, 2, elsewhere});
         }},
        {"a text without its end",
         [&](BYTE* buffer, DWORD size, DWORD* needed) {
             *needed = size;
             const size_t at = sizeof(SERVICE_FAILURE_ACTIONSW);
             // Every byte after the header is 'x', so the text that starts there has no null
             // within the buffer.
             std::fill(buffer + at, buffer + size, BYTE{'x'});
             return header(buffer, size,
                           {0, reinterpret_cast<wchar_t*>(buffer + at), nullptr, 0, nullptr});
         }},
        {"a size that grows on every ask",
         [](BYTE*, DWORD size, DWORD* needed) {
             *needed = size * 2;
             ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
             // Each call asks for twice the size just offered, so a reader that grows its buffer
             // to match would never get an answer.
             return FALSE;
         }},
        {"a size beyond belief",
         [](BYTE*, DWORD, DWORD* needed) {
             *needed = 0xFFFFFFF0u;
             ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
             // Asks for nearly 4 GiB, close to the top of a DWORD.
             return FALSE;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto recovery = std::make_shared<RecoveryStandIn>();
        recovery->damaged = c.query;
        const auto kind = CreateServiceStartupKind(recovery);
        const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, service.Name());
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->state.recoveryUnreadable);
        // The record is decoded directly to check that its "failure" field says the recovery was
        // unreadable.
        const std::optional<SavedFields> record = SavedFields::Decode(kind->Capture(*entry).record);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->Text(L"failure"), std::wstring(L"unreadable"));
        const std::optional<ServiceView> view = ViewService(service.Name());
        ASSERT_TRUE(view);
        // Nothing was changed: the service keeps its demand start type.
        EXPECT_EQ(view->startType, DWORD{SERVICE_DEMAND_START});
    }
}

// Any record that isn't whole and this service's own must be refused by both TurnOff and Restore
// with ERROR_INVALID_DATA, before either touches the service.
TEST(ServiceStartupKind, WithoutAWholeRecordNothingIsChanged) {
    TestService service;
    ASSERT_TRUE(service.Running());
    const auto kind = CreateServiceStartupKind();
    const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, service.Name());
    ASSERT_TRUE(entry);
    // A real record, used only to make the cut case below.
    const std::wstring whole = kind->Capture(*entry).record;
    ASSERT_FALSE(whole.empty());

    const struct {
        const wchar_t* what;
        std::wstring saved;
    } records[] = {
        {L"empty", L""},
        {L"not a record", L"\n\n==\nstartType\n"},
        {L"another service's", Record({{L"kind", L"service"},
                                       {L"name", L"VarnodelOtherService"},
                                       {L"startType", L"3"},
                                       {L"failure", L"unreadable"}})},
        {L"an unknown start type", Record({{L"kind", L"service"},
                                           {L"name", service.Name()},
                                           {L"startType", L"9"},
                                           {L"failure", L"unreadable"}})},
        {L"a task's", Record({{L"kind", L"task"}, {L"path", service.Name()}, {L"enabled", L"1"}})},
        {L"a cut one", whole.substr(0, whole.find(L"failure="))},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record.what);
        // The record is checked first, so the running service is neither disabled nor stopped.
        EXPECT_EQ(kind->TurnOff(*entry, record.saved), DWORD{ERROR_INVALID_DATA});
        const StartupRestore restore = kind->Restore(entry->address, record.saved);
        EXPECT_EQ(restore.result, StartupRestoreResult::Failed);
        EXPECT_EQ(restore.error, DWORD{ERROR_INVALID_DATA});
    }
    // After every refusal the service is still running at demand start.
    const std::optional<ServiceView> view = ViewService(service.Name());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->startType, DWORD{SERVICE_DEMAND_START});
    EXPECT_EQ(view->currentState, DWORD{SERVICE_RUNNING});
}

// A service removed after capture no longer appears in reads. Capture and TurnOff fail on it.
// IsOff treats it as off. Restore reports the service manager's does-not-exist error.
TEST(ServiceStartupKind, ADeletedServiceIsOffAndCantBePutBack) {
    TestService service;
    ASSERT_TRUE(service.Running());
    const auto kind = CreateServiceStartupKind();
    const std::optional<StartupEntry> entry = ReadServiceEntry(*kind, service.Name());
    ASSERT_TRUE(entry);
    const StartupCapture capture = kind->Capture(*entry);
    ASSERT_EQ(capture.error, 0u);
    // Removed between capture and the calls, as if deleted by someone else.
    service.Remove();

    EXPECT_FALSE(FindEntry(kind->Read(), service.Name()));
    EXPECT_NE(kind->Capture(*entry).error, 0u);
    EXPECT_NE(kind->TurnOff(*entry, capture.record), 0u);
    EXPECT_TRUE(kind->IsOff(*entry, capture.record));
    const StartupRestore restore = kind->Restore(entry->address, capture.record);
    EXPECT_EQ(restore.result, StartupRestoreResult::Failed);
    EXPECT_EQ(restore.error, DWORD{ERROR_SERVICE_DOES_NOT_EXIST});
}

// The path of a filter-to-consumer binding that doesn't exist, with the inner quotes escaped
// twice: once for the binding's key values and once for the C++ literal.
const std::wstring kNoSuchBinding =
    L"__FilterToConsumerBinding.Consumer=\"CommandLineEventConsumer.Name=\\\"Varnodel\\\"\","
    L"Filter=\"__EventFilter.Name=\\\"Varnodel\\\"\"";

// An entry with only its kind and address set, which is all these kinds are called with here.
StartupEntry EntryAt(StartupKind kind, const std::wstring& address) {
    StartupEntry entry;
    entry.kind = kind;
    entry.address = address;
    return entry;
}

// Kinds that Wine 8 can't read: what each call gives then.
TEST(UnreadableStartupKinds, GiveTheSystemsErrorOnEveryCall) {
    // Each row gives a factory for the kind, the error Wine 8 gives for it, an address that
    // doesn't exist and a well-formed record for that address.
    const struct {
        const char* what;
        std::function<std::unique_ptr<StartupKindAccess>()> create;
        StartupKind kind;
        uint32_t wineError;
        std::wstring address;
        std::wstring saved;
    } kinds[] = {
        {"scheduled tasks", [] { return CreateScheduledTaskStartupKind(); },
         StartupKind::ScheduledTask,
         0x80004001,  // E_NOTIMPL: Wine's folders list neither tasks nor folders
         L"\\Varnodel\\NoSuchTask",
         Record({{L"kind", L"task"}, {L"path", L"\\Varnodel\\NoSuchTask"}, {L"enabled", L"1"}})},
        {"WMI subscriptions", [] { return CreateWmiStartupKind(); }, StartupKind::WmiConsumer,
         0x8004100E,  // WBEM_E_INVALID_NAMESPACE: Wine has no root\subscription
         kNoSuchBinding,
         Record({{L"kind", L"wmi"},
                 {L"path", kNoSuchBinding},
                 {L"Filter", L"__EventFilter.Name=\"Varnodel\""},
                 {L"Consumer", L"CommandLineEventConsumer.Name=\"Varnodel\""}})},
    };
    for (const auto& row : kinds) {
        SCOPED_TRACE(row.what);
        const StartupEntry entry = EntryAt(row.kind, row.address);
        const auto kind = row.create();
        EXPECT_EQ(kind->Kind(), row.kind);
        const StartupKindReading reading = kind->Read();
        EXPECT_EQ(reading.kind, row.kind);
        // Where the system can read the kind, the rest of the row is skipped. Under Wine, a
        // successful read fails the test.
        if (reading.error == 0) {
            EXPECT_FALSE(RunningUnderWine()) << "Wine can't read this kind";
            continue;
        }
        EXPECT_TRUE(reading.entries.empty());
        if (RunningUnderWine()) {
            // The exact error is checked only under Wine. Elsewhere any nonzero error is accepted.
            EXPECT_EQ(reading.error, row.wineError);
        }

        // Failures of the system, not of the record.
        const StartupCapture capture = kind->Capture(entry);
        EXPECT_NE(capture.error, 0u);
        EXPECT_TRUE(capture.record.empty());
        const uint32_t turnOff = kind->TurnOff(entry, row.saved);
        EXPECT_NE(turnOff, 0u);
        // The records are well formed, so the error must come from the system, never the record
        // check's ERROR_INVALID_DATA.
        EXPECT_NE(turnOff, DWORD{ERROR_INVALID_DATA});
        const StartupRestore restore = kind->Restore(entry.address, row.saved);
        EXPECT_EQ(restore.result, StartupRestoreResult::Failed);
        EXPECT_NE(restore.error, 0u);
        EXPECT_NE(restore.error, DWORD{ERROR_INVALID_DATA});
        kind->IsOff(entry, row.saved);  // either answer, without a crash

        // From a thread that has joined a single-threaded apartment already, as a window's has.
        StartupKindReading fromApartment;
        // Runs Read on a new thread that joined a single-threaded apartment first. The reader must
        // cope with COM already being set up in that model, and must give the same error and no
        // entries.
        std::thread([&] {
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            fromApartment = kind->Read();
            ::CoUninitialize();
        }).join();
        EXPECT_EQ(fromApartment.error, reading.error);
        EXPECT_TRUE(fromApartment.entries.empty());
    }
}

}  // namespace
}  // namespace varnodel
