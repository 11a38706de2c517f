#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/program_protection.h"
#include "platform/file_names.h"
#include "platform/system_folders.h"
#include "platform/system_process_services.h"

namespace varnodel {
namespace {

// A drive letter that names nothing yet, from the end of the alphabet; empty when all are taken.
std::wstring FreeDriveLetter() {
    const DWORD drives = ::GetLogicalDrives();
    for (wchar_t letter = L'Y'; letter >= L'M'; --letter) {
        if (!(drives & (1u << (letter - L'A')))) return std::wstring{letter, L':'};
    }
    return {};
}

// A second drive letter for a folder, as subst makes one, while it lives.
class SubstDrive {
  public:
    explicit SubstDrive(const std::wstring& folder) : drive_(FreeDriveLetter()) {
        if (!drive_.empty() && !::DefineDosDeviceW(0, drive_.c_str(), folder.c_str())) {
            drive_.clear();
        }
    }
    ~SubstDrive() {
        if (!drive_.empty()) {
            ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
        }
    }
    SubstDrive(const SubstDrive&) = delete;
    SubstDrive& operator=(const SubstDrive&) = delete;
    const std::wstring& Drive() const { return drive_; }

  private:
    std::wstring drive_;
};

// The Windows folder through another drive letter: the one defined for it, where the system
// opens files through that (Windows); else, under Wine, the drive of the host's root, which holds
// the prefix's drive C too. Empty when there is neither.
std::wstring WindowsFolderThroughAnotherDrive(const std::wstring& windows,
                                              const SubstDrive& subst) {
    const std::wstring throughSubst = subst.Drive() + L"\\system32";
    if (!subst.Drive().empty() &&
        ::GetFileAttributesW(throughSubst.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return subst.Drive();
    }
    wchar_t prefix[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || windows.size() < 3) return {};
    std::wstring folder = L"Z:" + std::wstring(prefix, length) + L"\\drive_c\\" + windows.substr(3);
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    return folder;
}

TEST(ProgramProtection, AnotherPathToTheSameFileHidesNoProgramFromTheRule) {
    SystemProcessServices services;
    const std::wstring windows = SystemWindowsFolder();
    ASSERT_FALSE(windows.empty());
    const ProgramProtection protection = ProtectionUnder(services);

    // A program in a folder of the Windows folder with a long name, which has a short one too.
    const std::filesystem::path folder =
        std::filesystem::path(windows) / L"Varnodel protection test folder";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / L"a program with a long name.exe";
    std::ofstream(program).put('x');
    wchar_t shortName[MAX_PATH] = {};
    const DWORD shortLength = ::GetShortPathNameW(program.c_str(), shortName, MAX_PATH);
    {
        SubstDrive subst(windows);
        const std::wstring other = WindowsFolderThroughAnotherDrive(windows, subst);
        ASSERT_FALSE(other.empty());
        ASSERT_FALSE(SameFileName(other.substr(0, 2), windows.substr(0, 2)));

        EXPECT_EQ(protection.Of(program.wstring()), Protection::SystemProgram);
        EXPECT_EQ(protection.Of(other + L"\\system32\\svchost.exe"), Protection::SystemProgram);
        EXPECT_EQ(protection.Of(other + L"\\" + program.lexically_relative(windows).wstring()),
                  Protection::SystemProgram);
        ASSERT_GT(shortLength, 0u);
        ASSERT_NE(std::wstring(shortName, shortLength), program.wstring());
        EXPECT_EQ(protection.Of(std::wstring(shortName, shortLength)), Protection::SystemProgram);
        EXPECT_EQ(protection.Of(L"\\\\?\\" + program.wstring()), Protection::SystemProgram);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    // The program itself, by its short name.
    const std::wstring own = services.OwnProgramPath();
    wchar_t ownShort[MAX_PATH] = {};
    const DWORD ownShortLength = ::GetShortPathNameW(own.c_str(), ownShort, MAX_PATH);
    ASSERT_GT(ownShortLength, 0u);
    ASSERT_NE(std::wstring(ownShort, ownShortLength), own);
    EXPECT_EQ(protection.Of(std::wstring(ownShort, ownShortLength)), Protection::OwnProgram);
}

}  // namespace
}  // namespace varnodel
