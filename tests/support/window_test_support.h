#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace varnodel::testing {

// Handles this thread's pending messages for about `ms` milliseconds.
void PumpMessages(DWORD ms = 50);
// Pumps until `done` is true or `timeoutMs` has passed; gives the last answer of `done`.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);
// Unicode text on the clipboard; none when there is none or the clipboard can't be had.
std::optional<std::wstring> ClipboardText();

}  // namespace varnodel::testing
