#include "catalogue/program_protection.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>

namespace varnodel {
namespace {

constexpr const wchar_t* kOwnPath = L"C:\\Tools\\varnodel.exe";
constexpr const wchar_t* kWindows = L"C:\\Windows";

TEST(ProgramProtection, LeavesAloneTheProgramItselfTheSystemsProgramsAndWhatCantBeTold) {
    struct Case {
        const wchar_t* path;
        const wchar_t* windowsFolder;
        Protection protection;
    };
    const Case cases[] = {
        {L"C:\\Suite\\a.exe", kWindows, Protection::None},
        {L"c:\\tools\\VARNODEL.EXE", kWindows, Protection::OwnProgram},
        {L"C:\\windows\\system32\\svchost.exe", kWindows, Protection::SystemProgram},
        {L"C:\\WINDOWS\\explorer.exe", kWindows, Protection::SystemProgram},
        {L"C:\\Windows2\\a.exe", kWindows, Protection::None},
        {L"C:\\WindowsApps\\a.exe", kWindows, Protection::None},
        {L"", kWindows, Protection::PathUnknown},
        // With the Windows folder unknown, any program might be one of the system's.
        {L"C:\\Suite\\a.exe", L"", Protection::WindowsFolderUnknown},
        {L"", L"", Protection::PathUnknown},
        // Another way of writing the same path.
        {L"\\\\?\\C:\\Windows\\system32\\svchost.exe", kWindows, Protection::SystemProgram},
        {L"\\\\?\\C:\\Tools\\varnodel.exe", kWindows, Protection::OwnProgram},
        {L"C:/Windows/system32/svchost.exe", kWindows, Protection::SystemProgram},
        // Another drive letter for the system's volume, a short name.
        {L"Y:\\system32\\svchost.exe", kWindows, Protection::SystemProgram},
        {L"C:\\TOOLS\\VARNOD~1.EXE", kWindows, Protection::OwnProgram},
        {L"C:\\Suite\\LONGNA~1.EXE", kWindows, Protection::None},
    };
    // Files as the system names them, whatever path leads there: C: and Y: are one volume.
    const std::map<std::wstring, std::wstring> finalPaths = {
        {L"C:\\Windows", L"\\Device\\V1\\Windows"},
        {L"Y:\\system32\\svchost.exe", L"\\Device\\V1\\Windows\\system32\\svchost.exe"},
        {kOwnPath, L"\\Device\\V1\\Tools\\varnodel.exe"},
        {L"C:\\TOOLS\\VARNOD~1.EXE", L"\\Device\\V1\\Tools\\varnodel.exe"},
        {L"C:\\Suite\\LONGNA~1.EXE", L"\\Device\\V1\\Suite\\long name.exe"},
    };
    const FinalPathOf finalPath = [&](const std::wstring& path) {
        const auto found = finalPaths.find(path);
        return found == finalPaths.end() ? std::wstring() : found->second;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(ProgramProtection(c.windowsFolder, kOwnPath, finalPath).Of(c.path), c.protection);
    }
}

}  // namespace
}  // namespace varnodel
