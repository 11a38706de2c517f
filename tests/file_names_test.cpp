#include "platform/file_names.h"

#include <gtest/gtest.h>

namespace varnodel {
namespace {

TEST(IsFullPath, TakesOnlyPathsTheSystemFindsWithoutACurrentFolder) {
    struct Case {
        const wchar_t* path;
        bool full;
    };
    const Case cases[] = {
        {L"C:\\Windows\\notepad.exe", true},
        {L"z:\\x.exe", true},
        {L"C:/Windows/notepad.exe", true},  // the system reads a slash as a backslash
        {L"C:\\", true},
        {L"\\\\server\\share\\x.exe", true},
        {L"\\\\?\\C:\\Windows\\notepad.exe", true},
        {L"\\\\?\\UNC\\server\\share\\x.exe", true},
        {L"\\\\.\\C:\\x.exe", true},
        {L"C:x.exe", false},  // relative to the drive's current folder
        {L"C:", false},
        {L"\\Windows\\notepad.exe", false},  // relative to the current drive
        {L"\\\\\\server\\x.exe", false},
        {L"//server/share/x.exe", false},
        {L"notepad.exe", false},
        {L"..\\x.exe", false},
        {L"1:\\x.exe", false},
        {L"\u00c4:\\x.exe", false},  // a drive letter is A to Z
        {L"", false},
        {L"\\\\", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsFullPath(c.path), c.full) << c.path;
}

}  // namespace
}  // namespace varnodel
