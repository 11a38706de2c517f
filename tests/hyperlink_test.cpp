/*
 * Tests the Hyperlink control inside an inactive popup host. Mouse messages sent straight to the
 * control drive its hover and capture, and a scan of its client pixels tells which of its three
 * colours it paints. Each fixture test points this process's HKEY_CLASSES_ROOT at a private
 * volatile key, then registers https and .htm commands that start record_url.exe. The tests then
 * wait until the file named by VARNODEL_RECORD_FILE holds the command lines they expect. The last
 * two tests call BrowserCommandFor and CommandLineForTarget directly.
 */
#include "ui/hyperlink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/shell_services.h"
#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"
#include "tests/support/window_test_support.h"

namespace varnodel {
namespace {

using testing::PumpMessages;
using testing::PumpUntil;
using testing::TestBinaryFolder;

// The target a press opens; the recorded lines are compared against it, quoted when the shell
// started the recorder and bare when the .htm fallback did.
constexpr const wchar_t* kAddress = kHomePageAddress;
// In the link's client coordinates: its middle, and a point of the host left of it.
constexpr POINT kOnLink{40, 12};
// The link sits at x 608 in the host, so x -30 in link coordinates is host x 578: outside the
// control but still inside the host window.
constexpr POINT kOffLink{-30, 12};
// Where the real pointer waits, far from the test window, so that only the test's moves count.
constexpr POINT kParkedPointer{1900, 1060};

// Puts the process id in the registry key and record file names, so that runs in parallel never
// share either.
std::wstring ProcessTag() {
    return std::to_wstring(::GetCurrentProcessId());
}

// Points this process's HKEY_CLASSES_ROOT at a private key, so that each test decides which
// handlers exist without touching the Wine prefix's classes (Wine does not merge
// HKCU\Software\Classes into HKEY_CLASSES_ROOT, so registering there would not be seen).
class PrivateClassesRoot {
  public:
    // The volatile parent under HKEY_CURRENT_USER that holds one "Classes <pid>" subkey per
    // running test process.
    static constexpr const wchar_t* kParent = L"Software\\Varnodel tests";

    // If the parent key cannot be made, overridden_ stays false and Ready() fails the fixture's
    // SetUp before any test body runs.
    PrivateClassesRoot() : path_(std::wstring(kParent) + L"\\Classes " + ProcessTag()) {
        // Volatile, so that a run killed halfway leaves nothing once the wineserver stops.
        HKEY parent = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, kParent, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_CREATE_SUB_KEY, nullptr, &parent, nullptr) != ERROR_SUCCESS) {
            return;
        }
        // Closes the parent handle when the constructor ends; the parent only has to exist so that
        // path_ can be created under it.
        UniqueRegistryKey ownedParent(parent);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());  // left by an earlier process
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            root_.reset(key);
            // The override holds only for this process, so registrations made through root_ are
            // what this process's shell lookups see under HKEY_CLASSES_ROOT.
            overridden_ = ::RegOverridePredefKey(HKEY_CLASSES_ROOT, key) == ERROR_SUCCESS;
        }
    }
    PrivateClassesRoot(const PrivateClassesRoot&) = delete;
    PrivateClassesRoot& operator=(const PrivateClassesRoot&) = delete;
    // Undoes the override before deleting the key, so that HKEY_CLASSES_ROOT no longer maps to a
    // key that is being removed.
    ~PrivateClassesRoot() {
        if (overridden_) ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        root_.reset();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, kParent);  // only if no other run uses it
    }

    bool Ready() const { return overridden_; }

    // Writes the unnamed default value of subKey, creating the key if needed. The size counts the
    // terminating null: "abc" gives 4 × 2 = 8 bytes. A failed ASSERT here returns only from this
    // helper.
    void SetDefault(const std::wstring& subKey, const std::wstring& value, DWORD type = REG_SZ) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(root_.get(), subKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                    KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        UniqueRegistryKey owned(key);
        ASSERT_EQ(
            ::RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
    }

    // Deletes the subkey and everything below it; the result is ignored, so removing a missing key
    // is a no-op.
    void Remove(const std::wstring& subKey) { ::RegDeleteTreeW(root_.get(), subKey.c_str()); }

  private:
    std::wstring path_;
    UniqueRegistryKey root_;
    bool overridden_ = false;
};

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// The recorder is built into the same folder as the test binary.
std::wstring RecorderPath() {
    return TestBinaryFolder() + L"\\record_url.exe";
}

// Each test gets a fresh host window, a fresh link, a fresh private classes root and an empty
// record file.
class HyperlinkTest : public ::testing::Test {
  protected:
    static constexpr const wchar_t* kHostClass = L"VarnodelHyperlinkTestHost";

    // classes_ was already built with the fixture object, so its readiness is checked first.
    void SetUp() override {
        ASSERT_TRUE(classes_.Ready());
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // Temp paths from GetTempPathW end in a backslash, so the file name is appended directly.
        recordFile_ = std::wstring(temp) + L"varnodel-link-" + ProcessTag() + L".txt";
        ::DeleteFileW(recordFile_.c_str());
        ::SetEnvironmentVariableW(L"VARNODEL_RECORD_FILE", recordFile_.c_str());
        ::SetCursorPos(kParkedPointer.x, kParkedPointer.y);

        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kHostClass;
        ::RegisterClassExW(&wc);  // fails harmlessly when an earlier test registered it
        // A popup shown inactive: a captioned or active window makes Wine, with no window
        // manager, wait two seconds when it is destroyed.
        host_ = ::CreateWindowExW(0, kHostClass, L"Hyperlink test", WS_POPUP | WS_CLIPCHILDREN, 100,
                                  100, 720, 120, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                                  nullptr);
        ASSERT_NE(host_, nullptr);
        // The link takes 80×24 pixels at host (608, 8), so kOnLink (40, 12) is its centre.
        ASSERT_TRUE(link_.Create(host_, L"Fennowick", 608, 8, 80, 24));
        ::ShowWindow(host_, SW_SHOWNOACTIVATE);
        ::UpdateWindow(host_);
        // Lets the first paint finish before a test reads any pixels.
        PumpMessages(50);
    }

    // Destroying the host also destroys the link, its child window.
    void TearDown() override {
        if (host_) ::DestroyWindow(host_);
        PumpMessages(10);
        ::DeleteFileW(recordFile_.c_str());
    }

    HWND Link() const { return link_.Window(); }

    // Bypasses the real pointer. A negative x such as -30 is packed into the low word as 0xFFE2,
    // which sign-extending readers like GET_X_LPARAM turn back into -30.
    void MoveTo(POINT at) { ::SendMessageW(Link(), WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y)); }
    void Press() {
        ::SendMessageW(Link(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kOnLink.x, kOnLink.y));
    }
    // wParam 0 says that no button is still down after the release.
    void Release() { ::SendMessageW(Link(), WM_LBUTTONUP, 0, MAKELPARAM(kOnLink.x, kOnLink.y)); }
    // A click as the user makes it: onto the link, press, release, and off again.
    void ClickAndLeave() {
        MoveTo(kOnLink);
        Press();
        Release();
        MoveTo(kOffLink);
    }

    // Which of the three link colours the control shows on the screen, after pending repaints.
    std::vector<COLORREF> LinkColoursShown() {
        ::UpdateWindow(Link());
        RECT client{};
        ::GetClientRect(Link(), &client);
        // Each flag records whether any pixel matched that colour. The result keeps the fixed
        // order normal, visited, hover, and pixels of any other colour, such as the background,
        // are ignored.
        bool seen[3] = {};
        const COLORREF linkColours[3] = {Hyperlink::kNormalColour, Hyperlink::kVisitedColour,
                                         Hyperlink::kHoverColour};
        HDC dc = ::GetDC(Link());
        for (int y = client.top; y < client.bottom; ++y) {
            for (int x = client.left; x < client.right; ++x) {
                const COLORREF pixel = ::GetPixel(dc, x, y);
                for (int i = 0; i < 3; ++i) seen[i] = seen[i] || pixel == linkColours[i];
            }
        }
        ::ReleaseDC(Link(), dc);
        std::vector<COLORREF> shown;
        for (int i = 0; i < 3; ++i) {
            if (seen[i]) shown.push_back(linkColours[i]);
        }
        return shown;
    }

    // The shell replaces "%1" with the target when it runs this command for an https address.
    void RegisterUrlHandler(const std::wstring& commandLine) {
        classes_.SetDefault(L"https\\shell\\open\\command", commandLine);
    }
    // Two steps, as the fallback reads them: the default value of .htm names a class, and that
    // class holds the open command. type allows REG_EXPAND_SZ commands.
    void RegisterHtmBrowser(const std::wstring& commandLine, DWORD type = REG_SZ) {
        classes_.SetDefault(L".htm", L"VarnodelTestPage");
        classes_.SetDefault(L"VarnodelTestPage\\shell\\open\\command", commandLine, type);
    }

    // The complete lines the recorder has written so far.
    std::vector<std::wstring> RecordedLines() const {
        // The file is read as raw wide characters, with no encoding conversion.
        std::wstring text;
        if (std::FILE* file = ::_wfopen(recordFile_.c_str(), L"rb")) {
            wchar_t buffer[512];
            size_t read = 0;
            while ((read = std::fread(buffer, sizeof(wchar_t), std::size(buffer), file)) > 0) {
                text.append(buffer, read);
            }
            std::fclose(file);
        }
        std::vector<std::wstring> lines;
        // Only lines ended by '\n' are kept, so a line still being written is not returned: "a\nb"
        // yields just "a".
        for (size_t start = 0, end = 0; (end = text.find(L'\n', start)) != std::wstring::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // Keeps pumping messages while it waits, for up to 10000 ms.
    bool WaitForRecordedLines(size_t count) {
        return PumpUntil([&] { return RecordedLines().size() >= count; }, 10000);
    }

    // Declared first, so it is built before SetUp and destroyed after the link and host members.
    PrivateClassesRoot classes_;
    std::wstring recordFile_;
    HWND host_ = nullptr;
    Hyperlink link_;
};

TEST_F(HyperlinkTest, ShowsTheNormalColourOnButtonFaceWithAPointingHand) {
    // With no hover and no visit yet, the only link colour on screen is the normal one.
    EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kNormalColour});
    HDC dc = ::GetDC(Link());
    // Pixel (0, 0) is background, so the control paints on the button-face colour.
    EXPECT_EQ(::GetPixel(dc, 0, 0), ::GetSysColor(COLOR_BTNFACE));
    ::ReleaseDC(Link(), dc);
    EXPECT_EQ(reinterpret_cast<HCURSOR>(::GetClassLongPtrW(Link(), GCLP_HCURSOR)),
              ::LoadCursorW(nullptr, IDC_HAND));
}

// The second move onto the link checks that a repeated move keeps the hover. The second round
// checks that leaving resets the state so the hover can start again.
TEST_F(HyperlinkTest, PointerOnAndOffSwitchesToHoverColourAndBack) {
    for (int round = 0; round < 2; ++round) {
        MoveTo(kOnLink);
        EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kHoverColour});
        EXPECT_EQ(::GetCapture(), Link()) << "captured, so that it sees the pointer leave";
        MoveTo(kOnLink);
        EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kHoverColour});
        MoveTo(kOffLink);
        EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kNormalColour});
        EXPECT_EQ(::GetCapture(), nullptr);
    }
}

// The real pointer is placed over the link, so losing the capture must not end the hover, and the
// next move takes the capture back.
TEST_F(HyperlinkTest, TakesTheCaptureBackWhenThePointerMovesOnAfterLosingIt) {
    POINT middle = kOnLink;
    ::ClientToScreen(Link(), &middle);
    ::SetCursorPos(middle.x, middle.y);
    MoveTo(kOnLink);
    ASSERT_EQ(::GetCapture(), Link());

    ::SetCapture(host_);
    EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kHoverColour})
        << "the pointer is still on the link";
    MoveTo(kOnLink);
    EXPECT_EQ(::GetCapture(), Link());

    ::SetCursorPos(kParkedPointer.x, kParkedPointer.y);
    MoveTo(kOffLink);
    EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kNormalColour});
    EXPECT_EQ(::GetCapture(), nullptr);
}

TEST_F(HyperlinkTest, LosingTheCaptureOnceThePointerHasLeftEndsTheHover) {
    // The capture is lost while the real pointer is away, so the control must drop the hover.
    MoveTo(kOnLink);  // the real pointer is parked far away
    ASSERT_EQ(::GetCapture(), Link());
    ::SetCapture(host_);
    // Hands the capture back so it does not carry into the next test.
    EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kNormalColour});
    ::ReleaseCapture();
}

TEST_F(HyperlinkTest, PressOpensTheTargetThroughTheShellAndReleaseDoesNothing) {
    RegisterUrlHandler(Quoted(RecorderPath()) + L" \"%1\"");

    MoveTo(kOnLink);
    // A release with no press before it must open nothing.
    Release();
    Press();
    // The press opens the target without taking the keyboard focus.
    EXPECT_NE(::GetFocus(), Link());
    Release();
    ASSERT_TRUE(WaitForRecordedLines(1));
    // Gives a second, unwanted open time to reach the file before the lines are compared.
    PumpMessages(300);
    // One line: neither release opened anything.
    EXPECT_EQ(RecordedLines(),
              std::vector<std::wstring>{Quoted(RecorderPath()) + L" " + Quoted(kAddress)});

    EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kHoverColour}) << "hover wins";
    MoveTo(kOffLink);
    EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kVisitedColour});
    MoveTo(kOnLink);
    EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kHoverColour});
    MoveTo(kOffLink);
    EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kVisitedColour});
}

// A failed open clears the visited state, so the link shows the normal colour again.
TEST_F(HyperlinkTest, AFailedAttemptTakesTheVisitedColourAway) {
    RegisterUrlHandler(Quoted(RecorderPath()) + L" \"%1\"");
    ClickAndLeave();
    ASSERT_EQ(LinkColoursShown(), std::vector{Hyperlink::kVisitedColour});

    // With no handler for the address and no ".htm" class, both ways fail.
    classes_.Remove(L"https");
    ClickAndLeave();
    EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kNormalColour});
    ASSERT_TRUE(WaitForRecordedLines(1));
    PumpMessages(300);
    EXPECT_EQ(RecordedLines().size(), 1u);
}

TEST_F(HyperlinkTest, ShellComesFirstAndTheHtmBrowserOnlyWhenItFails) {
    // With both handlers registered, the first press goes through the shell and only the second,
    // after https is removed, reaches the .htm command.
    RegisterUrlHandler(Quoted(RecorderPath()) + L" --shell \"%1\"");
    RegisterHtmBrowser(Quoted(RecorderPath()) + L" --htm \"%1\"");
    Press();
    ASSERT_TRUE(WaitForRecordedLines(1));

    // Without a handler for the address the shell's way fails for real.
    classes_.Remove(L"https");
    Press();
    ASSERT_TRUE(WaitForRecordedLines(2));
    PumpMessages(300);
    // The shell keeps the quotes around "%1". The fallback cuts the command at the quoted
    // placeholder and then appends a space and the bare target, hence the two spaces after --htm.
    EXPECT_EQ(RecordedLines(), (std::vector<std::wstring>{
                                   Quoted(RecorderPath()) + L" --shell " + Quoted(kAddress),
                                   Quoted(RecorderPath()) + L" --htm  " + kAddress,
                               }));
}

TEST_F(HyperlinkTest, FallbackStartsTheRegisteredCommandCutAtThePlaceholder) {
    // No handler for https is registered, so the shell's way fails for real.
    const std::wstring recorder = Quoted(RecorderPath());
    ::SetEnvironmentVariableW(L"VARNODEL_TEST_BIN", TestBinaryFolder().c_str());
    struct Case {
        std::wstring registered;
        DWORD type;
        std::wstring started;
    };
    // Traced cases: text after a bare %1 is dropped; a command with no placeholder gets " " plus
    // the target; the REG_EXPAND_SZ entry expands %VARNODEL_TEST_BIN% to the recorder's own
    // folder.
    const Case cases[] = {
        {recorder + L" \"%1\"", REG_SZ, recorder + L"  " + kAddress},
        {recorder + L" -url %1 -new", REG_SZ, recorder + L" -url  " + kAddress},
        {recorder + L" -page", REG_SZ, recorder + L" -page " + kAddress},
        {L"\"%VARNODEL_TEST_BIN%\\record_url.exe\" \"%1\"", REG_EXPAND_SZ,
         recorder + L"  " + kAddress},
    };
    // Lines pile up across cases, so case n waits for n lines and checks the last one.
    size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.registered);
        RegisterHtmBrowser(c.registered, c.type);
        ClickAndLeave();
        ASSERT_TRUE(WaitForRecordedLines(++started));
        EXPECT_EQ(RecordedLines().back(), c.started);
        EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kVisitedColour});
    }
}

// No https handler is registered, so every press goes to the fallback. Each case first restores a
// working registration and checks one open, then breaks the registration and expects the normal
// colour after the next press.
TEST_F(HyperlinkTest, FallbackFailsWhenTheHtmBrowserCannotBeFoundOrStarted) {
    const std::wstring working = Quoted(RecorderPath()) + L" \"%1\"";
    struct Case {
        const char* name;
        std::function<void()> breakRegistration;
    };
    const Case cases[] = {
        {"no .htm class", [&] { classes_.Remove(L".htm"); }},
        {"class without open command",
         [&] { classes_.Remove(L"VarnodelTestPage\\shell\\open\\command"); }},
        {"empty class name", [&] { classes_.SetDefault(L".htm", L""); }},
        {"missing program",
         [&] {
             RegisterHtmBrowser(Quoted(TestBinaryFolder() + L"\\no_such_browser.exe") + L" %1");
         }},
    };
    size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterHtmBrowser(working);
        ClickAndLeave();
        ASSERT_TRUE(WaitForRecordedLines(++started));
        ASSERT_EQ(LinkColoursShown(), std::vector{Hyperlink::kVisitedColour});

        c.breakRegistration();
        ClickAndLeave();
        EXPECT_EQ(LinkColoursShown(), std::vector{Hyperlink::kNormalColour});
    }
}

TEST_F(HyperlinkTest, BrowserCommandKeepsALongRegisteredLineWhole) {
    // 5000 characters is far beyond MAX_PATH (260), so any fixed-size read would cut the line
    // short.
    const std::wstring registered = L"C:\\browser.exe --profile " + std::wstring(5000, L'p');
    RegisterHtmBrowser(registered);
    EXPECT_EQ(BrowserCommandFor(kAddress), registered + L" " + kAddress);
}

// The target has a space and is appended unquoted. An empty registered command leaves just a space
// and the target.
TEST(CommandLineForTargetTest, CutsAtThePlaceholderAndAppendsTheTarget) {
    const std::wstring target = L"https://example.org/a b";
    const struct {
        const wchar_t* registered;
        std::wstring expected;
    } cases[] = {
        {L"\"C:\\b.exe\" \"%1\"", L"\"C:\\b.exe\"  " + target},
        {L"\"C:\\b.exe\" -url %1 -new", L"\"C:\\b.exe\" -url  " + target},
        {L"\"C:\\b.exe\" -page", L"\"C:\\b.exe\" -page " + target},
        {L"b.exe %1 \"%1\"", L"b.exe %1  " + target},  // the quoted form wins wherever it is
        {L"b.exe \"%1\" -new", L"b.exe  " + target},
        {L"", L" " + target},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandLineForTarget(c.registered, target), c.expected) << c.registered;
    }
}

}  // namespace
}  // namespace varnodel
