#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace varnodel::testing {

// The program's list view in its own process. List-view messages carry pointers, so the item,
// its text and the rectangles asked for live in memory allocated in that process.
class RemoteListView {
  public:
    RemoteListView(HANDLE process, HWND list);
    RemoteListView(const RemoteListView&) = delete;
    RemoteListView& operator=(const RemoteListView&) = delete;
    ~RemoteListView();

    HWND Window() const { return list_; }
    int RowCount() const;
    std::wstring Text(int row, int column = 0);
    // The texts of one column, top row first.
    std::vector<std::wstring> ColumnTexts(int column = 0);
    // The row whose ID text is the process's ID, or -1.
    int RowOf(uint32_t processId);
    // Selects the process's row by message, not as a user would; false when it isn't listed.
    bool Select(uint32_t processId);
    int SelectedCount() const;
    std::vector<int> SelectedRows() const;
    int TopRow() const;
    // Where the row, or the column's header, stands on the screen; none when it can't be read.
    std::optional<RECT> RowRect(int row);
    std::optional<RECT> HeaderRect(int column);
    // The part of the screen where rows show: the list's client area below its header.
    RECT RowArea() const;

  private:
    bool Write(const void* data, size_t size, size_t offset = 0);
    bool Read(void* data, size_t size, size_t offset = 0);
    std::optional<RECT> RectAsked(HWND window, UINT message, WPARAM index, const RECT& request);

    HANDLE process_;
    HWND list_;
    char* memory_ = nullptr;
};

// The real program, started from the build's folder; ended when it goes out of scope, if it is
// still running then.
class ProgramUnderTest {
  public:
    // `desktop` names the desktop it starts on; the calling thread finds its window, so it must
    // be on the same desktop. Empty: the caller's own desktop. `arguments` follow the program's
    // name on its command line. `withoutElevation`: started with the linked token of this
    // (elevated) process, as a user starts it without "以管理员身份运行"; not Ready() when there
    // is none.
    explicit ProgramUnderTest(const std::wstring& desktop = L"",
                              const std::wstring& arguments = L"", bool withoutElevation = false);
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;
    ~ProgramUnderTest();

    // True once the main window is shown with its list.
    bool Ready() const { return list_ != nullptr; }
    // The program's path, quoted, as a command line begins with it.
    static std::wstring ProgramPath();
    uint32_t Id() const { return id_; }
    HWND Window() const { return window_; }
    HANDLE Handle() const { return process_.get(); }
    bool IsRunning() const;
    RemoteListView List() const { return RemoteListView(process_.get(), list_); }
    // Sends a menu command as the menu would, without the menu.
    void Post(UINT command) const;
    // The exit code once the program is gone within the time; nothing otherwise.
    std::optional<DWORD> WaitForExitCode(DWORD timeoutMs) const;

  private:
    HWND FindMainWindow() const;

    UniqueKernelHandle process_;
    uint32_t id_ = 0;
    HWND window_ = nullptr;
    HWND list_ = nullptr;
};

}  // namespace varnodel::testing
