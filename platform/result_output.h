#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/unique_handle.h"

namespace varnodel {

// Whether anyone can see a window this process shows: false in a window station that isn't
// the interactive one (a service's session, a scheduled task run whether the user is logged on
// or not). When the system won't say, it counts as visible, as it always did.
bool WindowStationVisible();

// Where a run without a window writes its result, as the standard streams of a console program
// go: the file named, created anew; else the standard output the program was given (a file or a
// pipe, when its caller redirected it); else the console of the process that started it; else
// nowhere, and the exit code alone tells.
class ResultOutput {
  public:
    // `file` empty: the standard output. `error` gets the system's error when the file can't be
    // created; the output then goes nowhere.
    explicit ResultOutput(const std::wstring& file, uint32_t* error = nullptr);
    ResultOutput(const ResultOutput&) = delete;
    ResultOutput& operator=(const ResultOutput&) = delete;

    // Writes the UTF-8 text: to a console as UTF-16, which it shows whatever its code page;
    // elsewhere as it is. False when it can't be written.
    bool Write(const std::string& utf8);

  private:
    UniqueFileHandle owned_;
    HANDLE handle_ = nullptr;  // owned_'s, or the standard output, which the process owns
    bool console_ = false;
};

// The text as UTF-8, and back; what isn't valid becomes U+FFFD.
std::string Utf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace varnodel
