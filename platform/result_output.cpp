#include "platform/result_output.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "platform/startup/admin_only_security.h"
#include "platform/startup/held_file.h"
#include "platform/system_function.h"

namespace varnodel {

bool WindowStationVisible() {
    HWINSTA station = ::GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD size = 0;
    if (!station ||
        !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &size)) {
        return true;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                              size, nullptr, nullptr);
    }
    return bytes;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              size);
    }
    return wide;
}

namespace {

bool Usable(HANDLE handle) {
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The console of the process that started this one, which a Windows-subsystem program must join
// to write to it; once per process, for both streams.
bool JoinedParentConsole() {
    static const bool joined =
        ::AttachConsole(ATTACH_PARENT_PROCESS) || ::GetLastError() == ERROR_ACCESS_DENIED;
    return joined;
}

}  // namespace

ResultOutput::ResultOutput(StandardStream stream) {
    // A Windows-subsystem program gets a standard stream only when its caller hands one over,
    // as a redirection does.
    HANDLE given =
        ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (Usable(given)) {
        handle_ = given;
    } else if (JoinedParentConsole()) {
        owned_.reset(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
        handle_ = owned_ ? owned_.get() : nullptr;
    }
    DWORD mode = 0;
    console_ = handle_ && ::GetConsoleMode(handle_, &mode);
}

namespace {

// Writes all of the bytes, in pieces; the system's error when a piece fails or none of it goes.
DWORD WriteAll(HANDLE handle, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        if (!::WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) {
            return ::GetLastError();
        }
        if (written == 0) return ERROR_WRITE_FAULT;
        done += written;
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD ResultOutput::Write(const std::string& utf8) {
    if (!handle_) return ERROR_SUCCESS;
    if (!console_) return WriteAll(handle_, utf8);
    const std::wstring text = FromUtf8(utf8);
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
        if (!::WriteConsoleW(handle_, text.data() + done, chunk, &written, nullptr)) {
            return ::GetLastError();
        }
        if (written == 0) return ERROR_WRITE_FAULT;
        done += written;
    }
    return ERROR_SUCCESS;
}

namespace {

constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);
using SetInformationFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                          FILE_INFORMATION_CLASS);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002);
// FileRenameInformation: its record is laid out as FILE_RENAME_INFO.
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);

// Opens or makes `name` in the folder open at `folder`, by the handle: whatever became of the
// folder's path since, the file is the one in that folder. A link at the name is opened as
// itself, never followed.
NTSTATUS OpenInFolder(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, UniqueFileHandle& opened) {
    static const auto create = SystemFunction<NtCreateFileFn>(L"ntdll.dll", "NtCreateFile");
    if (!create) return kNotImplemented;
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = create(
        &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status >= 0) opened.reset(handle);
    return status;
}

DWORD ErrorOf(NTSTATUS status) {
    static const auto convert =
        SystemFunction<StatusToErrorFn>(L"ntdll.dll", "RtlNtStatusToDosError");
    return convert ? convert(status) : ERROR_GEN_FAILURE;
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// The path as the system writes it out in full: "." and ".." taken away, "/" as "\\", short
// names made long where the folder is there to say them.
std::wstring FullPathOf(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length + 1);
    }
    return {};
}

std::wstring LongPathOf(const std::wstring& path) {
    std::wstring expanded(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length =
            ::GetLongPathNameW(path.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
        if (length == 0) return path;
        if (length < expanded.size()) {
            expanded.resize(length);
            return expanded;
        }
        expanded.resize(length + 1);
    }
    return path;
}

// A name for the new file that no one has guessed beforehand: the target's with random digits
// before its extension ("result.1f0c9a7e3b5d2468.json"), within a name's 255 characters.
std::wstring FreshName(const std::wstring& name) {
    uint8_t random[8] = {};
    if (!::RtlGenRandom(random, sizeof(random))) {
        const ULONGLONG tick = ::GetTickCount64() ^ (ULONGLONG{::GetCurrentProcessId()} << 32);
        std::copy_n(reinterpret_cast<const uint8_t*>(&tick), sizeof(random), random);
    }
    wchar_t digits[17] = {};
    for (int i = 0; i < 8; ++i) {
        digits[2 * i] = L"0123456789abcdef"[random[i] >> 4];
        digits[2 * i + 1] = L"0123456789abcdef"[random[i] & 15];
    }
    const size_t dot = name.rfind(L'.');
    std::wstring stem = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
    const std::wstring extension = stem.size() == name.size() ? L"" : name.substr(dot);
    constexpr size_t kLongestName = 255;
    const size_t room =
        kLongestName > 17 + extension.size() ? kLongestName - 17 - extension.size() : 0;
    if (stem.size() > room) stem.resize(room);
    return stem + L"." + digits + (extension.size() + 17 < kLongestName ? extension : L"");
}

// Rights that let their holder put a file in a folder, take one out, or change a file.
constexpr ACCESS_MASK kFileWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                         DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                         GENERIC_ALL | MAXIMUM_ALLOWED;

bool OnlyAdministratorsCanWriteObject(HANDLE object) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (::GetSecurityInfo(object, SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &dacl, nullptr, &security) != ERROR_SUCCESS) {
        return false;
    }
    const UniqueLocalMemory held(security);
    return OnlyAdministratorsCanWrite(owner, dacl, kFileWriteRights);
}

}  // namespace

ResultFile::ResultFile(const std::wstring& path) {
    const std::wstring full = FullPathOf(path);
    const size_t separator = full.rfind(L'\\');
    // A device's name ("NUL", "COM1") comes back in the device namespace.
    if (full.empty() || full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\") ||
        separator == std::wstring::npos || separator + 1 == full.size()) {
        fault_ = Fault::NotAFile;
        error_ = ERROR_INVALID_NAME;
        return;
    }
    name_ = full.substr(separator + 1);
    std::wstring folder = full.substr(0, separator);
    // "C:" alone is the drive's current folder; its root is meant.
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
    folder = LongPathOf(folder);

    // Not shared for deletion: while the result is being made, the folder keeps its name, and a
    // result kept beside the target is where this says.
    error_ = OpenWithoutFollowing(folder, FILE_READ_ATTRIBUTES | FILE_TRAVERSE | READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, true, folder_);
    if (error_ == kReparsePointRefused) {
        fault_ = Fault::FolderElsewhere;
        return;
    }
    if (error_ != ERROR_SUCCESS) {
        fault_ = Fault::FolderUnopened;
        return;
    }
    folderPath_ = FinalPathOf(folder_.get());
    const std::wstring named = WithoutTrailingSeparators(folder);
    const std::wstring reached = WithoutTrailingSeparators(folderPath_);
    if (reached.empty() ||
        ::CompareStringOrdinal(named.c_str(), static_cast<int>(named.size()), reached.c_str(),
                               static_cast<int>(reached.size()), TRUE) != CSTR_EQUAL) {
        fault_ = Fault::FolderElsewhere;
        error_ = kReparsePointRefused;
        folder_.reset();
        return;
    }

    // What stands at the name now: a file or a link is replaced in the end; a folder can't be.
    UniqueFileHandle target;
    const NTSTATUS found =
        OpenInFolder(folder_.get(), name_, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, target);
    if (found >= 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        const bool folderThere =
            ::GetFileInformationByHandleEx(target.get(), FileAttributeTagInfo, &tag, sizeof(tag)) &&
            (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        if (folderThere || ::GetFileType(target.get()) != FILE_TYPE_DISK) {
            fault_ = Fault::TargetIsFolder;
            error_ = ERROR_DIRECTORY;
            return;
        }
    }

    // A fresh name, never one that is there: FILE_CREATE refuses any, a link included.
    NTSTATUS status = kNameCollision;
    for (int attempt = 0; attempt < 8 && status == kNameCollision; ++attempt) {
        newName_ = FreshName(name_);
        status = OpenInFolder(folder_.get(), newName_, GENERIC_WRITE | DELETE | READ_CONTROL, 0,
                              FILE_CREATE, FILE_NON_DIRECTORY_FILE, file_);
    }
    if (status < 0) {
        fault_ = Fault::NotCreated;
        error_ = ErrorOf(status);
        return;
    }
    // Until it is placed: a run that fails or is ended leaves nothing behind.
    DeleteOnClose(file_.get());
}

bool ResultFile::OthersCanWrite() const {
    return !folder_ || !file_ || !OnlyAdministratorsCanWriteObject(folder_.get()) ||
           !OnlyAdministratorsCanWriteObject(file_.get());
}

DWORD ResultFile::Write(const std::string& bytes) {
    if (!file_) return ERROR_INVALID_HANDLE;
    return WriteAll(file_.get(), bytes);
}

ResultFile::Placement ResultFile::Place() {
    Placement placement;
    if (!file_) return {ERROR_INVALID_HANDLE, {}};
    if (!::FlushFileBuffers(file_.get())) return {::GetLastError(), {}};
    FILE_DISPOSITION_INFO keep{FALSE};
    if (!::SetFileInformationByHandle(file_.get(), FileDispositionInfo, &keep, sizeof(keep))) {
        return {::GetLastError(), {}};
    }
    // The name is taken in the folder held open, not by a path that could lead elsewhere now.
    // NtSetInformationFile, as SetFileInformationByHandle would call it: Wine's kernel32 refuses
    // a name relative to a folder handle there (ERROR_INVALID_PARAMETER), its ntdll takes it.
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = folder_.get();
    rename->FileNameLength = static_cast<DWORD>(name_.size() * sizeof(wchar_t));
    std::copy(name_.begin(), name_.end(), rename->FileName);
    static const auto setInformation =
        SystemFunction<SetInformationFn>(L"ntdll.dll", "NtSetInformationFile");
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        setInformation ? setInformation(file_.get(), &io, rename, static_cast<ULONG>(buffer.size()),
                                        kFileRenameInformation)
                       : kNotImplemented;
    if (status < 0) {
        placement.error = ErrorOf(status);
        placement.keptAs = WithoutTrailingSeparators(folderPath_) + L"\\" + newName_;
    }
    file_.reset();
    return placement;
}

}  // namespace varnodel
