// The WMI subscriptions' reader's real code over a stand-in of root\subscription (Wine 8 has no
// such namespace), through the whole path the report takes: found, turned off, recorded and put
// back.
#include <windows.h>
#include <wbemidl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue/startup_journal.h"
#include "platform/startup/startup_wmi_kind.h"
#include "tests/support/startup_rows.h"
#include "tests/support/fake_startup_services.h"
#include "tests/support/wmi_subscriptions_stand_in.h"

namespace varnodel {
namespace {

using testing::WmiSubscriptionsStandIn;

// The program every test looks for; kOtherProgram is put into consumers that must not match.
const std::wstring kProgram = L"C:\\Program Files\\Vendor\\watcher.exe";
const std::wstring kOtherProgram = L"C:\\Program Files\\Other\\other.exe";
// The consumer class that runs a command; the script consumer below uses another class and is
// never found.
constexpr const wchar_t* kCommandLine = L"CommandLineEventConsumer";

// Gives a WBEMSTATUS as the uint32_t that change rows carry in their error field.
uint32_t Code(WBEMSTATUS status) {
    return static_cast<uint32_t>(status);
}

using testing::EntryFields;
using testing::FieldsOf;
using testing::KeysOf;

class WmiKindThroughTheCatalogue : public ::testing::Test {
  protected:
    // Every object the reader got back is released by the end of each test.
    void TearDown() override { EXPECT_EQ(wmi->liveObjects.load(), 0); }

    std::vector<StartupSourceRow> Find() { return FindStartupSources({{kProgram}, {}}, services); }

    // Declared before services, so it exists when services is built from its Source().
    std::shared_ptr<WmiSubscriptionsStandIn> wmi = std::make_shared<WmiSubscriptionsStandIn>();
    testing::OneKindStartupServices services{CreateWmiStartupKind(wmi->Source())};
};

TEST_F(WmiKindThroughTheCatalogue, BindingsOfAProgramAreDeletedRecordedAndMadeAnew) {
    const std::wstring logon = wmi->AddFilter(L"AtLogon");
    // The same filter setup in root\cimv2 instead of the default namespace.
    const std::wstring elsewhere = wmi->AddFilter(L"Elsewhere", L"root\\cimv2");
    // A command-line consumer can name its program by path only, by command-line template only
    // (program quoted first), or by both; all three must match kProgram.
    const std::wstring byPath = wmi->AddConsumer(kCommandLine, L"ByPath", kProgram, std::nullopt);
    const std::wstring byTemplate =
        wmi->AddConsumer(kCommandLine, L"ByTemplate", std::nullopt, L"\"" + kProgram + L"\" /q");
    const std::wstring byBoth =
        wmi->AddConsumer(kCommandLine, L"ByBoth", kProgram, L"watcher.exe --from-wmi");
    // A script consumer bound at logon: never found, and its binding is never deleted.
    const std::wstring script =
        wmi->AddConsumer(L"ActiveScriptEventConsumer", L"Script", std::nullopt, std::nullopt);
    // The rows come back in this binding order, which the loop below checks.
    const std::vector<std::wstring> bindings = {
        wmi->Bind(logon, byPath), wmi->Bind(logon, byTemplate), wmi->Bind(elsewhere, byBoth)};
    const std::wstring scriptBinding = wmi->Bind(logon, script);

    const std::vector<StartupSourceRow> found = Find();
    ASSERT_EQ(found.size(), 3u);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].entry.address, bindings[i]);
        EXPECT_TRUE(found[i].CanTurnOff()) << ::testing::PrintToString(found[i].refusal);
        EXPECT_EQ(found[i].program, kProgram);
    }
    EXPECT_EQ(StartupStateText(found[0].entry.state), L"已绑定到 AtLogon");
    // With both set, the commands are the path followed by the template as written, though the
    // template doesn't start with the full path.
    EXPECT_EQ(found[2].entry.commands,
              (std::vector<std::wstring>{kProgram, L"watcher.exe --from-wmi"}));
    // A filter in another namespace is named by its name all the same.
    EXPECT_EQ(StartupStateText(found[2].entry.state), L"已绑定到 Elsewhere");

    for (const StartupChange& change : TurnOffStartupSources(found, services, true)) {
        EXPECT_EQ(change.result, StartupChangeResult::TurnedOff)
            << ::testing::PrintToString(StartupChangeText(change));
    }
    // The bindings alone are deleted: filters and consumers stay.
    for (const std::wstring& binding : bindings) EXPECT_FALSE(wmi->Find(binding));
    for (const std::wstring& kept : {logon, elsewhere, byPath, byTemplate, byBoth, scriptBinding}) {
        EXPECT_TRUE(wmi->Find(kept));
    }
    // With the bindings gone, nothing is found any more.
    EXPECT_TRUE(Find().empty());

    const std::vector<StartupRecordRow> records = ReadStartupRecords(services, true);
    ASSERT_EQ(records.size(), 3u);
    for (const StartupRecordRow& record : records) {
        EXPECT_TRUE(record.refusal.empty()) << ::testing::PrintToString(record.refusal);
        EXPECT_TRUE(record.record.done);
    }
    for (const StartupRestoreOutcome& outcome :
         RestoreStartupRecords(KeysOf(records), services, true)) {
        EXPECT_EQ(outcome.result, StartupRestoreResult::Restored)
            << ::testing::PrintToString(StartupRestoreText(outcome));
    }
    EXPECT_EQ(FieldsOf(Find()), FieldsOf(found));
    // Made anew with the settings they had.
    for (const std::wstring& binding : bindings) {
        const WmiSubscriptionsStandIn::Instance* made = wmi->Find(binding);
        ASSERT_TRUE(made);
        // Each binding is made anew with DeliveryQoS 0 and DeliverSynchronously false.
        EXPECT_EQ(made->properties.at(L"DeliveryQoS"), WmiSubscriptionsStandIn::Value(LONG{0}));
        EXPECT_EQ(made->properties.at(L"DeliverSynchronously"),
                  WmiSubscriptionsStandIn::Value(false));
    }
    EXPECT_TRUE(services.journal.records.empty());
    // A second restore finds nothing left to act on, and the bindings are unchanged.
    EXPECT_TRUE(RestoreStartupRecords(KeysOf(records), services, true).empty());
    EXPECT_EQ(FieldsOf(Find()), FieldsOf(found));
}

TEST_F(WmiKindThroughTheCatalogue, AChangeThatFailsLeavesTheBindingAsItWasAndSaysWhy) {
    // Each case breaks WMI in one way after the reading and before the change, with the error the
    // change must report.
    const struct {
        const char* what;
        std::function<void(WmiSubscriptionsStandIn&, const std::wstring&)> beforeChange;
        uint32_t error;
    } cases[] = {
        {"WMI refuses the deletion",
         [](WmiSubscriptionsStandIn& w, const std::wstring&) {
             w.deleteError = static_cast<HRESULT>(Code(WBEM_E_ACCESS_DENIED));
         },
         Code(WBEM_E_ACCESS_DENIED)},
        {"it is deleted between the reading and the change",
         [](WmiSubscriptionsStandIn& w, const std::wstring& binding) { w.Delete(binding); },
         Code(WBEM_E_NOT_FOUND)},
        {"WMI can't be reached any more",
         [](WmiSubscriptionsStandIn& w, const std::wstring&) {
             w.connectError = static_cast<HRESULT>(Code(WBEM_E_ACCESS_DENIED));
         },
         Code(WBEM_E_ACCESS_DENIED)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // A fresh WmiSubscriptionsStandIn and services per case, so nothing carries over; TearDown
        // then checks the last one.
        wmi = std::make_shared<WmiSubscriptionsStandIn>();
        testing::OneKindStartupServices ours(CreateWmiStartupKind(wmi->Source()));
        const std::wstring binding = wmi->Bind(
            wmi->AddFilter(L"AtLogon"), wmi->AddConsumer(kCommandLine, L"Run", kProgram, {}));
        const std::vector<StartupSourceRow> found = FindStartupSources({{kProgram}, {}}, ours);
        ASSERT_EQ(found.size(), 1u);

        row.beforeChange(*wmi, binding);
        // Taken after the fault: in the deletion case the binding is already gone and must stay
        // gone; otherwise it must still be there.
        const bool there = wmi->Find(binding) != nullptr;
        // The instance count must not change: a failed change neither deletes nor adds anything.
        const size_t objects = wmi->objects.size();
        const std::vector<StartupChange> changes = TurnOffStartupSources(found, ours, true);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].result, StartupChangeResult::Failed);
        EXPECT_EQ(changes[0].error, row.error);
        EXPECT_FALSE(changes[0].undoFailed);
        EXPECT_EQ(StartupChangeText(changes[0]),
                  L"无法禁用（" + SystemErrorText(row.error) + L"）");
        EXPECT_TRUE(ours.journal.records.empty());
        EXPECT_EQ(wmi->Find(binding) != nullptr, there);
        EXPECT_EQ(wmi->objects.size(), objects);
        EXPECT_EQ(wmi->liveObjects.load(), 0);
    }
}

// Made anew only while its consumer runs what it ran when the binding was deleted.
TEST_F(WmiKindThroughTheCatalogue, AConsumerThatRunsAnotherCommandSinceIsLeftAlone) {
    // Each case changes the consumer named Run, or its binding, after the binding is deleted and
    // before it is restored.
    const struct {
        const char* what;
        std::function<void(WmiSubscriptionsStandIn&)> since;
        StartupRestoreResult result;
    } cases[] = {
        {"another program",
         [](WmiSubscriptionsStandIn& w) {
             // The consumer Run now names another program.
             w.AddConsumer(kCommandLine, L"Run", kOtherProgram, std::nullopt);
         },
         StartupRestoreResult::ChangedSince},
        {"a command line added",
         [](WmiSubscriptionsStandIn& w) {
             // Same path, but a command-line template added that wasn't there when the binding was
             // deleted.
             w.AddConsumer(kCommandLine, L"Run", kProgram, L"other.exe");
         },
         StartupRestoreResult::ChangedSince},
        {"the consumer deleted",
         [](WmiSubscriptionsStandIn& w) { w.Delete(L"CommandLineEventConsumer.Name=\"Run\""); },
         StartupRestoreResult::ChangedSince},
        {"the binding made anew by someone else",
         [](WmiSubscriptionsStandIn& w) {
             // Someone else rebinds the same filter and consumer; the consumer is unchanged, so
             // the restore still reports Restored.
             w.Bind(L"__EventFilter.Name=\"AtLogon\"", L"CommandLineEventConsumer.Name=\"Run\"");
         },
         StartupRestoreResult::Restored},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // The same filter, consumer and binding names are used in every case.
        const std::wstring binding = wmi->Bind(
            wmi->AddFilter(L"AtLogon"), wmi->AddConsumer(kCommandLine, L"Run", kProgram, {}));
        const std::vector<StartupSourceRow> found = Find();
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(TurnOffStartupSources(found, services, true)[0].result,
                  StartupChangeResult::TurnedOff);

        row.since(*wmi);
        // Noted so that, after the restore, the binding is expected when restored or rebound by
        // the case.
        const bool boundSince = wmi->Find(binding) != nullptr;
        const std::vector<StartupRestoreOutcome> outcomes =
            RestoreStartupRecords(KeysOf(ReadStartupRecords(services, true)), services, true);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, row.result);
        const bool restored = row.result == StartupRestoreResult::Restored;
        EXPECT_EQ(wmi->Find(binding) != nullptr, restored || boundSince);
        if (!restored) {
            // The same text for a changed source as for scheduled tasks.
            EXPECT_EQ(StartupRestoreText(outcomes[0]), L"此来源在禁用后已被重新设置，未覆盖");
        }
        // A record not acted on stays in the journal to be looked at again.
        EXPECT_EQ(services.journal.records.size(), restored ? 0u : 1u);
        services.journal.records.clear();
        // The binding is removed so the next case binds afresh.
        wmi->Delete(binding);
    }
}

}  // namespace
}  // namespace varnodel
