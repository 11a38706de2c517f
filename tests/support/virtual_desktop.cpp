/*
 * Starts Wine's explorer with a named virtual desktop, moves the calling thread onto it, and asks
 * xdotool on the host where the desktop's X window sits. It also copies parts of that desktop's
 * screen into memory. The constructor waits up to 30 s for the desktop to open and again for its
 * window to show, giving up early once explorer exits. Ready is set only if the screen metrics
 * then match the requested size. Screenshot blits the area into a 32-bit top-down DIB section and
 * keeps the pixels as 0x00RRGGBB, which At, ColoursFound and SaveAsPng read.
 */
#include "tests/support/virtual_desktop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/support/fixture_process.h"
#include "tests/support/host_input.h"

namespace varnodel::testing {

namespace {

// Each of the constructor's two waits gets this much, so starting can take up to twice as long.
constexpr DWORD kStartTimeoutMs = 30000;

// A DC from CreateCompatibleDC is deleted, while the screen DC from GetDC must be released, hence
// two traits for one handle type.
struct MemoryDcTraits {
    using Handle = HDC;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { ::DeleteDC(h); }
};
struct ScreenDcTraits {
    using Handle = HDC;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { ::ReleaseDC(nullptr, h); }
};

// The value of "NAME=value" in xdotool's --shell output.
std::optional<int> ShellValue(const std::string& output, const std::string& name) {
    // Only the start of each line is compared. For "X=640\nY=0\n" and name "Y", the first line
    // fails, `at` becomes 6, and 0 is returned; atoi turns a non-number into 0.
    const std::string key = name + "=";
    for (size_t at = 0; at < output.size();) {
        // A last line without a newline ends at the end of the output.
        const size_t end = std::min(output.find('\n', at), output.size());
        if (output.compare(at, key.size(), key) == 0) {
            return std::atoi(output.substr(at + key.size(), end - at - key.size()).c_str());
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The X window of the desktop, titled "NAME - Wine desktop", once explorer has shown it.
std::optional<POINT> FindDesktopOrigin(const std::wstring& name) {
    // A pattern: the names used here have no characters that are special in one.
    const auto result = RunOnHost("xdotool search --onlyvisible --name '^" + Utf8(name) +
                                  " - ' getwindowgeometry --shell");
    // A failed run or a nonzero exit means not found yet, and the caller keeps polling.
    if (!result || result->status != 0) return std::nullopt;
    const auto x = ShellValue(result->output, "X");
    const auto y = ShellValue(result->output, "Y");
    if (!x || !y) return std::nullopt;
    return POINT{*x, *y};
}

// Polls every 50 ms; on timeout it returns false without checking `done` again.
bool WaitFor(const auto& done, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(50);
    }
    return true;
}

}  // namespace

VirtualDesktop::VirtualDesktop(const std::wstring& name, int width, int height) : name_(name) {
    explorer_ = StartProcess(L"explorer.exe /desktop=" + name + L"," + std::to_wstring(width) +
                             L"x" + std::to_wstring(height));
    if (!explorer_) return;
    // OpenDesktopW is retried every 50 ms until explorer has created the desktop.
    WaitFor(
        [&] {
            desktop_.reset(::OpenDesktopW(name.c_str(), 0, FALSE, GENERIC_ALL));
            // Explorer having exited ends the wait as well, rather than waiting out the full
            // timeout.
            return static_cast<bool>(desktop_) || !IsRunning();
        },
        kStartTimeoutMs);
    // Without the desktop the thread stays where it is and previous_ stays null, so the destructor
    // moves nothing back.
    if (!desktop_) return;
    // The handle from GetThreadDesktop is not closed, which is why previous_ is a plain HDESK.
    previous_ = ::GetThreadDesktop(::GetCurrentThreadId());
    if (!::SetThreadDesktop(desktop_.get())) return;
    std::optional<POINT> origin;
    // The assignment inside the lambda keeps the last result, so `origin` holds the found position
    // once the wait ends.
    WaitFor([&] { return (origin = FindDesktopOrigin(name)).has_value() || !IsRunning(); },
            kStartTimeoutMs);
    if (!origin) return;
    origin_ = *origin;
    // Checked on the thread's screen, which is now the virtual desktop; a size mismatch leaves
    // Origin set but Ready false.
    ready_ = ::GetSystemMetrics(SM_CXSCREEN) == width && ::GetSystemMetrics(SM_CYSCREEN) == height;
}

// The thread moves back before the desktop handle is closed, because CloseDesktop fails on a
// desktop that one of the process's threads is using.
VirtualDesktop::~VirtualDesktop() {
    if (previous_) ::SetThreadDesktop(previous_);
    desktop_.reset();
    if (IsRunning()) {
        ::TerminateProcess(explorer_.get(), 0);
        ::WaitForSingleObject(explorer_.get(), 5000);
    }
}

bool VirtualDesktop::IsRunning() const {
    // A zero-timeout wait that gives WAIT_TIMEOUT means the process hasn't exited; a null handle
    // counts as not running.
    return explorer_ && ::WaitForSingleObject(explorer_.get(), 0) == WAIT_TIMEOUT;
}

Screenshot::Screenshot(RECT area) : area_(area) {
    const int width = area.right - area.left, height = area.bottom - area.top;
    // An empty or inverted area leaves the screenshot untaken.
    if (width <= 0 || height <= 0) return;
    UniqueHandle<ScreenDcTraits> screen(::GetDC(nullptr));
    UniqueHandle<MemoryDcTraits> memory(::CreateCompatibleDC(screen.get()));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueGdiObject bitmap(
        ::CreateDIBSection(memory.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    // Any failure leaves pixels_ empty, so Taken is false; the handles acquired so far are
    // released by their owners.
    if (!screen || !memory || !bitmap || !bits) return;
    {
        // The bitmap is selected only for the copy and is deselected before its bits are read.
        ScopedSelectObject select(memory.get(), bitmap.get());
        if (!::BitBlt(memory.get(), 0, 0, width, height, screen.get(), area.left, area.top,
                      SRCCOPY)) {
            return;
        }
        ::GdiFlush();
    }
    // A row is width * 4 bytes, already a multiple of four, so the rows follow one another without
    // padding.
    const auto* pixels = static_cast<const uint32_t*>(bits);
    pixels_.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
}

// PtInRect excludes the right and bottom edges, which keeps the index inside pixels_. For area
// (10,20)-(110,70), the point (15,22) reads index 2 * 100 + 5 = 205.
COLORREF Screenshot::At(POINT at) const {
    if (!Taken() || !::PtInRect(&area_, at)) return RGB(0, 0, 0);
    const uint32_t pixel = pixels_[static_cast<size_t>(at.y - area_.top) *
                                       static_cast<size_t>(area_.right - area_.left) +
                                   static_cast<size_t>(at.x - area_.left)];
    // Turns the DIB's 0x00RRGGBB into COLORREF's 0x00BBGGRR.
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

std::vector<COLORREF> Screenshot::ColoursFound(const std::vector<COLORREF>& colours) const {
    std::vector<COLORREF> found;
    for (COLORREF colour : colours) {
        // The COLORREF is rearranged into the pixel layout, and the top byte of each pixel is
        // masked off before comparing; each colour scans every pixel.
        const uint32_t pixel = (uint32_t{GetRValue(colour)} << 16) |
                               (uint32_t{GetGValue(colour)} << 8) | GetBValue(colour);
        const bool shown = std::any_of(pixels_.begin(), pixels_.end(),
                                       [&](uint32_t p) { return (p & 0xFFFFFF) == pixel; });
        if (shown) found.push_back(colour);
    }
    return found;
}

bool Screenshot::SaveAsPng(const std::wstring& hostPath) const {
    if (!Taken()) return false;
    // As a PPM, which ImageMagick on the host turns into the PNG.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // The process ID in the name keeps test processes running at the same time from sharing one
    // file.
    const std::wstring ppm = std::wstring(temp) + L"varnodel-screenshot-" +
                             std::to_wstring(::GetCurrentProcessId()) + L".ppm";
    const int width = area_.right - area_.left, height = area_.bottom - area_.top;
    // Binary PPM: the header, then three bytes per pixel in R, G, B order, top row first as
    // pixels_ holds them.
    std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (uint32_t pixel : pixels_) {
        data += static_cast<char>((pixel >> 16) & 0xFF);
        data += static_cast<char>((pixel >> 8) & 0xFF);
        data += static_cast<char>(pixel & 0xFF);
    }
    {
        // The inner scope closes the file before convert reads it.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::_wfopen(ppm.c_str(), L"wb"),
                                                             &std::fclose);
        if (!file || std::fwrite(data.data(), 1, data.size(), file.get()) != data.size()) {
            return false;
        }
    }
    // convert runs on the host, so the temporary file goes through UnixPath and both paths through
    // ShellQuoted; the file is deleted whatever convert gave.
    const auto converted = RunOnHost("convert ppm:" + ShellQuoted(UnixPath(ppm)) +
                                     " png:" + ShellQuoted(Utf8(hostPath)));
    ::DeleteFileW(ppm.c_str());
    return converted && converted->status == 0;
}

}  // namespace varnodel::testing
