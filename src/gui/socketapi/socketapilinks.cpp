// The private link of a file: copied, mailed or opened.

#include "socketapi/socketapi.h"

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "widgets/guiutility.h"
#include "jobs/fetchprivatelinkurl.h"

#include <QtCore/QLoggingCategory>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace FHX {

Q_LOGGING_CATEGORY(lcSocketApiLinks, "stratovel.gui.socketapi.links", QtInfoMsg)

void SocketApi::fetchPrivateLinkUrlHelper(const QString &localFile, SocketListener *listener, const char *verb,
    const std::function<void(const QString &url)> &target)
{
    // The verb serves the path check alone, which reports a refused path to the client under that
    // name.
    const FileData fileData = actionFileData(QLatin1String(verb), localFile, listener);
    if (!fileData.folder) {
        qCWarning(lcSocketApiLinks) << "Unknown path" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    // The request needs the numeric file id from the journal, so an item without a valid record
    // gets no link, and the client is not told.
    if (!record.isValid() || !fileData.folder->accountState()) {
        return;
    }
    // `listener` is not passed on: the link goes to `target` alone, and no answer line is sent for
    // it.
    fetchPrivateLinkUrl(fileData.folder->accountState()->account(), fileData.serverRelativePath, record.numericFileId(), this, target);
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener)
{
    // The three link commands differ only in verb and target. Their lambdas capture `this` but not
    // the raw listener pointer, so a client may disconnect before the link arrives.
    fetchPrivateLinkUrlHelper(localFile, listener, "COPY_PRIVATE_LINK", [this](const QString &url) { copyUrlToClipboard(url); });
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener)
{
    fetchPrivateLinkUrlHelper(localFile, listener, "EMAIL_PRIVATE_LINK", [this](const QString &url) { emailPrivateLink(url); });
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener)
{
    fetchPrivateLinkUrlHelper(localFile, listener, "OPEN_PRIVATE_LINK", [this](const QString &url) { openPrivateLink(url); });
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link, QClipboard::Clipboard);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    // Tolerant parsing lets QUrl correct common encoding mistakes, such as a bare space, where
    // strict parsing would give an invalid URL.
    Utility::openBrowser(QUrl(link, QUrl::TolerantMode), nullptr);
}

} // namespace FHX
