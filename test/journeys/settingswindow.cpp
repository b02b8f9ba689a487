/*
 * Works the program's settings window from outside: paths name the objects, the probe reports
 * where they are and what they hold, and clicks go to those places. Each action waits for its
 * result to show before the next one starts, and the first failure ends it with false or an empty
 * optional. Removing a folder connection needs its steps in order: folderListRow() for the place,
 * askToRemoveFolderConnection() with it, then confirmFolderConnectionRemoval() while the question
 * is up.
 */
#include "settingswindow.h"

#include "journey.h"
#include "userinput.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace Journeys {

namespace {

// Where the folder list's row whose tool tip holds `text` shows; empty when
// none does.
std::optional<QRect> rowIn(const Seen &list, const QString &text)
{
    // Needs "rows" among the properties read for `list`; without it there is nothing to search.
    // The first row whose tool tip contains `text` wins.
    for (const QJsonValue &value : list.props.value(QLatin1String("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        if (list.shown && row.value(QLatin1String("toolTip")).toString().contains(text)) {
            return QRect(row.value(QLatin1String("x")).toInt(), row.value(QLatin1String("y")).toInt(), row.value(QLatin1String("width")).toInt(),
                row.value(QLatin1String("height")).toInt());
        }
    }
    return std::nullopt;
}

Path questionBox()
{
    return {Find::type(QStringLiteral("QMessageBox"))};
}

} // namespace

SettingsWindow::SettingsWindow(Journey &journey)
    : _journey(journey)
{
}

Path SettingsWindow::window()
{
    return {Find::name(QStringLiteral("Settings"))};
}

Path SettingsWindow::folderList()
{
    return Path(window()) << Find::name(QStringLiteral("_folderList"));
}

// `page` is the end of the button's object name, not its caption.
Path SettingsWindow::pageButton(const QString &page)
{
    return Path(window()) << Find::name(QStringLiteral("settingsdialog_toolbutton_") + page);
}

bool SettingsWindow::open()
{
    // An open window is left as it is; clicking through the menus is only for one that does not
    // show.
    const auto settings = _journey.probe().find(window());
    if (settings && settings->shown) {
        return true;
    }
    return _journey.openTrayWindow() && _journey.click({Find::name(QStringLiteral("currentAccountButton"))})
        && _journey.click({Find::name(QStringLiteral("settingsEntry"))}) && _journey.waitShown(window());
}

bool SettingsWindow::choosePage(const QString &page)
{
    const auto chosen = [](const Seen &seen) { return seen.shown && seen.props.value(QLatin1String("checked")).toBool(); };
    // Looks before it clicks, so a page already chosen gets no click, and a click without effect
    // is repeated, up to three clicks in all.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (_journey.waitUntil(pageButton(page), chosen, {QStringLiteral("checked")}, 2000)) {
            return true;
        }
        if (!_journey.click(pageButton(page))) {
            return false;
        }
    }
    // The third click has not been checked yet; this last wait decides.
    return _journey.waitUntil(pageButton(page), chosen, {QStringLiteral("checked")}).has_value();
}

// Waits until two looks in a row find the row in the same place, since a click aimed at a moving
// row would miss. Seen at y 40, 60 and 60, it settles on the third look.
std::optional<QRect> SettingsWindow::folderListRow(const QString &text)
{
    std::optional<QRect> last;
    const auto settled = _journey.waitUntil(
        folderList(),
        [&](const Seen &seen) {
            const auto row = rowIn(seen, text);
            // Without the test of `row`, two looks that both find nothing would compare equal and
            // end the wait.
            const bool inPlace = row && row == last;
            last = row;
            return inPlace;
        },
        {QStringLiteral("rows")});
    if (!settled) {
        qWarning("no row of the folder list tells of \"%s\"", qPrintable(text));
        return std::nullopt;
    }
    return last;
}

bool SettingsWindow::folderListLacks(const QString &text)
{
    // rowIn() also finds nothing in a hidden list, so the list must show before a missing row
    // means anything.
    return _journey.waitUntil(folderList(), [&](const Seen &seen) { return seen.shown && !rowIn(seen, text); }, {QStringLiteral("rows")}).has_value();
}

// `row` is in screen coordinates, as folderListRow() returns it, and must still be current, since
// the right click goes to its centre.
std::optional<Seen> SettingsWindow::askToRemoveFolderConnection(const QRect &row)
{
    if (!UserInput::moveTo(row.center()) || !UserInput::rightClick()) {
        return std::nullopt;
    }
    // An action has a place only while its menu is open, so waiting for it also waits for the
    // menu.
    const Path remove{Find::type(QStringLiteral("QMenu")), Find::type(QStringLiteral("QAction")).text(QStringLiteral("Remove folder sync connection"))};
    if (!_journey.waitShown(remove)) {
        return std::nullopt;
    }
    _journey.picture(QStringLiteral("folder-menu"));
    if (!_journey.click(remove)) {
        return std::nullopt;
    }
    // The question's text is read along, for the caller to check.
    return _journey.waitShown(questionBox(), {QStringLiteral("text")});
}

bool SettingsWindow::confirmFolderConnectionRemoval()
{
    _journey.picture(QStringLiteral("confirm-removal"));
    // QAbstractButton matches whatever kind of button the box uses, and a mnemonic in its text
    // does not matter. Success also needs the box to be gone.
    return _journey.click(Path(questionBox()) << Find::type(QStringLiteral("QAbstractButton")).text(QStringLiteral("Remove Folder Sync Connection")))
        && _journey.waitGone(questionBox());
}

} // namespace Journeys
