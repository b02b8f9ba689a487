/*
 * Decides which colours are dark, picks link colours to match, and reports the application palette
 * and changes to it. The darkness test underlies the link colours and darkMode(). Calling
 * darkMode() also installs this object as an event filter on the application, and from then on a
 * palette change reaches eventFilter(), which emits darkModeChanged().
 */
#include "config/theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>

namespace FHX {

// --- colours ---

QColor Theme::defaultColor()
{
    return QColor(QStringLiteral("#0A142A"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(QStringLiteral("#0A142A"));
}

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#ffffff"));
}

// Runs from 0.0 for white to 1.0 for black and ignores alpha. For #0A142A the weighted sum is
// about 19.5, which gives a darkness of about 0.92.
double Theme::getColorDarkness(const QColor &color)
{
    // Perceived brightness weights the channels as the eye does.
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

bool Theme::isDarkColor(const QColor &color)
{
    // The limit lies between two greys: 127 in each channel gives about 0.502 and is dark, 128
    // gives about 0.498 and is not.
    return getColorDarkness(color) > 0.5;
}

QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    // The palette's link colour is used only on light backgrounds; dark ones get a fixed light
    // blue.
    if (isDarkColor(backgroundColor)) {
        return QColor(0x61, 0x93, 0xdc);
    }
    return QGuiApplication::palette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(QGuiApplication::palette().color(QPalette::Base));
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    // The second alternative matches the style this method itself writes, so a repeated call
    // replaces the colour instead of adding another style. That relies on name() giving a hash
    // sign and six hex digits. Anchors with some other attribute before href stay untouched.
    static const QRegularExpression linkOpening(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    linkString.replace(linkOpening, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, QGuiApplication::palette().color(QPalette::Base));
}

// --- dark mode and palette ---

bool Theme::darkMode()
{
    connectToPaletteSignal();

    // The desktop's own palette is used as it is. This Qt has no colour-scheme hint, so the scheme is always unknown and
    // the palette's window colour decides.
    return isDarkColor(QGuiApplication::palette().color(QPalette::Window));
}

void Theme::connectToPaletteSignal()
{
    // Without a colour-scheme signal, a change of the application palette is
    // what tells of a change of scheme. Installing the filter again only moves
    // it, so repeated calls add nothing.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        app->installEventFilter(this);
    }
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of other objects too, hence the test of
    // watched. The signal follows any palette change, even one that leaves the mode as it was, so
    // receivers should read darkMode() again.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        Q_EMIT darkModeChanged();
    }
    return QObject::eventFilter(watched, event);
}

QVariantMap Theme::systemPalette()
{
    // A snapshot: the map does not follow later palette changes.
    const QPalette palette = QGuiApplication::palette();

    return {
        { QStringLiteral("window"), palette.color(QPalette::Window) },
        { QStringLiteral("windowText"), palette.color(QPalette::WindowText) },
        { QStringLiteral("base"), palette.color(QPalette::Base) },
        { QStringLiteral("alternateBase"), palette.color(QPalette::AlternateBase) },
        { QStringLiteral("toolTipBase"), palette.color(QPalette::ToolTipBase) },
        { QStringLiteral("toolTipText"), palette.color(QPalette::ToolTipText) },
        { QStringLiteral("placeholderText"), palette.color(QPalette::PlaceholderText) },
        { QStringLiteral("text"), palette.color(QPalette::Text) },
        { QStringLiteral("button"), palette.color(QPalette::Button) },
        { QStringLiteral("buttonText"), palette.color(QPalette::ButtonText) },
        { QStringLiteral("brightText"), palette.color(QPalette::BrightText) },
        { QStringLiteral("light"), palette.color(QPalette::Light) },
        { QStringLiteral("midlight"), palette.color(QPalette::Midlight) },
        { QStringLiteral("dark"), palette.color(QPalette::Dark) },
        { QStringLiteral("mid"), palette.color(QPalette::Mid) },
        { QStringLiteral("shadow"), palette.color(QPalette::Shadow) },
        { QStringLiteral("highlight"), palette.color(QPalette::Highlight) },
        { QStringLiteral("highlightedText"), palette.color(QPalette::HighlightedText) },
        { QStringLiteral("link"), palette.color(QPalette::Link) },
        { QStringLiteral("linkVisited"), palette.color(QPalette::LinkVisited) },
    };
}

void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
}

} // namespace FHX
