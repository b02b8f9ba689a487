/*
 * Builds and sends the requests of the server's sharing API and passes the replies on through
 * shareJobFinished. The constructor sets the common path and hooks up the reply; a request method
 * then sets the verb and parameters, appends the share id where one existing share is meant, and
 * calls start() last. The property setters go through putOne, which also fills _value, and jobDone
 * sends that value along with the reply. Nothing here resets the path, the parameters or _value,
 * so each request needs a job of its own.
 */
#include "accounts/ocssharejob.h"

namespace FHX {

namespace {
    const QString sharesPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");

    QString word(bool value)
    {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    }
}

OcsShareJob::OcsShareJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(sharesPath);
    // The status code is dropped here, so a receiver of shareJobFinished has to read the outcome
    // from the reply itself.
    connect(this, &OcsJob::jobFinished, this, [this](const QJsonDocument &reply, int) { jobDone(reply); });
}

void OcsShareJob::jobDone(const QJsonDocument &reply)
{
    // _value is an invalid QVariant unless putOne ran, so listing, creating and deleting hand over
    // no value.
    Q_EMIT shareJobFinished(reply, _value);
}

void OcsShareJob::getShares(const QString &path, const QMap<QString, QString> &params)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        addParam(it.key(), it.value());
    }
    // An item without shares is answered with 404.
    addPassStatusCode(404);
    start();
}

void OcsShareJob::getSharedWithMe(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    // An empty name or password is left out of the request instead of being sent as an empty
    // field.
    if (!name.isEmpty()) {
        addParam(QStringLiteral("name"), name);
    }
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    // A server that demands a password refuses with 403; the receiver asks for one.
    addPassStatusCode(403);
    start();
}

void OcsShareJob::createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    // This parameter is all that sets the request apart from the one createLinkShare sends.
    addParam(QStringLiteral("permissions"), QString::number(SharePermissionCreate));
    if (!name.isEmpty()) {
        addParam(QStringLiteral("name"), name);
    }
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    addPassStatusCode(403);
    start();
}

void OcsShareJob::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(int(shareType)));
    addParam(QStringLiteral("shareWith"), shareWith);
    // The permissions are those the caller could grant: sent, so that a share
    // of a received item never asks for more than the user holds.
    addParam(QStringLiteral("permissions"), QString::number(int(permissions)));
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    appendPath(shareId);
    setVerb("DELETE");
    start();
}

void OcsShareJob::putOne(const QString &shareId, const QString &name, const QString &text, const QVariant &value)
{
    appendPath(shareId);
    setVerb("PUT");
    addParam(name, text);
    // Stored before start(), so that jobDone finds it whenever the reply comes. The server gets
    // text, the receiver of the signal gets value.
    _value = value;
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    // An invalid date goes out as empty text, a valid one such as 5 March 2031 as "2031-03-05";
    // the receiver gets the QDate in both cases.
    putOne(shareId, QStringLiteral("expireDate"), date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(), date);
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    putOne(shareId, QStringLiteral("hideDownload"), word(hideDownload), hideDownload);
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    // Empty text is sent as it is, here and in setName, setNote and setPassword, unlike in the
    // create methods.
    putOne(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setName(const QString &shareId, const QString &name)
{
    putOne(shareId, QStringLiteral("name"), name, name);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    putOne(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    putOne(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setPermissions(const QString &shareId, Share::Permissions permissions)
{
    // The flags travel as one decimal number, so flags of 1 and 2 together go out as "3". The
    // value handed back is an int, not a Share::Permissions.
    putOne(shareId, QStringLiteral("permissions"), QString::number(int(permissions)), int(permissions));
}

} // namespace FHX
