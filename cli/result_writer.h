#pragma once

#include <string>

#include "cli/windowless_run.h"

namespace varnodel {

// The result of a run without a window as one JSON object, UTF-8: "exit_code", "elevated",
// "summary", and the arrays "processes", "comebacks", "sources", "changes", "kept_ended",
// "still_running" and "unknown_records" (the README lists their fields). Texts that aren't
// valid UTF-16 are written with U+FFFD in place of what can't be told.
std::string ResultJson(const WindowlessOutcome& outcome);

// The same as lines a person reads, UTF-16.
std::wstring ResultText(const WindowlessOutcome& outcome);

// A refused command line, in either form: the fault, and in the text form the usage after it.
std::string RefusalJson(const std::wstring& fault);
std::wstring RefusalText(const std::wstring& fault);

}  // namespace varnodel
