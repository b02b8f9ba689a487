#pragma once

#include "account/accountfwd.h"
#include "tessarinesynclib.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QPixmap>

#include <cstddef>
#include <vector>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcOcsProfileConnector();

// One action the server offers for a user, as its hovercard lists it.
struct TESSARINESYNC_EXPORT HovercardAction
{
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString title;
    QUrl iconUrl;
    // Empty until the icon is loaded.
    QPixmap icon;
    QUrl link;
};

// The actions of one user's hovercard, in the server's order; an action is
// addressed by its index.
struct TESSARINESYNC_EXPORT Hovercard
{
    std::vector<HovercardAction> actions;
};

// Fetches a user's hovercard from the server and then the icons of its
// actions, which it renders from SVG and keeps in the process-wide pixmap
// cache.
class TESSARINESYNC_EXPORT OcsProfileConnector : public QObject
{
    Q_OBJECT

public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    // Every call sends a request; each reply replaces the current hovercard.
    void fetchHovercard(const QString &userId);
    const Hovercard &hovercard() const;

Q_SIGNALS:
    // The server cannot give hovercards, or the user id cannot be addressed.
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private Q_SLOTS:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);

private:
    void fetchIcons();
    void startFetchIconJob(std::size_t hovercardActionIndex);
    void setHovercardActionIcon(std::size_t index, const QPixmap &pixmap);
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData);

    AccountPtr _account;
    Hovercard _currentHovercard;
};

} // namespace FHX
