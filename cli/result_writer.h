#pragma once

#include <string>

#include "cli/windowless_run.h"

namespace varnodel {

// The result of a run without a window as one JSON object, UTF-8: "exit_code", "elevated",
// "summary", and the arrays "processes", "comebacks", "sources", "changes", "kept_ended",
// "still_running" and "unknown_records" (the README lists their fields). Texts that aren't
// valid UTF-16 are written with U+FFFD in place of what can't be told.
std::string ResultJson(const WindowlessOutcome& outcome);

// The same as lines a person reads, UTF-16: a line each, its fields joined by two blanks, each
// field as TextField writes it.
std::wstring ResultText(const WindowlessOutcome& outcome);

// A field of the text form, with what could forge a line or a field (controls, DEL, the line
// and paragraph separators, bidirectional controls, a blank that would join with the separator)
// and '<' written as "<U+XXXX>".
std::wstring TextField(const std::wstring& field);

// A refused command line, in either form: the fault, and in the text form the usage after it.
std::string RefusalJson(const std::wstring& fault);
std::wstring RefusalText(const std::wstring& fault);

}  // namespace varnodel
