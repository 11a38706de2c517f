#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalogue/end_words.h"
#include "catalogue/startup_finding.h"
#include "catalogue/startup_journal.h"

namespace varnodel {
namespace {

// A result's table names each of its values once, in order, with words and a key of its own:
// a value added to the enum without a row, or a key given twice, shows here.
template <typename Names, typename Value>
void ExpectEveryValueNamed(const Names& names, Value last, const char* table) {
    SCOPED_TRACE(table);
    ASSERT_EQ(names.size(), static_cast<size_t>(last) + 1);
    std::set<std::string> keys;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(names[i].value), i);
        ASSERT_NE(names[i].key, nullptr);
        ASSERT_NE(names[i].words, nullptr);
        EXPECT_FALSE(std::string(names[i].key).empty()) << i;
        EXPECT_FALSE(std::wstring(names[i].words).empty()) << i;
        EXPECT_TRUE(keys.insert(names[i].key).second) << names[i].key;
    }
}

TEST(ResultNames, EveryResultHasOneKeyAndItsWords) {
    ExpectEveryValueNamed(EndResultNames(), EndResult::CriticalUnknown, "EndResult");
    ExpectEveryValueNamed(ComebackResultNames(), ComebackResult::KeptEnded, "ComebackResult");
    ExpectEveryValueNamed(StartupChangeResultNames(), StartupChangeResult::Failed,
                          "StartupChangeResult");
    ExpectEveryValueNamed(StartupRestoreResultNames(), StartupRestoreResult::Failed,
                          "StartupRestoreResult");
    ExpectEveryValueNamed(StartupStateNames(), StartupStateKey::BoundToFilter, "StartupStateKey");
}

// A result that shows beside another in one array reads the same key for the same outcome,
// and never another's: a process's result beside a comeback's, a change's beside a restore's.
TEST(ResultNames, KeysSharedAcrossOneListStayApart) {
    std::set<std::string> ending;
    for (const auto& name : EndResultNames()) ending.insert(name.key);
    for (const auto& name : ComebackResultNames()) {
        EXPECT_FALSE(ending.contains(name.key)) << name.key;
    }
    StartupRestoreOutcome refused;
    refused.row.refusal = L"记录无法读取，不予恢复";
    EXPECT_EQ(StartupRestoreKey(refused), StartupChangeKey(StartupChangeResult::Refused));
    StartupRestoreOutcome waiting;
    waiting.needsAdministrator = true;
    EXPECT_EQ(StartupRestoreKey(waiting),
              StartupChangeKey(StartupChangeResult::NeedsAdministrator));
    EXPECT_EQ(StartupRestoreText(waiting),
              StartupChangeText({{}, StartupChangeResult::NeedsAdministrator, 0, false, {}}));
}

}  // namespace
}  // namespace varnodel
