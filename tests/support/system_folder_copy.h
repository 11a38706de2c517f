#pragma once

#include <string>

namespace varnodel::testing {

// A copy of a fixture program in the system folder of the test's Wine prefix, under a unique
// name, so that it runs as a program under the Windows folder. The folder is System32, or, for a
// 32-bit test program on 64-bit Windows, SysWOW64 (where that program's System32 leads), so that
// Path() is the path its processes run from. Going out of scope ends the processes that run from
// the copy and deletes it; making one first does the same to copies that killed test runs left.
class SystemFolderCopy {
  public:
    explicit SystemFolderCopy(const std::wstring& program);
    SystemFolderCopy(const SystemFolderCopy&) = delete;
    SystemFolderCopy& operator=(const SystemFolderCopy&) = delete;
    ~SystemFolderCopy();

    bool Made() const { return !path_.empty(); }
    // Empty when the copy couldn't be made.
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

}  // namespace varnodel::testing
