#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/window_toolkit.h"

namespace varnodel {

// A one-line text label on the button-face colour: black text, left-aligned and centred
// vertically, no border. It takes no focus.
class Label : public WindowBase<Label> {
  public:
    static constexpr const wchar_t* kClassName = L"VarnodelLabel";

    // `font` is not owned and must outlive the label.
    bool Create(HWND parent, const wchar_t* text, HFONT font, int x, int y, int width, int height);

    // Raised when the left button is released with the pointer over the label.
    std::function<void()> onLeftButtonUp;

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    void OnPaint();

    HFONT font_ = nullptr;
};

}  // namespace varnodel
