/*
 * Drives the Startup-folder shortcut kind and the registry journal store against the live system.
 * Most shortcut tests make a real .lnk in the user or common Startup folder and find it through
 * Read. They then call Capture, TurnOff, IsOff and Restore in that order, because the later calls
 * all work from the record string Capture returned. Turning off moves the link into a hold folder
 * under a scratch folder in the temp directory, and the tests check the refusals for changed
 * files, damaged records, unsafe hold folders, links on the way and the wrong elevation. A
 * separate test feeds hand-built and damaged shortcut bytes to the parser. The journal tests
 * write, read and remove records in a per-test key under both HKCU and HKLM, and check when the
 * machine store counts as trusted.
 */
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "platform/startup/admin_only_security.h"
#include "platform/startup/saved_fields.h"
#include "platform/startup/shortcut_file.h"
#include "platform/startup/startup_journal_store.h"
#include "platform/startup/startup_shortcuts.h"
#include "tests/startup_test_support.h"
#include "tests/support/fixture_process.h"

namespace varnodel {
namespace {

namespace fs = std::filesystem;
using testing::StartupTestName;

// ---- shortcuts

class ComForTest {
  public:
    // Keeps the HRESULT so the destructor pairs only a successful CoInitializeEx with
    // CoUninitialize; S_FALSE (already initialised on this thread) also counts as success and
    // still needs the matching call, while a failure such as a different apartment mode leads to
    // no call.
    ComForTest() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComForTest() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }

  private:
    HRESULT result_;
};

// Writes a shell link at file through IShellLinkW and IPersistFile and returns the first failing
// HRESULT, or Save's result. Each step's result is assigned inside the && chain, so a failed
// SetPath stops before QueryInterface and is what the caller sees. COM is initialised only for the
// call's duration by the local ComForTest.
HRESULT MakeShortcut(const std::wstring& file, const std::wstring& target,
                     const std::wstring& arguments) {
    const ComForTest com;
    IShellLinkW* link = nullptr;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, reinterpret_cast<void**>(&link));
    if (FAILED(result)) return result;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(result = link->SetPath(target.c_str())) &&
        SUCCEEDED(result = link->SetArguments(arguments.c_str())) &&
        SUCCEEDED(result =
                      link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        result = persist->Save(file.c_str(), TRUE);
        persist->Release();
    }
    // The link is released on every path after it was created; persist is released only in the
    // branch where QueryInterface gave it.
    link->Release();
    return result;
}

// Returns the known folder's path, creating the folder if missing (KF_FLAG_CREATE), or an empty
// string when the lookup fails; the buffer is freed on both outcomes, and CoTaskMemFree accepts a
// null pointer.
std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

// Reads the whole file into memory; a missing or unreadable file yields an empty vector, which is
// why the first test asserts the link's bytes are not empty.
std::vector<char> FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content with exactly these bytes, creating the file if needed; the tests use
// it to plant foreign content, restore saved bytes or write hand-built links.
void WriteBytes(const fs::path& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Ordinal comparison that ignores case, with both strings read up to their terminating null (the
// -1 lengths); separators, prefixes and short names are not normalised, so only identical
// spellings match.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A shortcut in a Startup folder, and hold folders of the test's own, all removed at the end.
class StartupShortcutTest : public ::testing::Test {
  protected:
    // Called once before the first test of the suite, not before each test.
    static void SetUpTestSuite() { testing::RemoveStartupTestLeftovers(); }

    StartupShortcutTest() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // Both hold folders sit under one scratch folder in the temp directory, so the
        // destructor's single remove_all takes them and everything held in them.
        scratch_ = fs::path(temp) / StartupTestName(L"shortcuts");
        places_.userShortcutHold = (scratch_ / L"user hold").wstring();
        places_.commonShortcutHold = (scratch_ / L"common hold" / L"deeper").wstring();
        // The copy without elevation: the test programs may run elevated.
        kind_ = CreateStartupShortcutKind(places_, [] { return false; });
    }
    // Removes each link made in the real Startup folders, then the scratch tree; the error_code
    // overloads keep a missing file or a folder in use from throwing out of the destructor.
    ~StartupShortcutTest() override {
        std::error_code ignored;
        for (const fs::path& file : made_) fs::remove(file, ignored);
        fs::remove_all(scratch_, ignored);
    }

    // Records the path in made_ before creating the link, so the destructor removes it even if
    // creation half-fails; EXPECT rather than ASSERT because ASSERT macros only work in functions
    // returning void.
    fs::path Make(REFKNOWNFOLDERID folder, const std::wstring& what, const std::wstring& target,
                  const std::wstring& arguments) {
        const fs::path file = fs::path(KnownFolder(folder)) / (StartupTestName(what) + L".lnk");
        made_.push_back(file);
        EXPECT_EQ(MakeShortcut(file.wstring(), target, arguments), S_OK);
        return file;
    }

    // Reads the kind afresh on each call and keeps every entry with this name, so a test can see
    // zero entries after TurnOff or more than one; a Read error fails the test but the entries are
    // still filtered.
    std::vector<StartupEntry> Named(const std::wstring& name) {
        const StartupKindReading reading = kind_->Read();
        EXPECT_EQ(reading.error, 0u);
        std::vector<StartupEntry> found;
        for (const StartupEntry& entry : reading.entries) {
            if (entry.name == name) found.push_back(entry);
        }
        return found;
    }

    fs::path scratch_;
    StartupPlaces places_;
    // The copy without elevation, shared by every step of a test so that Capture's record goes
    // back to the same object.
    std::unique_ptr<StartupKindAccess> kind_;
    std::vector<fs::path> made_;
};

TEST_F(StartupShortcutTest, AUserStartupShortcutIsFoundWithItsTargetMovedAsideAndMovedBack) {
    const std::wstring target = testing::FixtureProgramPath();
    const fs::path file = Make(FOLDERID_Startup, L"user", target, L"--flag \"a b\"");
    const std::vector<char> bytes = FileBytes(file);
    ASSERT_FALSE(bytes.empty());

    const std::vector<StartupEntry> found = Named(file.filename().wstring());
    ASSERT_EQ(found.size(), 1u);
    const StartupEntry& entry = found.front();
    EXPECT_EQ(entry.kind, StartupKind::StartupShortcut);
    EXPECT_TRUE(SamePath(entry.location, KnownFolder(FOLDERID_Startup)));
    EXPECT_FALSE(entry.machineWide);
    // A link with arguments gives two commands: the target alone, then the quoted target followed
    // by the arguments as stored; a link without arguments gives only the first.
    ASSERT_EQ(entry.commands.size(), 2u);
    EXPECT_TRUE(SamePath(entry.commands[0], target)) << entry.commands[0].size();
    EXPECT_TRUE(SamePath(entry.commands[1], L"\"" + target + L"\" --flag \"a b\""));

    // Capture must come first: TurnOff, IsOff and Restore all take the record it returns, never
    // the entry alone.
    const StartupCapture capture = kind_->Capture(entry);
    ASSERT_EQ(capture.error, 0u);
    EXPECT_FALSE(kind_->IsOff(entry, capture.record));
    ASSERT_EQ(kind_->TurnOff(entry, capture.record), 0u);
    EXPECT_TRUE(kind_->IsOff(entry, capture.record));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(Named(file.filename().wstring()).empty());

    // The place tells the scope; a record that names a file outside the Startup folders, its
    // address and its text alike, puts nothing there.
    EXPECT_EQ(kind_->MachineWideAt(entry.address), std::optional<bool>(false));
    // elsewhere is the scratch folder itself, the user hold's parent, so it lies inside the test's
    // own tree but in neither Startup folder.
    const fs::path elsewhere = fs::path(places_.userShortcutHold).parent_path() / file.filename();
    // Replaces every escaped occurrence of the link's path with elsewhere's in a copy of the text;
    // advancing past the inserted text keeps the search from matching inside its own replacement.
    // Going through EscapeField matches the path as the address and record spell it.
    const auto moved = [&](std::wstring text) {
        const std::wstring from = EscapeField(file.wstring()),
                           to = EscapeField(elsewhere.wstring());
        for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
            at += to.size();
        }
        return text;
    };
    // If the address held no escaped path, the rewritten one would equal it and the refusals below
    // would prove nothing.
    ASSERT_NE(moved(entry.address), entry.address);
    // EXPECT_FALSE on an optional<bool> passes only for an empty optional, so an address outside
    // the Startup folders must give no scope at all, where the real address gave false.
    EXPECT_FALSE(kind_->MachineWideAt(moved(entry.address)));
    EXPECT_EQ(kind_->Restore(moved(entry.address), moved(capture.record)).result,
              StartupRestoreResult::Failed);
    EXPECT_FALSE(fs::exists(elsewhere));
    // One file, in a folder of its own under the hold folder.
    std::vector<fs::path> held;
    // Searched recursively because the held file lies one folder below the hold folder, not in it
    // directly.
    for (const auto& item : fs::recursive_directory_iterator(places_.userShortcutHold)) {
        if (item.is_regular_file()) held.push_back(item.path());
    }
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].filename(), file.filename());
    EXPECT_EQ(FileBytes(held[0]), bytes);

    const StartupRestore restore = kind_->Restore(entry.address, capture.record);
    EXPECT_EQ(restore.result, StartupRestoreResult::Restored) << restore.error;
    EXPECT_EQ(FileBytes(file), bytes);
    EXPECT_FALSE(kind_->IsOff(entry, capture.record));
    EXPECT_FALSE(fs::exists(held[0]));
    // The held file's own folder goes with it, so repeated turn-offs and restores leave no empty
    // folders behind in the hold.
    EXPECT_FALSE(fs::exists(held[0].parent_path()));
    EXPECT_EQ(Named(file.filename().wstring()).size(), 1u);
}

// A shortcut whose target is kept only as text with environment strings, as [MS-SHLLINK] lays
// it out: the header with HasExpString and IsUnicode, then an EnvironmentVariableDataBlock.
std::vector<char> ShortcutWithEnvironmentTarget(const std::wstring& raw) {
    // Made whole at once: GCC 12 at -O3 takes a vector grown later for a copy past its end.
    constexpr size_t block = 0x4c;
    // Worked size: a 0x4c header, then one block of 0x314 bytes made of 4 for its size, 4 for its
    // signature, 260 ANSI bytes and 260 UTF-16 units (8 + 260 + 520 = 788 = 0x314), then 4 zero
    // bytes, 0x364 bytes in all. Zero-filled, so every field not written is zero.
    std::vector<char> bytes(block + 0x314 + 4, '\0');
    // Stores value little-endian, low byte first, at byte offset at.
    const auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    put32(0, 0x4c);  // HeaderSize
    const GUID link = CLSID_ShellLink;
    std::memcpy(bytes.data() + 4, &link, sizeof(link));
    put32(0x14, 0x200 | 0x80);  // HasExpString | IsUnicode
    put32(0x3c, SW_SHOWNORMAL);
    put32(block, 0x314);
    put32(block + 4, 0xA0000001);  // EnvironmentVariableDataBlock
    // At most 259 characters are copied, so each 260-character field keeps a zero terminator from
    // the zero-filled buffer; the ANSI copy keeps only each character's low byte.
    for (size_t i = 0; i < raw.size() && i < 259; ++i) {
        bytes[block + 8 + i] = static_cast<char>(raw[i]);  // the ANSI text: ASCII here
        // Each UTF-16 unit is written low byte then high byte, starting 260 bytes after the ANSI
        // text.
        bytes[block + 8 + 260 + 2 * i] = static_cast<char>(raw[i] & 0xff);
        bytes[block + 8 + 260 + 2 * i + 1] = static_cast<char>(raw[i] >> 8);
    }
    return bytes;  // the terminal block is the four null bytes at the end
}

// Damaged shortcut files end in no target, never in a loop or a read past the end: lengths that
// wrap a 32-bit count, run past the file, or come to nothing.
TEST(ShortcutFile, DamagedFilesGiveNoTarget) {
    // The whole file is checked first, so each damaged case below differs from bytes that do parse
    // to the raw, unexpanded text.
    const std::wstring raw = L"%ProgramFiles%\\x.exe";
    const std::vector<char> whole = ShortcutWithEnvironmentTarget(raw);
    const auto bytes = [](const std::vector<char>& file) {
        return std::vector<uint8_t>(file.begin(), file.end());
    };
    ASSERT_EQ(EnvironmentTargetOf(bytes(whole)), raw);
    // Builds a file from the good file's first 0x4c bytes with its flags word at 0x14 replaced,
    // then the given 32-bit words appended from 0x4c on, little-endian. With only kExp set the
    // good file's block starts at 0x4c, so these words are read where block sizes and signatures
    // go; the other flag bits add structures before them.
    const auto with = [&](uint32_t flags, std::vector<uint32_t> blocks) {
        std::vector<char> file(0x4c + 4 * blocks.size(), '\0');
        std::copy_n(whole.begin(), 0x4c, file.begin());
        const auto put = [&](size_t at, uint32_t word) {
            for (size_t i = 0; i < 4; ++i) file[at + i] = static_cast<char>(word >> (8 * i));
        };
        put(0x14, flags);
        for (size_t i = 0; i < blocks.size(); ++i) put(0x4c + 4 * i, blocks[i]);
        return file;
    };
    // Worked case for the wrap: the 8-byte first block spans 0x4c to 0x54; the next says
    // 0xfffffff8, and 0x54 + 0xfffffff8 modulo 2^32 is 0x4c, the first block again, so a walk
    // adding sizes on 32 bits would go round forever.
    constexpr uint32_t kExp = 0x200 | 0x80;
    // "a size past the end" asks for 0x7fffffff bytes of a 0x58-byte file; "a block too small"
    // gives 4, less than the 8 bytes of size and signature. The cut-short cases stop at 0x20,
    // inside the header, and at 0x100, inside the block that runs to 0x360.
    const std::vector<std::pair<const char*, std::vector<char>>> cases = {
        {"cut short in the header", std::vector<char>(whole.begin(), whole.begin() + 0x20)},
        {"cut short in the block", std::vector<char>(whole.begin(), whole.begin() + 0x100)},
        {"nothing", {}},
        // A block of 8 bytes, then one whose size takes the walk back 8 bytes on 32 bits.
        {"a size that wraps", with(kExp, {8, 0x11111111u, 0xfffffff8u, 0x22222222u, 0})},
        {"a size past the end", with(kExp, {0x7fffffffu, 0xA0000001u, 0})},
        {"a block too small", with(kExp, {4, 0xA0000001u, 0})},
        {"link info that wraps", with(kExp | 0x2, {0xfffffff0u, 0, 0})},
        {"an item list past the end", with(kExp | 0x1, {0xffff, 0, 0})},
        {"strings past the end", with(kExp | 0x7c, {0xffff, 0, 0})},
        {"no terminal block", with(kExp, {8, 0x11111111u})},
    };
    // Every case goes through both entry points: EnvironmentTargetOf must give an empty string,
    // while ReadShortcut is only required to return; its result and target are not checked.
    for (const auto& [what, file] : cases) {
        EXPECT_EQ(EnvironmentTargetOf(bytes(file)), L"") << what;
        // COM is initialised for each iteration and released at its end, around the ReadShortcut
        // call.
        const ComForTest com;
        ShortcutTarget target;
        ReadShortcut(bytes(file), target);  // refused or not, it returns
    }
}

TEST_F(StartupShortcutTest, AShortcutToATargetWithEnvironmentStringsGivesTheTargetAsStored) {
    const std::wstring raw = L"%ProgramFiles%\\Varnodel Test\\tool.exe";
    const fs::path file =
        fs::path(KnownFolder(FOLDERID_Startup)) / (StartupTestName(L"environment") + L".lnk");
    made_.push_back(file);
    // The hand-built link has no target path and no arguments, so the one command must be the
    // stored text exactly, with the environment strings still unexpanded.
    WriteBytes(file, ShortcutWithEnvironmentTarget(raw));
    const std::vector<StartupEntry> found = Named(file.filename().wstring());
    ASSERT_EQ(found.size(), 1u);
    ASSERT_FALSE(found.front().commands.empty());
    EXPECT_EQ(found.front().commands, std::vector<std::wstring>{raw});
}

TEST_F(StartupShortcutTest, ACommonStartupShortcutIsHeldInTheCommonHoldFolder) {
    const std::wstring target = testing::FixtureProgramPath();
    const fs::path file = Make(FOLDERID_CommonStartup, L"common", target, L"");
    const std::vector<StartupEntry> found = Named(file.filename().wstring());
    ASSERT_EQ(found.size(), 1u);
    const StartupEntry& entry = found.front();
    EXPECT_TRUE(entry.machineWide);
    EXPECT_TRUE(SamePath(entry.location, KnownFolder(FOLDERID_CommonStartup)));
    ASSERT_EQ(entry.commands.size(), 1u);  // no arguments: the target alone
    EXPECT_TRUE(SamePath(entry.commands[0], target));

    const StartupCapture capture = kind_->Capture(entry);
    ASSERT_EQ(capture.error, 0u);
    ASSERT_EQ(kind_->TurnOff(entry, capture.record), 0u);
    EXPECT_TRUE(kind_->IsOff(entry, capture.record));
    EXPECT_TRUE(fs::is_directory(places_.commonShortcutHold));
    // A machine-wide link goes only to the common hold; the user hold is never created.
    EXPECT_FALSE(fs::exists(places_.userShortcutHold));

    // What the system keeps of the hold folder's security (Wine makes it up from the Unix
    // file's mode instead).
    PSECURITY_DESCRIPTOR security = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    // owner and dacl point into the returned descriptor, so they stay valid only while owned holds
    // it.
    ASSERT_EQ(::GetNamedSecurityInfoW(places_.commonShortcutHold.c_str(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &security),
              static_cast<DWORD>(ERROR_SUCCESS));
    const UniqueLocalMemory owned(security);
    wchar_t* text = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        security, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
        nullptr);
    const UniqueLocalMemory ownedText(text);
    // The outcome is only recorded and, when false, printed; nothing is asserted, so the test
    // passes whatever security the system keeps. The mask names the data, append, delete-child,
    // delete, DAC, owner and generic write rights.
    const bool kept =
        OnlyAdministratorsCanWrite(owner, dacl,
                                   FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                       WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL);
    RecordProperty("common_hold_security",
                   ::testing::PrintToString(std::wstring(text ? text : L"")));
    RecordProperty("common_hold_admin_only", kept ? "yes" : "no");
    if (!kept) {
        std::wcout << L"note: the common hold folder's security as read back: "
                   << (text ? text : L"?") << L"\n";
    }

    // Restoring from the common hold puts the link back in the common Startup folder.
    EXPECT_EQ(kind_->Restore(entry.address, capture.record).result, StartupRestoreResult::Restored);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(StartupShortcutTest, AnotherFileInItsPlaceIsLeftAloneAndTheSameBytesCountAsPutBack) {
    const fs::path file = Make(FOLDERID_Startup, L"changed", testing::FixtureProgramPath(), L"-x");
    const std::vector<char> bytes = FileBytes(file);
    const std::vector<StartupEntry> found = Named(file.filename().wstring());
    ASSERT_EQ(found.size(), 1u);
    const StartupEntry& entry = found.front();
    const StartupCapture capture = kind_->Capture(entry);
    ASSERT_EQ(kind_->TurnOff(entry, capture.record), 0u);

    const std::vector<char> other = {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'n', 'k'};
    WriteBytes(file, other);
    // IsOff turns false as soon as anything sits at the original path, even bytes that are not a
    // link.
    EXPECT_FALSE(kind_->IsOff(entry, capture.record));
    // ChangedSince leaves the foreign file in place and keeps the held copy.
    EXPECT_EQ(kind_->Restore(entry.address, capture.record).result,
              StartupRestoreResult::ChangedSince);
    EXPECT_EQ(FileBytes(file), other);

    // With the original bytes back at the path, Restore reports Restored and drops the held copy,
    // since the link already stands where it belongs.
    WriteBytes(file, bytes);
    EXPECT_EQ(kind_->Restore(entry.address, capture.record).result, StartupRestoreResult::Restored);
    EXPECT_EQ(FileBytes(file), bytes);
    // The held copy went with it.
    size_t held = 0;
    for (const auto& item : fs::recursive_directory_iterator(places_.userShortcutHold)) {
        held += item.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(held, 0u);
}

TEST_F(StartupShortcutTest, AHeldFileChangedSinceIsNotPutBack) {
    const fs::path file = Make(FOLDERID_Startup, L"tampered", testing::FixtureProgramPath(), L"");
    const std::vector<StartupEntry> found = Named(file.filename().wstring());
    ASSERT_EQ(found.size(), 1u);
    const StartupEntry& entry = found.front();
    const StartupCapture capture = kind_->Capture(entry);
    ASSERT_EQ(kind_->TurnOff(entry, capture.record), 0u);
    fs::path held;
    for (const auto& item : fs::recursive_directory_iterator(places_.userShortcutHold)) {
        if (item.is_regular_file()) held = item.path();
    }
    ASSERT_FALSE(held.empty());
    std::vector<char> bytes = FileBytes(held);
    // Flipping the lowest bit of the last byte keeps the size unchanged, so only the content
    // differs from what the record kept; Restore must refuse with ERROR_INVALID_DATA, leave the
    // original path empty and leave the held file where it is.
    bytes.back() ^= 1;
    WriteBytes(held, bytes);

    const StartupRestore restore = kind_->Restore(entry.address, capture.record);
    EXPECT_EQ(restore.result, StartupRestoreResult::Failed);
    EXPECT_EQ(restore.error, static_cast<uint32_t>(ERROR_INVALID_DATA));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(held));
}

TEST_F(StartupShortcutTest, AShortcutChangedAfterItWasRecordedIsNotMoved) {
    const fs::path file = Make(FOLDERID_Startup, L"racing", testing::FixtureProgramPath(), L"");
    const std::vector<StartupEntry> found = Named(file.filename().wstring());
    ASSERT_EQ(found.size(), 1u);
    const StartupCapture capture = kind_->Capture(found.front());
    // Rewrites the link after Capture with other arguments, so its bytes no longer match the
    // record; TurnOff must refuse and leave the link in place.
    ASSERT_EQ(MakeShortcut(file.wstring(), testing::FixtureProgramPath(), L"--other"), S_OK);
    EXPECT_EQ(kind_->TurnOff(found.front(), capture.record),
              static_cast<uint32_t>(ERROR_INVALID_DATA));
    EXPECT_TRUE(fs::exists(file));
}

// The owner and DACL a folder of the chain shows, as the system would read them off its handle.
// None: owned by Administrators with no DACL at all, which Wine's SDDL reader (8.0) makes an
// empty one.
UniqueLocalMemory SecurityOf(const wchar_t* sddl) {
    // With no SDDL the descriptor is built by hand: the DACL is marked present but null, which
    // grants everyone full access, unlike an empty DACL that grants no one anything.
    if (!sddl) {
        PSID administrators = nullptr;
        EXPECT_TRUE(::ConvertStringSidToSidW(L"BA", &administrators));
        // The SID is freed when the function returns, after MakeSelfRelativeSD has copied it into
        // relative, so that order must stay.
        const UniqueLocalMemory owner(administrators);
        SECURITY_DESCRIPTOR absolute{};
        ::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
        ::SetSecurityDescriptorOwner(&absolute, administrators, FALSE);
        ::SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE);
        DWORD size = 0;
        ::MakeSelfRelativeSD(&absolute, nullptr, &size);
        UniqueLocalMemory relative(::LocalAlloc(LMEM_ZEROINIT, size));
        EXPECT_TRUE(::MakeSelfRelativeSD(&absolute, relative.get(), &size));
        return relative;
    }
    PSECURITY_DESCRIPTOR security = nullptr;
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                       &security, nullptr))
        << ::testing::PrintToString(std::wstring(sddl));
    return UniqueLocalMemory(security);
}

TEST_F(StartupShortcutTest, AnExistingCommonHoldFolderIsUsedOnlyWhenAdministratorsAloneCanWriteIt) {
    // Owner BA, a protected DACL, full access for SYSTEM and Administrators and read/execute for
    // Users, all inherited by files and subfolders.
    const wchar_t* const kAdminOnly = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
    struct Case {
        const char* what;
        const wchar_t* above;  // the folder above the hold folder
        const wchar_t* hold;
        bool used;
    };
    const Case cases[] = {
        {"both the administrators' alone", kAdminOnly, kAdminOnly, true},
        {"owned by SYSTEM", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", kAdminOnly, true},
        {"made beforehand by a user", L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;S-1-5-21-1-2-3-1001)",
         kAdminOnly, false},
        {"the hold folder owned by a user", kAdminOnly,
         L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        {"Users may add files", kAdminOnly, L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x2;;;BU)", false},
        {"Users may add folders", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x4;;;BU)", kAdminOnly, false},
        {"everyone may delete it", kAdminOnly, L"O:BAD:P(A;OICI;FA;;;BA)(A;;SD;;;WD)", false},
        {"no DACL", kAdminOnly, nullptr, false},
        {"rights for what is made below only", kAdminOnly,
         L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICIIO;FA;;;BU)", true},
    };
    const fs::path common = fs::path(KnownFolder(FOLDERID_CommonStartup));
    for (const Case& c : cases) {
        const fs::path scratch = scratch_ / StartupTestName(L"chain");
        StartupPlaces places;
        places.userShortcutHold = (scratch / L"user").wstring();
        places.commonShortcutHold = (scratch / L"common" / L"hold").wstring();
        fs::create_directories(places.commonShortcutHold);
        const std::wstring above = (scratch / L"common").wstring();
        const auto securityOf = [&](HANDLE folder, UniqueLocalMemory& security) -> DWORD {
            wchar_t path[MAX_PATH * 2] = {};
            if (!::GetFinalPathNameByHandleW(folder, path, MAX_PATH * 2, 0)) {
                return ::GetLastError();
            }
            const std::wstring final(path);
            const bool isAbove = final.size() >= above.size() &&
                                 SamePath(final.substr(final.size() - above.size()), above);
            security = SecurityOf(isAbove ? c.above : c.hold);
            return ERROR_SUCCESS;
        };
        // The kind is told it runs elevated, so only the security the reader returns decides the
        // outcome.
        const auto kind = CreateStartupShortcutKind(
            places, [] { return true; }, securityOf);
        const fs::path file =
            Make(FOLDERID_CommonStartup, L"chain", testing::FixtureProgramPath(), L"");
        StartupEntry entry;
        for (const StartupEntry& found : kind->Read().entries) {
            if (found.name == file.filename().wstring()) entry = found;
        }
        // An empty address means Read did not list the new link at all.
        ASSERT_FALSE(entry.address.empty()) << c.what;
        const StartupCapture capture = kind->Capture(entry);
        if (c.used) {
            ASSERT_EQ(capture.error, 0u) << c.what;
            EXPECT_EQ(kind->TurnOff(entry, capture.record), 0u) << c.what;
            EXPECT_FALSE(fs::exists(file)) << c.what;
            EXPECT_EQ(kind->Restore(entry.address, capture.record).result,
                      StartupRestoreResult::Restored)
                << c.what;
        } else {
            // Rejected cases fail at Capture with kStartupHoldUnsafe, so TurnOff is never tried
            // and the link stays put.
            EXPECT_EQ(capture.error, kStartupHoldUnsafe) << c.what;
        }
        EXPECT_TRUE(fs::exists(file)) << c.what;
        // Nothing was made in the hold folder.
        EXPECT_TRUE(fs::is_empty(places.commonShortcutHold)) << c.what;
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

TEST_F(StartupShortcutTest, AnElevatedCopyLeavesTheUsersShortcutsAndHoldFolderAlone) {
    const fs::path file = Make(FOLDERID_Startup, L"elevated", testing::FixtureProgramPath(), L"");
    const std::vector<char> bytes = FileBytes(file);
    const std::vector<StartupEntry> found = Named(file.filename().wstring());
    ASSERT_EQ(found.size(), 1u);
    // Recorded and turned off by the copy without elevation.
    const StartupCapture capture = kind_->Capture(found.front());
    ASSERT_EQ(capture.error, 0u);
    const auto elevated = CreateStartupShortcutKind(places_, [] { return true; });
    // The elevated copy refuses to capture or turn off a per-user link with ERROR_ACCESS_DENIED
    // and leaves its bytes as they were.
    EXPECT_EQ(elevated->Capture(found.front()).error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(elevated->TurnOff(found.front(), capture.record),
              static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(FileBytes(file), bytes);
    ASSERT_EQ(kind_->TurnOff(found.front(), capture.record), 0u);
    // Nor will it restore from the user hold; the link stays held until the copy without elevation
    // restores it.
    const StartupRestore restore = elevated->Restore(found.front().address, capture.record);
    EXPECT_EQ(restore.result, StartupRestoreResult::Failed);
    EXPECT_EQ(restore.error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(kind_->Restore(found.front().address, capture.record).result,
              StartupRestoreResult::Restored);
    EXPECT_EQ(FileBytes(file), bytes);
}

TEST_F(StartupShortcutTest, ADamagedRecordPutsNothingBackAndMovesNothing) {
    const fs::path file = Make(FOLDERID_Startup, L"damaged", testing::FixtureProgramPath(), L"");
    const std::vector<StartupEntry> found = Named(file.filename().wstring());
    ASSERT_EQ(found.size(), 1u);
    const StartupEntry& entry = found.front();
    const StartupCapture capture = kind_->Capture(entry);
    ASSERT_EQ(capture.error, 0u);
    const std::optional<SavedFields> fields = SavedFields::Decode(capture.record);
    ASSERT_TRUE(fields);
    const std::wstring hold = *fields->Text(L"hold");
    // The hold path is the file inside its own folder inside the hold folder, so two parent_path
    // steps give the hold folder.
    const std::wstring holdFolder = fs::path(hold).parent_path().parent_path().wstring();
    // The record with one field's value in place of what it holds.
    const auto with = [&](const wchar_t* name, const std::wstring& value) {
        SavedFields changed;
        for (const wchar_t* field :
             {L"record", L"scope", L"original", L"hold", L"size", L"sha256"}) {
            changed.Add(field, field == std::wstring(name) ? value : *fields->Text(field));
        }
        return changed.Encode();
    };
    // "a size too large" has twenty nines, more than 2^64 - 1 = 18446744073709551615, so it fits
    // no 64-bit count. "a hold stream" adds ":x", naming an alternate data stream of the held
    // file. "a record within a record" puts the whole encoded record in the hold field.
    const std::vector<std::pair<const char*, std::wstring>> cases = {
        {"cut short", capture.record.substr(0, capture.record.size() / 2)},
        {"nothing", L""},
        {"another record", with(L"record", L"startup-run")},
        {"another scope", with(L"scope", L"common")},
        {"no scope", with(L"scope", L"")},
        {"a size too large", with(L"size", L"99999999999999999999")},
        {"a size that isn't one", with(L"size", L"-1")},
        {"a short hash", with(L"sha256", fields->Text(L"sha256")->substr(1))},
        {"no hold", with(L"hold", L"")},
        {"a hold above the hold folder",
         with(L"hold", holdFolder + L"\\x\\..\\" + fs::path(hold).filename().wstring())},
        {"a hold in the hold folder itself", with(L"hold", holdFolder + L"\\.\\x.lnk")},
        {"a hold elsewhere", with(L"hold", scratch_.wstring() + L"\\x\\y.lnk")},
        {"a hold stream", with(L"hold", hold + L":x")},
        {"a record within a record", with(L"hold", capture.record)},
        {"a bad escape", capture.record + L"extra=\\q\n"},
    };
    // For every case TurnOff returns nonzero with the link still in place and Restore fails;
    // afterwards the user hold folder must not even exist.
    for (const auto& [what, saved] : cases) {
        EXPECT_NE(kind_->TurnOff(entry, saved), 0u) << what;
        EXPECT_TRUE(fs::exists(file)) << what;
        EXPECT_EQ(kind_->Restore(entry.address, saved).result, StartupRestoreResult::Failed)
            << what;
    }
    EXPECT_FALSE(fs::exists(places_.userShortcutHold));
}

TEST_F(StartupShortcutTest, ALinkOnTheWayToAHeldFileIsNeverFollowed) {
    const fs::path file = Make(FOLDERID_Startup, L"linked", testing::FixtureProgramPath(), L"");
    const std::vector<StartupEntry> found = Named(file.filename().wstring());
    ASSERT_EQ(found.size(), 1u);
    const StartupCapture capture = kind_->Capture(found.front());
    ASSERT_EQ(kind_->TurnOff(found.front(), capture.record), 0u);
    fs::path held;
    for (const auto& item : fs::recursive_directory_iterator(places_.userShortcutHold)) {
        if (item.is_regular_file()) held = item.path();
    }
    ASSERT_FALSE(held.empty());
    // The held file's folder moved elsewhere, and a link to it left in its place.
    const fs::path folder = held.parent_path();
    const fs::path moved = scratch_ / L"moved";
    fs::rename(folder, moved);
    // A directory symbolic link takes the old folder's path and points to the moved one; if it
    // can't be made, or the path isn't a reparse point, the folder is moved back and the test
    // skipped.
    if (!::CreateSymbolicLinkW(
            folder.wstring().c_str(), moved.wstring().c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !(::GetFileAttributesW(folder.wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
        fs::rename(moved, folder);
        GTEST_SKIP() << "this system makes no symbolic links to folders (" << ::GetLastError()
                     << ")";
    }
    // Restore must not go through the link: it fails, the link is not put back, and the held file
    // stays in the moved folder.
    const StartupRestore restore = kind_->Restore(found.front().address, capture.record);
    EXPECT_EQ(restore.result, StartupRestoreResult::Failed);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(moved / held.filename()));
    ::RemoveDirectoryW(folder.wstring().c_str());
    fs::rename(moved, folder);
    EXPECT_EQ(kind_->Restore(found.front().address, capture.record).result,
              StartupRestoreResult::Restored);
}

// ---- the journal

std::wstring OddText() {
    // Mixes LF and CRLF, quotes, a tab, CJK text and the characters |, = and %, then pads with
    // letters: each added one is 'a' plus the current length modulo 26, so at length 40 it adds
    // 'o' (40 mod 26 = 14).
    std::wstring text = L"line one\nline \"two\"\r\n\t中文记录：程序 ☃ | = % end\n";
    while (text.size() < 10'000) text += static_cast<wchar_t>(L'a' + text.size() % 26);
    return text;
}

class JournalStoreTest : public ::testing::Test {
  protected:
    // key_ is initialised before the guards because it is declared before them; the user guard
    // uses the default registry view, the machine guard the 64-bit view.
    JournalStoreTest()
        : key_(L"Software\\Varnodel\\" + StartupTestName(L"journal")),
          userGuard_(HKEY_CURRENT_USER, 0, key_),
          machineGuard_(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, key_) {
        StartupPlaces places;
        places.journalKey = key_;
        // The store is given only the journal key; the other StartupPlaces fields keep their
        // defaults.
        store_ = CreateRegistryJournalStore(places);
    }

    // First record matching both the id and the store; the two stores may hold the same id.
    std::optional<StartupJournalStore::StoredRecord> Find(const std::wstring& id, bool machine) {
        for (const auto& record : store_->ReadAll()) {
            if (record.id == id && record.machineStore == machine) return record;
        }
        return std::nullopt;
    }

    // Whether the machine store's records, as read now, count as trusted; none when it gives
    // none.
    std::optional<bool> MachineTrusted() {
        // The trusted flag of the first machine record read; an empty optional when the machine
        // store gives no records, as with no key.
        for (const auto& record : store_->ReadAll()) {
            if (record.machineStore) return record.trusted;
        }
        return std::nullopt;
    }

    // Replaces the machine key's owner and DACL; what Wine keeps is read back by the caller.
    DWORD SetMachineKeySecurity(const wchar_t* sddl) {
        // Opening with WRITE_DAC | WRITE_OWNER is enough to replace the owner and DACL; the result
        // is a Win32 error code, 0 on success.
        HKEY opened = nullptr;
        LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0,
                                         WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &opened);
        if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
        const UniqueRegistryKey key(opened);
        PSECURITY_DESCRIPTOR security = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                    &security, nullptr)) {
            return ::GetLastError();
        }
        const UniqueLocalMemory owned(security);
        return static_cast<DWORD>(::RegSetKeySecurity(
            key.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, security));
    }

    // Returns the key's owner and DACL as SDDL, or an empty string on any failure, so a comparison
    // with it simply fails to match.
    std::wstring MachineKeySecurity() {
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, READ_CONTROL | KEY_WOW64_64KEY,
                            &opened) != ERROR_SUCCESS) {
            return {};
        }
        const UniqueRegistryKey key(opened);
        PSECURITY_DESCRIPTOR security = nullptr;
        if (::GetSecurityInfo(key.get(), SE_REGISTRY_KEY,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &security) != ERROR_SUCCESS) {
            return {};
        }
        const UniqueLocalMemory owned(security);
        wchar_t* text = nullptr;
        if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
                security, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                &text, nullptr)) {
            return {};
        }
        const UniqueLocalMemory ownedText(text);
        return text;
    }

    // Must stay declared above both guards, which take it in the constructor's initialiser list.
    std::wstring key_;
    testing::CreatedKeyGuard userGuard_;
    testing::CreatedKeyGuard machineGuard_;
    std::unique_ptr<StartupJournalStore> store_;
};

TEST_F(JournalStoreTest, RecordsOfBothStoresAreWrittenReadAndRemoved) {
    EXPECT_TRUE(store_->ReadAll().empty());
    ASSERT_EQ(store_->Write(false, L"user-1", L"first"), 0u);
    ASSERT_EQ(store_->Write(true, L"machine-1", L"second"), 0u);
    // The same id in both stores gives two separate records.
    ASSERT_EQ(store_->Write(false, L"same-id", L"of the user"), 0u);
    ASSERT_EQ(store_->Write(true, L"same-id", L"of the machine"), 0u);
    EXPECT_EQ(store_->ReadAll().size(), 4u);
    EXPECT_EQ(Find(L"user-1", false)->text, L"first");
    EXPECT_FALSE(Find(L"user-1", true));
    EXPECT_EQ(Find(L"machine-1", true)->text, L"second");
    EXPECT_EQ(Find(L"same-id", false)->text, L"of the user");
    EXPECT_EQ(Find(L"same-id", true)->text, L"of the machine");

    ASSERT_EQ(store_->Write(false, L"user-1", L"replaced"), 0u);
    EXPECT_EQ(Find(L"user-1", false)->text, L"replaced");

    EXPECT_EQ(store_->Remove(false, L"user-1"), 0u);
    EXPECT_EQ(store_->Remove(true, L"same-id"), 0u);
    EXPECT_FALSE(Find(L"user-1", false));
    EXPECT_FALSE(Find(L"same-id", true));
    EXPECT_TRUE(Find(L"same-id", false));
    // Removing an id that was never written still reports success.
    EXPECT_EQ(store_->Remove(false, L"never-written"), 0u);
    EXPECT_NE(store_->Write(false, L"", L"no id"), 0u);
    // Two records remain: machine-1 and the user's same-id.
    EXPECT_EQ(store_->ReadAll().size(), 2u);
}

TEST_F(JournalStoreTest, OddAndLongTextComesBackWhole) {
    const std::wstring text = OddText();
    ASSERT_GE(text.size(), 10'000u);
    for (const bool machine : {false, true}) {
        // The id itself carries CJK text, quotes and spaces.
        ASSERT_EQ(store_->Write(machine, L"记录 \"odd\" id", text), 0u);
        const auto record = Find(L"记录 \"odd\" id", machine);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->text, text);
        // An empty record is a record too.
        ASSERT_EQ(store_->Write(machine, L"empty", L""), 0u);
        ASSERT_TRUE(Find(L"empty", machine));
        EXPECT_EQ(Find(L"empty", machine)->text, L"");
    }
}

TEST_F(JournalStoreTest, TheMachineStoreIsTrustedOnlyWhileNoOneButAdministratorsCanWriteIt) {
    EXPECT_EQ(MachineTrusted(), std::nullopt) << "no key: no records";
    ASSERT_EQ(store_->Write(true, L"one", L"record"), 0u);
    const std::wstring created = MachineKeySecurity();
    RecordProperty("machine_key_security", ::testing::PrintToString(created));
    // The security the store gives a new machine key: owner BA, a protected DACL, full control for
    // SYSTEM and Administrators, read for Users, inherited by subkeys.
    EXPECT_EQ(created, L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
    EXPECT_EQ(MachineTrusted(), true);

    // Users may set values: no longer the administrators' alone.
    ASSERT_EQ(
        SetMachineKeySecurity(L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)(A;;0x2;;;BU)"),
        0u);
    const std::wstring granted = MachineKeySecurity();
    // The check accepts either spelling, since the SDDL writer may print the 0x2 right as DC; if
    // neither appears the system dropped the entry and the test skips.
    if (granted.find(L"(A;;0x2;;;BU)") == std::wstring::npos &&
        granted.find(L"(A;;DC;;;BU)") == std::wstring::npos) {
        GTEST_SKIP() << "this system didn't keep the key's DACL: "
                     << ::testing::PrintToString(granted);
    }
    EXPECT_EQ(MachineTrusted(), false) << ::testing::PrintToString(granted);

    // Full control through a generic right, for Authenticated Users.
    ASSERT_EQ(SetMachineKeySecurity(L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;;GA;;;AU)"), 0u);
    EXPECT_EQ(MachineTrusted(), false) << ::testing::PrintToString(MachineKeySecurity());
    // Read for everyone, denial of values and subkeys for Users: still the administrators'
    // alone. (KW would deny READ_CONTROL too, which Wine doesn't give the owner all the same.)
    ASSERT_EQ(
        SetMachineKeySecurity(L"O:BAD:P(D;;0x6;;;BU)(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;WD)"),
        0u);
    // A deny ACE for Users' write rights keeps the key the administrators' alone, while everyone
    // still reads it.
    EXPECT_EQ(MachineTrusted(), true) << ::testing::PrintToString(MachineKeySecurity());
    // Rights for what is created below it only, as CREATOR OWNER's: not over the records.
    ASSERT_EQ(SetMachineKeySecurity(
                  L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CIIO;GA;;;CO)(A;CIIO;KA;;;BU)"),
              0u);
    EXPECT_EQ(MachineTrusted(), true) << ::testing::PrintToString(MachineKeySecurity());
    // What Wine reports for a key whose security it doesn't hold (one made before the
    // wineserver last started): the administrators' alone too.
    ASSERT_EQ(SetMachineKeySecurity(L"O:BAD:(A;CIIO;GR;;;BU)(A;;KA;;;BA)"), 0u);
    EXPECT_EQ(MachineTrusted(), true) << ::testing::PrintToString(MachineKeySecurity());
    // Owned by SYSTEM: trusted. The owner may change the DACL, so another owner is not.
    ASSERT_EQ(SetMachineKeySecurity(L"O:SYD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)"), 0u);
    EXPECT_EQ(MachineTrusted(), true) << ::testing::PrintToString(MachineKeySecurity());
    // Checked only when the owner change was accepted and the read-back owner starts with O:BU.
    if (SetMachineKeySecurity(L"O:BUD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)") == 0 &&
        MachineKeySecurity().rfind(L"O:BU", 0) == 0) {
        EXPECT_EQ(MachineTrusted(), false);
    }
    // No DACL at all lets everyone in. Wine (8.0) keeps an empty DACL instead, which lets no
    // one in.
    ASSERT_EQ(SetMachineKeySecurity(L"O:BAD:NO_ACCESS_CONTROL"), 0u);
    const std::wstring none = MachineKeySecurity();
    RecordProperty("no_dacl_read_back", ::testing::PrintToString(none));
    // If the read-back shows no DACL, the store must not trust it; otherwise an empty DACL was
    // kept, which lets no one write and may hide the records.
    if (none.find(L"NO_ACCESS_CONTROL") != std::wstring::npos) {
        EXPECT_EQ(MachineTrusted(), false);
    } else {
        // No one may write it; the records may be unreadable too.
        EXPECT_NE(MachineTrusted(), false) << ::testing::PrintToString(none);
    }
    PSID administrators = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-32-544", &administrators));
    const UniqueLocalMemory ownedSid(administrators);
    // Administrators as owner do not help: with a null DACL anyone can write, so the check must
    // say false.
    EXPECT_FALSE(OnlyAdministratorsCanWrite(administrators, nullptr, kKeyWriteRights));
    // Puts back the security the key was created with, as checked above, before the guards'
    // destructors run; the result is not checked.
    SetMachineKeySecurity(L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
}

}  // namespace
}  // namespace varnodel
