#pragma once

#include <optional>
#include <string>

#include "cli/command_line.h"
#include "platform/result_output.h"

namespace varnodel {

// Where a run without a window puts its result, and where it says what went wrong with that:
// the file the line names, made as ResultFile makes it, or the standard output; each fault is
// one line on the standard error. A refused line never touches the file it names: its refusal
// goes to the standard error then.
class ResultDestination {
  public:
    // Makes the new result file the line names, before anything is done.
    explicit ResultDestination(const CommandLine& line);

    // False when the named file was refused (its folder can't be opened, a link leads elsewhere,
    // a folder or a device stands at its name): the standard error has said why, and nothing
    // may be done.
    bool Ready() const { return ready_; }

    // Writes the result and puts it in place. Gives `exitCode`, or kExitRefusedLine when the
    // result could not be written whole. `elevated`: a folder that others can write is then
    // named in a warning.
    int Deliver(const std::string& utf8, int exitCode, bool elevated = false);

  private:
    void Say(const std::wstring& line);

    std::wstring path_;
    bool refusal_ = false;
    bool ready_ = true;
    std::optional<ResultFile> file_;
};

}  // namespace varnodel
