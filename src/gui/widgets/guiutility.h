#pragma once

#include "common/pinstate.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

class QLabel;
class QLineEdit;
class QWidget;

namespace FHX {
namespace Utility {

    // Hands a web link to the user's default browser. Only http and https
    // links go out; anything else is refused with a warning in the log. True
    // when the browser was launched. A failed launch also shows a warning box
    // on `parent` when one is given.
    bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

    // Opens a new message in the user's mail program, with no recipient yet.
    // True when the mail program was started. A failure also shows a warning
    // box on `parent` when one is given.
    bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent = nullptr);

    // How much of a selection is held locally, and the two actions that
    // change it, as the context menus show them.
    QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
    QString vfsPinActionText();
    QString vfsFreeSpaceActionText();

    // The folder of a file below a sync folder's local path, relative to it
    // and ending in "/" (empty for the folder's top level).
    QString folderRelativeDirectory(const QString &filePath, const QString &folderLocalPath);

    // Whether a name typed for a new folder is one plain name: not empty,
    // not "." or "..", no separator; anything else would name another place
    // than a new folder inside the chosen one.
    inline bool isPlainFolderName(const QString &name)
    {
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
    }

    // The text as a window can show it: each control character other than a
    // line break or a tab (a file may be named with one, and no font draws
    // it) becomes the replacement character, which reads as "a character
    // that cannot be shown" rather than an empty box or a cut line.
    QString printableText(const QString &text);
    QStringList printableTexts(const QStringList &texts);

    // A top-aligned label that shows its text as written, never as markup.
    QLabel *plainTextLabel(QWidget *parent, const char *objectName, const QString &text, bool wordWrap = false);

    // An empty plain-text label whose text shows in red: where a dialog
    // explains why what the user typed cannot be taken.
    QLabel *errorTextLabel(QWidget *parent, const char *objectName);

    // Makes the line edit at least wide enough to show its whole placeholder
    // text: a layout gives a field no more than its default width, which
    // cuts off a longer hint.
    void fitPlaceholderText(QLineEdit *edit);

    // Makes a window at least wide enough for the window manager to show its
    // whole title beside the frame's buttons: a small dialog (one label and
    // a field) is otherwise narrower than its own title.
    void fitWindowTitle(QWidget *window);

} // namespace Utility

// Shows a plain text (the command-line help or version) to the user: on the
// standard output when that is a terminal or there is no screen to show a
// box on, else in an information box titled with the program's name, which
// returns once closed.
void displayHelpText(QString t);

} // namespace FHX
