/*
 * Drives the pointer and the keyboard by starting an xdotool process for an action and blocking
 * until it ends. The actions and the pointer query go through run(), which turns the process's
 * outcome into a bool and hands its output back on request. No state is kept between calls, so a
 * click or key press lands wherever an earlier moveTo() or the focus left things.
 */
#include "userinput.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

namespace Journeys {

QString UserInput::missing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        return QStringLiteral("xdotool is not installed (Debian package xdotool)");
    }
    return {};
}

bool UserInput::run(const QStringList &arguments, QByteArray *output)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // waitForFinished() also returns false when the process could not be started, so a missing
    // xdotool counts as a failure here too.
    if (!xdotool.waitForFinished(30000) || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0) {
        qWarning("xdotool %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), xdotool.readAllStandardError().constData());
        return false;
    }
    if (output) {
        *output = xdotool.readAllStandardOutput();
    }
    return true;
}

bool UserInput::moveTo(const QPoint &point)
{
    // With --sync xdotool returns once the pointer has moved, so a click() right after it hits the
    // new place.
    return run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()), QString::number(point.y())});
}

bool UserInput::click()
{
    return run({QStringLiteral("click"), QStringLiteral("1")});
}

bool UserInput::scrollDown()
{
    // The X server reports the wheel as button 5.
    return run({QStringLiteral("click"), QStringLiteral("5")});
}

bool UserInput::rightClick()
{
    return run({QStringLiteral("click"), QStringLiteral("3")});
}

QString UserInput::windowUnderPointer()
{
    QByteArray output;
    if (!run({QStringLiteral("getmouselocation"), QStringLiteral("--shell")}, &output)) {
        return {};
    }
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("WINDOW=")) {
            return QString::fromLatin1(line.mid(7));
        }
    }
    return {};
}

bool UserInput::windowHolds(const QString &outer, const QString &inner)
{
    if (outer == inner) {
        return true;
    }
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), outer});
    if (!xwininfo.waitForFinished(30000)) {
        return false;
    }
    // The id comes in as decimal and xwininfo prints hex: 4194307 becomes "0x400003 ". The
    // trailing space stops it matching a longer id with the same first digits.
    const QByteArray innerHex = "0x" + QByteArray::number(inner.toULongLong(), 16) + ' ';
    return xwininfo.readAllStandardOutput().contains(innerHex);
}

bool UserInput::type(const QString &text)
{
    // The "--" ends the options, so text that starts with a dash is typed.
    return run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), QStringLiteral("--"), text});
}

bool UserInput::keys(const QString &keys)
{
    return run({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

} // namespace Journeys
