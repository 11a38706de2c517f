#include "platform/result_output.h"

#include <algorithm>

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

}  // namespace

ResultOutput::ResultOutput(const std::wstring& file, uint32_t* error) {
    if (!file.empty()) {
        owned_.reset(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!owned_ && error) *error = ::GetLastError();
        handle_ = owned_ ? owned_.get() : nullptr;
        return;
    }
    // A Windows-subsystem program gets a standard output only when its caller hands one over,
    // as a redirection does.
    if (HANDLE given = ::GetStdHandle(STD_OUTPUT_HANDLE); Usable(given)) {
        handle_ = given;
    } else if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        owned_.reset(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
        handle_ = owned_ ? owned_.get() : nullptr;
    }
    DWORD mode = 0;
    console_ = handle_ && ::GetConsoleMode(handle_, &mode);
}

bool ResultOutput::Write(const std::string& utf8) {
    if (!handle_) return false;
    if (console_) {
        const std::wstring text = FromUtf8(utf8);
        size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
            if (!::WriteConsoleW(handle_, text.data() + done, chunk, &written, nullptr) ||
                written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    size_t done = 0;
    while (done < utf8.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(utf8.size() - done, 1 << 20));
        if (!::WriteFile(handle_, utf8.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace varnodel
