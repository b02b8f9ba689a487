/*
 * Helpers that hand links and mail to the desktop, word the availability of files, build labels,
 * widen widgets and clean text for display. They keep no state between calls. The two launchers
 * report failure by returning false, and also to the user when they have a parent window. The two
 * sizing helpers measure the widget as it is, so its text and font must be set first, and they
 * raise a minimum width but never lower it.
 */
#include "widgets/guiutility.h"

#include "config/theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

#include <cstdio>
#include <unistd.h>

namespace FHX {

Q_LOGGING_CATEGORY(lcGuiUtility, "stratovel.gui.utility", QtInfoMsg)

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    if (!url.isValid()) {
        qCWarning(lcGuiUtility) << "URL format is invalid and has been rejected:" << url.toString();
        return false;
    }

    // The desktop would open anything it has a handler for, local files and
    // programs included; a link from a server may only reach the browser.
    const QString scheme = url.scheme().toLower();
    // A link such as example.com/a is valid to QUrl but has no scheme, so it is refused here too.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcGuiUtility) << "URL scheme is not allowed and has been rejected:" << url.toString();
        return false;
    }

    if (QDesktopServices::openUrl(url)) {
        return true;
    }

    if (parent) {
        QMessageBox::warning(parent, QCoreApplication::translate("utility", "Could not open browser"),
            QCoreApplication::translate("utility", "There was an error when launching the browser to go to URL %1. Maybe no default browser is configured?")
                .arg(url.toString()),
            QMessageBox::Ok, QMessageBox::NoButton);
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *parent)
{
    QUrl url(QStringLiteral("mailto:"));
    // Each value is encoded whole, so an '&' or '=' in it stays part of it.
    QUrlQuery query;
    // A subject "a&b" goes in as "a%26b". The encoded bytes are plain ASCII, so reading them as
    // Latin-1 loses nothing, whatever the language.
    query.setQueryItems({{QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(subject))},
        {QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body))}});
    url.setQuery(query);

    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    if (parent) {
        QMessageBox::warning(parent, QCoreApplication::translate("utility", "Could not open email client"),
            QCoreApplication::translate("utility", "There was an error when launching the email client to create a new message. Maybe no default email client is configured?"),
            QMessageBox::Ok, QMessageBox::NoButton);
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

QString Utility::vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return QCoreApplication::translate("utility", "Always available locally");
    case VfsItemAvailability::AllHydrated:
        return QCoreApplication::translate("utility", "Currently available locally");
    case VfsItemAvailability::Mixed:
        return QCoreApplication::translate("utility", "Some available online only");
    // Takes in every value not named above, so a new enumerator would read as online only until it
    // gets its own case.
    default:
        return QCoreApplication::translate("utility", "Available online only");
    }
}

QString Utility::vfsPinActionText()
{
    return QCoreApplication::translate("utility", "Make always available locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return QCoreApplication::translate("utility", "Free up local space");
}

QString Utility::folderRelativeDirectory(const QString &filePath, const QString &folderLocalPath)
{
    // The slash is added before the removal so that a top-level file matches too. With the folder
    // /home/me/Sync/, the file /home/me/Sync/a/b.txt gives /home/me/Sync/a/ and then a/, while
    // /home/me/Sync/b.txt gives /home/me/Sync/ and then an empty text. Without the slash, the
    // second would not contain the folder's path and would stay absolute.
    QString directory = QFileInfo(filePath).path() + QLatin1Char('/');
    directory.remove(folderLocalPath, Qt::CaseSensitive);
    if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('/'))) {
        directory += QLatin1Char('/');
    }
    return directory;
}

QLabel *Utility::plainTextLabel(QWidget *parent, const char *objectName, const QString &text, bool wordWrap)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    // By default QLabel guesses the format, and a text with tags in it could be drawn as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(wordWrap);
    return label;
}

QLabel *Utility::errorTextLabel(QWidget *parent, const char *objectName)
{
    QLabel *label = plainTextLabel(parent, objectName, QString());
    QPalette palette = label->palette();
    // Active and inactive get the same red, so the text keeps its colour when the window loses
    // focus; a disabled label shows translucent white instead.
    palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    label->setPalette(palette);
    return label;
}

void Utility::fitPlaceholderText(QLineEdit *edit)
{
    // The default width holds 17 average characters plus the frame and
    // margins the style puts around them; the hint needs its own width plus
    // the same, and a pixel for the cursor.
    const QFontMetrics metrics = edit->fontMetrics();
    // With an x 7 pixels wide and a default width of 150, the surroundings take 150 - 119 = 31
    // pixels; a hint of 200 pixels then needs 200 + 31 + 1 = 232.
    const int around = edit->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    const int needed = metrics.horizontalAdvance(edit->placeholderText()) + around + 1;
    edit->setMinimumWidth(qMax(edit->minimumWidth(), needed));
}

QString Utility::printableText(const QString &text)
{
    QString printable = text;
    for (QChar &character : printable) {
        const char16_t code = character.unicode();
        // Covers 0x00 to 0x1f and 0x7f to 0x9f. Carriage return is among them, so it is replaced
        // too. One character stands in for one, so the text's length does not change.
        const bool control = code < 0x20 || (code >= 0x7f && code < 0xa0);
        if (control && code != u'\n' && code != u'\t') {
            character = QChar::ReplacementCharacter;
        }
    }
    return printable;
}

QStringList Utility::printableTexts(const QStringList &texts)
{
    QStringList printable;
    printable.reserve(texts.size());
    for (const QString &text : texts) {
        printable.append(printableText(text));
    }
    return printable;
}

void Utility::fitWindowTitle(QWidget *window)
{
    // Title bars draw in a bold face of about the application's size; the
    // frame's buttons (close, maximise, minimise) and the title's margins
    // take about a line height each.
    QFont bold = window->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // A title 180 pixels wide in a face 20 pixels high asks for 180 + 5 * 20 = 280 pixels.
    const int needed = metrics.horizontalAdvance(window->windowTitle()) + 5 * metrics.height();
    window->setMinimumWidth(qMax(window->minimumWidth(), needed));
}

void displayHelpText(QString t)
{
    // On the offscreen platform nobody could see or close a modal box, so the text is printed
    // there even when the output is no terminal.
    if (::isatty(STDOUT_FILENO) || QGuiApplication::platformName() == QLatin1String("offscreen")) {
        const QByteArray text = t.toLocal8Bit();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        return;
    }
    // The ampersand must go first: done last, it would escape again the ampersands that the other
    // two replacements put in, and the box would show entities instead of < and >.
    t.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    t.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    t.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    // The preformatted element keeps line breaks and runs of blanks, which rich text would
    // otherwise fold together.
    QMessageBox::information(nullptr, Theme::instance()->appNameGUI(), QLatin1String("<html><pre>") + t + QLatin1String("</pre></html>"));
}

} // namespace FHX
