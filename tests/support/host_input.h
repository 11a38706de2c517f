#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace varnodel::testing {

// The text in UTF-8, as the host's programs take it.
std::string Utf8(const std::wstring& text);
// The host's name of a Windows path; empty when there is none.
std::string UnixPath(const std::wstring& windowsPath);
// Single quotes for the host's shell.
std::string ShellQuoted(const std::string& text);

// True when running under Wine, which can start the host's own (Unix) programs.
bool RunningUnderWine();

struct HostCommandResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs a command line of the host's /bin/sh and waits until it has finished; none when it
// can't be started or doesn't finish within the time (it is then stopped).
std::optional<HostCommandResult> RunOnHost(const std::string& shellCommand,
                                           DWORD timeoutMs = 30000);

// Mouse and keyboard input as a user's hands make it: events of the X display, made from
// outside Wine with xdotool. Under Wine's virtual desktop, a pointer moved with SendInput also
// moves the X pointer, and the enter events that X then reports reset the modifier keys, so a
// Ctrl+click made that way can lose its Ctrl. Points are in the coordinates of a Wine desktop
// whose X window has its top left corner at `origin` on the X screen.
class UserInput {
  public:
    enum class Button { Left = 1, Right = 3 };
    enum class Modifier { None, Ctrl, Shift };

    explicit UserInput(POINT origin = POINT{0, 0}) : origin_(origin) {}

    bool MoveTo(POINT at);
    bool Click(POINT at, Button button = Button::Left, Modifier modifier = Modifier::None);
    // Turns the wheel over the point; positive notches scroll down.
    bool Wheel(POINT at, int notches);
    // Presses and releases keys named as xdotool names them: "Escape", "Return", "alt+F4".
    bool Press(const std::string& keys);

  private:
    bool Run(const std::string& arguments);
    std::string PointerTo(POINT at) const;

    POINT origin_;
};

}  // namespace varnodel::testing
