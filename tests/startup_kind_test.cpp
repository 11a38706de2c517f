// The records that the readers of start-up places keep of what they change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/saved_fields.h"

namespace varnodel {
namespace {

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
    };
    SavedFields fields;
    for (const std::wstring& value : values) fields.Add(L"value", value);
    fields.AddNumber(L"number", 4294967295u);

    const SavedFields decoded = SavedFields::Decode(fields.Encode());
    EXPECT_EQ(decoded.All(L"value"), values);
    EXPECT_EQ(decoded.Number(L"number"), 4294967295u);
    EXPECT_EQ(decoded.Text(L"value"), values.front());
    EXPECT_FALSE(decoded.Text(L"missing"));
}

TEST(SavedFields, OddTextsDecodeToWhatTheyHold) {
    const SavedFields fields = SavedFields::Decode(
        L"no equals sign\n=nameless\nbig=4294967296\nsign=-1\nhex=0x10\n"
        L"spaced= 1\nlast=\\");
    EXPECT_EQ(fields.Text(L""), L"nameless");
    for (const wchar_t* name : {L"big", L"sign", L"hex", L"spaced", L"missing"}) {
        EXPECT_FALSE(fields.Number(name)) << name;
    }
    EXPECT_EQ(fields.Text(L"last"), L"\\");
    EXPECT_TRUE(SavedFields::Decode(L"").All(L"x").empty());
}

}  // namespace
}  // namespace varnodel
