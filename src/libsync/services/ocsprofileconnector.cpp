/*
 * Asks the server for the actions of a user's hovercard, then downloads an icon for each action
 * and renders it from SVG. A reply with status 200 replaces the stored hovercard, starts the icon
 * jobs and emits hovercardFetched. Each icon job carries the index of its action, under which the
 * finished pixmap is stored, cached and announced by iconLoaded. The stored hovercard is thus
 * shared by the replies, and an index is meaningful only for the hovercard it was taken from.
 */
#include "services/ocsprofileconnector.h"

#include "core/logexcerpt.h"
#include "account/account.h"
#include "jobs/iconjob.h"
#include "account/jsonapijob.h"
#include "common/result.h"
#include "config/theme.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmapCache>
#include <QtSvg/QSvgRenderer>

#include <utility>

namespace FHX {

Q_LOGGING_CATEGORY(lcOcsProfileConnector, "stratovel.gui.ocsprofileconnector", QtInfoMsg)

namespace {

    Hovercard jsonToHovercard(const QJsonArray &jsonDataArray)
    {
        Hovercard hovercard;
        hovercard.actions.reserve(jsonDataArray.size());
        for (const QJsonValue &jsonEntry : jsonDataArray) {
            // Entries that are not objects are skipped without leaving a gap: an object, a number
            // and an object give the actions 0 and 1.
            if (!jsonEntry.isObject()) {
                continue;
            }
            const QJsonObject jsonHovercardAction = jsonEntry.toObject();
            const QString iconText = jsonHovercardAction.value(QLatin1String("icon")).toString(QStringLiteral("no-icon"));
            HovercardAction action(jsonHovercardAction.value(QLatin1String("title")).toString(QStringLiteral("No title")),
                QUrl(iconText), QUrl(jsonHovercardAction.value(QLatin1String("hyperlink")).toString(QStringLiteral("no-link"))));
            QPixmap cachedIcon;
            // A cached icon shows at once, but does not save the download: fetchIcons starts a job
            // for every action regardless.
            if (QPixmapCache::find(iconText, &cachedIcon)) {
                action.icon = cachedIcon;
            }
            hovercard.actions.push_back(std::move(action));
        }
        return hovercard;
    }

    Optional<QPixmap> createPixmapFromSvgData(const QByteArray &iconData)
    {
        QSvgRenderer svgRenderer;
        if (!svgRenderer.load(iconData)) {
            return {};
        }
        // Rendered to fit a square of 16 pixels, or 32 on a high-density display.
        const int size = Theme::isHidpi() ? 32 : 16;
        QImage scaledSvg(size, size, QImage::Format_ARGB32);
        // A new QImage holds uninitialised memory, so without the fill the parts the drawing
        // leaves uncovered would show garbage.
        scaledSvg.fill(QColor(QStringLiteral("transparent")));
        QPainter svgPainter(&scaledSvg);
        svgRenderer.render(&svgPainter);
        svgPainter.end();
        return QPixmap::fromImage(scaledSvg);
    }

    Optional<QPixmap> iconDataToPixmap(const QByteArray &iconData)
    {
        // The test looks at the very first bytes. Other formats give an empty result, and so does
        // an SVG that begins with an XML declaration.
        if (!iconData.startsWith("<svg")) {
            return {};
        }
        return createPixmapFromSvgData(iconData);
    }
}

HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : title(std::move(title))
    , iconUrl(std::move(iconUrl))
    , link(std::move(link))
{
}

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    // Version 23.0.0 itself passes. On an older server the error signal is emitted before this
    // call returns, so connect to it beforehand.
    if (_account->serverVersionInt() < Account::makeServerVersion(23, 0, 0)) {
        qCInfo(lcOcsProfileConnector) << "Server version" << _account->serverVersion() << "does not support profile page";
        Q_EMIT error();
        return;
    }
    // The id goes into the path as one encoded segment; the two dot names
    // would still climb out of it, since every URL layer resolves them.
    if (userId == QLatin1String(".") || userId == QLatin1String("..")) {
        qCWarning(lcOcsProfileConnector) << "Can not fetch the hovercard of the user id" << userId;
        Q_EMIT error();
        return;
    }
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/hovercard/v1"), this);
    job->appendPathSegment(userId);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << logExcerpt(json.toJson(QJsonDocument::Compact));

    // Any other status leaves the current hovercard as it was and emits no signal.
    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    // Missing or wrongly typed levels turn into empty objects or an empty array, so such a reply
    // yields a hovercard without actions and is still announced.
    const QJsonArray jsonData = json.object()
                                    .value(QLatin1String("ocs"))
                                    .toObject()
                                    .value(QLatin1String("data"))
                                    .toObject()
                                    .value(QLatin1String("actions"))
                                    .toArray();
    // Must come before fetchIcons, which reads the icon addresses from the stored hovercard.
    _currentHovercard = jsonToHovercard(jsonData);
    fetchIcons();
    Q_EMIT hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t i = 0; i < _currentHovercard.actions.size(); ++i) {
        startFetchIconJob(i);
    }
}

void OcsProfileConnector::startFetchIconJob(std::size_t hovercardActionIndex)
{
    const HovercardAction &hovercardAction = _currentHovercard.actions[hovercardActionIndex];
    auto *iconJob = new IconJob(_account, hovercardAction.iconUrl, this);
    // The lambda keeps the index and not the reference: the next hovercard replaces the vector,
    // which would leave a reference dangling.
    connect(
        iconJob, &IconJob::jobFinished, iconJob,
        [this, hovercardActionIndex](const QByteArray &iconData) { loadHovercardActionIcon(hovercardActionIndex, iconData); },
        Qt::DirectConnection);
    // A failed download is only logged; the action keeps its cached icon or stays without one.
    connect(iconJob, &IconJob::error, this, [](QNetworkReply::NetworkError errorType) {
        qCWarning(lcOcsProfileConnector) << "Could not fetch icon:" << errorType;
    });
}

void OcsProfileConnector::setHovercardActionIcon(std::size_t index, const QPixmap &pixmap)
{
    // The index is not checked here; loadHovercardActionIcon has done that. The icon is stored
    // before the signal, so a listener finds it through hovercard().
    HovercardAction &hovercardAction = _currentHovercard.actions[index];
    QPixmapCache::insert(hovercardAction.iconUrl.toString(), pixmap);
    hovercardAction.icon = pixmap;
    Q_EMIT iconLoaded(index);
}

void OcsProfileConnector::loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    // A newer hovercard with fewer actions may have replaced the one the
    // icon was fetched for.
    if (hovercardActionIndex >= _currentHovercard.actions.size()) {
        return;
    }
    const Optional<QPixmap> icon = iconDataToPixmap(iconData);
    if (!icon) {
        qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData;
        return;
    }
    setHovercardActionIcon(hovercardActionIndex, *icon);
}

// Refers to the stored hovercard itself. The next successful reply changes it, so copy what must
// outlast that, and keep no pointers to its actions.
const Hovercard &OcsProfileConnector::hovercard() const
{
    return _currentHovercard;
}

} // namespace FHX
