/*
 * Describes a share recipient for display, as a text with a suffix for its kind and an icon URL
 * that carries a colour. The colour follows the theme, so updateColouredIconUrl has to be called
 * again when dark mode changes.
 */
#include "filedetails/sharee.h"

#include "config/theme.h"

#include <QtCore/QCoreApplication>

namespace FHX {

namespace {
    QString colourName()
    {
        return Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black");
    }
}

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(iconUrl)
{
    if (!_iconUrl.isEmpty()) {
        // Drops a colour folder from the path, since the colour is appended separately:
        // "icons/black/user.svg" becomes "icons/user.svg".
        _iconUrl.remove(QStringLiteral("/black"));
        _iconUrl.remove(QStringLiteral("/white"));
        _iconColor = colourName();
    }
    updateColouredIconUrl();
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Team:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    // Users and the two search rows show their name without a suffix.
    default:
        return _displayName;
    }
}

void Sharee::setDisplayName(const QString &displayName)
{
    _displayName = displayName;
}

void Sharee::setType(Type type)
{
    _type = type;
}

void Sharee::setIconColourful(bool colourful)
{
    if (_iconColourful == colourful) {
        return;
    }
    _iconColourful = colourful;
    updateColouredIconUrl();
}

bool Sharee::updateColouredIconUrl()
{
    if (_iconUrl.isEmpty() || !_iconColourful) {
        return false;
    }
    const QString before = _iconUrlColoured;
    _iconColor = colourName();
    _iconUrlColoured = QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColor;
    // Lets a model announce a change only for rows whose URL really differs.
    return _iconUrlColoured != before;
}

} // namespace FHX
