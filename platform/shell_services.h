#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace varnodel {

// Puts the text on the clipboard as Unicode text, owned by `owner`; false when the clipboard
// can't be had or the text can't be stored.
bool PutTextOnClipboard(HWND owner, const std::wstring& text);

// Opens the folder of the file in the shell's file browser, the file selected. False when
// neither the shell nor Explorer could be asked.
bool ShowFileInFolder(HWND owner, const std::wstring& path);

// Starts `file` with `parameters` through the shell with the verb (e.g. "runas", which asks for
// elevation). Gives ERROR_SUCCESS, ERROR_CANCELLED when the user declined, or another error.
DWORD ShellExecuteWithVerb(HWND owner, const std::wstring& verb, const std::wstring& file,
                           const std::wstring& parameters);

// The two ways a web address is opened, in order; each answers whether it worked.
struct AddressOpener {
    // Hands the address to the shell.
    std::function<bool(const std::wstring& target)> shellOpen;
    // Starts a browser command line built by BrowserCommandFor.
    std::function<bool(const std::wstring& commandLine)> startCommand;
};

// ShellExecuteW "open" on the address; true when the shell reports success (a result above 32).
bool ShellOpenAddress(const std::wstring& target);
// Starts the command line as a new process, shown; true when the process started.
bool StartCommandLine(const std::wstring& commandLine);
// The real shell and process start.
AddressOpener SystemAddressOpener();

// The browser registered for ".htm" under HKEY_CLASSES_ROOT, as a command line that opens
// `target`; none when the class or its open command cannot be read.
std::optional<std::wstring> BrowserCommandFor(const std::wstring& target);
// Cuts `registered` at its `"%1"` (or else at its `%1`) and appends a blank and `target`.
std::wstring CommandLineForTarget(std::wstring registered, const std::wstring& target);
// Tries the shell, then the registered browser; true when either started.
bool OpenAddress(const AddressOpener& opener, const std::wstring& target);

}  // namespace varnodel
