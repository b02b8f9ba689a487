#pragma once

// The user's hands on the virtual display: pointer and keys go through the X
// server's test extension (xdotool), so the program receives them from the
// window system exactly as it would from a person, window manager and all.

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Journeys {

class UserInput
{
public:
    // Empty when xdotool is there; else why the journeys cannot run.
    static QString missing();

    // Moves the pointer there; false when xdotool failed.
    static bool moveTo(const QPoint &point);
    // Clicks the left button where the pointer is.
    static bool click();
    // Clicks the right button where the pointer is, for a context menu.
    static bool rightClick();
    // Turns the wheel one step down where the pointer is.
    static bool scrollDown();
    // The X window under the pointer: the window manager's frame around a
    // program's window, or the window itself where nothing frames it.
    static QString windowUnderPointer();
    // `outer` is `inner` or holds it (a frame around a program's window).
    static bool windowHolds(const QString &outer, const QString &inner);
    // Types the text into whatever has the keyboard focus.
    static bool type(const QString &text);
    // Presses keys by their X names, for example "ctrl+a" or "Return".
    static bool keys(const QString &keys);

private:
    static bool run(const QStringList &arguments, QByteArray *output = nullptr);
};

} // namespace Journeys
