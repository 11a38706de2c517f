#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_handle.h"
#include "ui/main_window.h"

namespace varnodel::testing {

// The program's list view in its own process. List-view messages carry pointers, so the item
// and its text live in memory allocated in that process.
class RemoteListView {
  public:
    RemoteListView(HANDLE process, HWND list);
    RemoteListView(const RemoteListView&) = delete;
    RemoteListView& operator=(const RemoteListView&) = delete;
    ~RemoteListView();

    int RowOf(uint32_t processId);
    bool Select(uint32_t processId);
    int SelectedCount() const;

  private:
    static constexpr size_t kTextOffset = 1024;
    static constexpr int kTextRoom = 64;

    bool Write(const LVITEMW& item);
    std::wstring Text(int row);

    HANDLE process_;
    HWND list_;
    char* memory_ = nullptr;
};

// The real program, started from the build's folder (or from `programPath`); ended when the
// object goes, whatever happened meanwhile.
class ProgramUnderTest {
  public:
    ProgramUnderTest();
    explicit ProgramUnderTest(const std::wstring& programPath);
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;
    ~ProgramUnderTest();

    // Its main window is shown and its list found.
    bool Ready() const { return list_ != nullptr; }
    uint32_t Id() const { return id_; }
    HWND Window() const { return window_; }
    HANDLE Handle() const { return process_.get(); }
    RemoteListView List() const { return RemoteListView(process_.get(), list_); }
    void Post(MainWindow::Command command) const;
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
