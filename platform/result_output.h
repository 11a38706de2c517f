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

enum class StandardStream { Output, Error };

// Where a run without a window writes its result or its faults, as the standard streams of a
// console program go: the stream the program was given (a file or a pipe, when its caller
// redirected it); else the console of the process that started it; else nowhere, and the exit
// code alone tells.
class ResultOutput {
  public:
    explicit ResultOutput(StandardStream stream);
    ResultOutput(const ResultOutput&) = delete;
    ResultOutput& operator=(const ResultOutput&) = delete;

    // Writes the UTF-8 text: to a console as UTF-16, which it shows whatever its code page;
    // elsewhere as it is. The system's error when it is not all written; nowhere to write is
    // no error.
    DWORD Write(const std::string& utf8);

  private:
    UniqueFileHandle owned_;
    HANDLE handle_ = nullptr;  // owned_'s, or the standard stream, which the process owns
    bool console_ = false;
};

// A result file that whoever can write its folder can't turn against the program, which may run
// elevated: the folder is opened by handle without following a link and must be the very folder
// named (no junction or symbolic link anywhere on the way); the result goes into a new file made
// through that handle, and only then takes the target's name through the same handle. Nothing
// is ever written through a name: a link or a hard link planted at the target is replaced, never
// written into, and the other names of a hard link keep what they hold.
class ResultFile {
  public:
    enum class Fault {
        None,
        NotAFile,         // the path names a folder or a device, not a file in a folder
        FolderUnopened,   // the folder can't be opened, or is itself a junction or a link
        FolderElsewhere,  // a junction or a link on the way leads to another folder
        TargetIsFolder,   // a folder or a device stands at the file's name
        NotCreated,       // no new file could be made in the folder
    };

    // Opens the folder and makes the new file; nothing is replaced until Place. `path` is a full
    // path.
    explicit ResultFile(const std::wstring& path);
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    Fault fault() const { return fault_; }
    DWORD error() const { return error_; }

    // Whether anyone but SYSTEM, Administrators and TrustedInstaller can add, change or remove
    // files in the folder, or change the new file: what they may then do to a result kept there.
    // True when the system won't say.
    bool OthersCanWrite() const;

    // Adds the bytes to the new file; the system's error when they are not all written.
    DWORD Write(const std::string& bytes);

    // Where Place put the result: at the target, or, when the target can't be replaced (another
    // process holds it open without sharing its deletion, say), kept under the new file's name
    // beside it (`keptAs`, its full path; `error` why the target wasn't replaced).
    struct Placement {
        DWORD error = ERROR_SUCCESS;
        std::wstring keptAs;
    };
    // Puts what was written in the target's place. A result never placed (the run failed or was
    // ended) is removed with its last handle.
    Placement Place();

  private:
    Fault fault_ = Fault::None;
    DWORD error_ = ERROR_SUCCESS;
    std::wstring folderPath_;  // as the folder handle resolves, for the name of a kept file
    std::wstring name_;        // the target's name in the folder
    std::wstring newName_;     // the new file's
    UniqueFileHandle folder_;
    UniqueFileHandle file_;
};

// The text as UTF-8, and back; what isn't valid becomes U+FFFD.
std::string Utf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace varnodel
