#pragma once

#include <windows.h>

#include <string>

namespace varnodel {

// Puts the text on the clipboard as Unicode text, owned by `owner`; false when the clipboard
// can't be had or the text can't be stored.
bool PutTextOnClipboard(HWND owner, const std::wstring& text);

// Opens the folder of the file in the shell's file browser, the file selected. False when
// neither the shell nor Explorer could be asked.
bool ShowFileInFolder(HWND owner, const std::wstring& path);

}  // namespace varnodel
