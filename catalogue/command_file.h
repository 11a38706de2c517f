#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varnodel {

// What a command line starts, read as the system reads it: its environment strings expanded by
// `expand`; a quoted executable, or the shortest unquoted run before a blank that names one (as
// CreateProcess tries each blank in turn); ".exe" added to a name without an extension; the
// object manager's "\??\" and "\SystemRoot\" prefixes, and "system32\..." taken from the
// Windows folder. A host of the Windows folder that runs something else is looked through: what
// `cmd.exe /c [start ["title"]] ...`, `powershell.exe ... -File script.ps1`,
// `wscript.exe script.vbs` and `rundll32.exe library.dll,Entry` run is what the command starts.
struct StartedFile {
    enum class What { Program, Script, Library };
    std::wstring path;  // full path; empty when the text names none that can be told
    What what = What::Program;
    std::wstring host;  // the host's file name ("cmd.exe") when one runs it
};
StartedFile FileOfCommand(std::wstring_view command,
                          const std::function<std::wstring(const std::wstring&)>& expand,
                          std::wstring_view windowsFolder = {});

// A file's path (a library's, say) as the system finds it: "\SystemRoot\..." and "system32\..."
// under the Windows folder; empty when it can't be found without a current folder.
std::wstring FullPathOfFile(std::wstring_view path, std::wstring_view windowsFolder);

}  // namespace varnodel
