/*
 * Sends changes of a public link to the server and mirrors them locally once they are accepted. A
 * setter gets a job from newJob, connects the slot for its field and then starts the request. That
 * slot stores the value and emits the notify signal of the property, though the label and
 * hide-download slots can return early. Errors reach the inherited slotOcsError instead, so a
 * refused change leaves the fields as they were.
 */
#include "filedetails/linkshare.h"

#include "accounts/ocssharejob.h"

namespace FHX {

// The empty last argument leaves the base without a sharee, so getShareWith() is null for a link.
// The base takes isPasswordSet before permissions, the reverse of the order here.
LinkShare::LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token, Permissions permissions,
    bool isPasswordSet, const QUrl &url, const QDate &expireDate, const QString &note, const QString &label, bool hideDownload)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions, {})
    , _name(name)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _url(url)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _url;
    // Reading the path decoded and writing it back in decoded mode keeps special characters
    // intact: "/s/a%20b" is read as "/s/a b" and ends up as "/s/a%20b/download". Only the path
    // changes, so a query in the link survives.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

OcsShareJob *LinkShare::newJob()
{
    // Wires up the error path only; the caller connects shareJobFinished before it starts the
    // request.
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &LinkShare::slotOcsError);
    return job;
}

void LinkShare::setName(const QString &name)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNameSet);
    job->setName(_id, name);
}

void LinkShare::setNote(const QString &note)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNoteSet);
    job->setNote(_id, note);
}

void LinkShare::setExpireDate(const QDate &expireDate)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotExpireDateSet);
    job->setExpireDate(_id, expireDate);
}

void LinkShare::setLabel(const QString &label)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotLabelSet);
    job->setLabel(_id, label);
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotHideDownloadSet);
    job->setHideDownload(_id, hideDownload);
}

void LinkShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    Q_EMIT noteSet();
}

void LinkShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    // The date in the reply wins over the one requested, so the field shows what the server
    // stored.
    _expireDate = expireDateFromReply(reply, value);
    Q_EMIT expireDateSet();
}

void LinkShare::slotNameSet(const QJsonDocument &, const QVariant &value)
{
    _name = value.toString();
    Q_EMIT nameSet();
}

void LinkShare::slotLabelSet(const QJsonDocument &, const QVariant &value)
{
    // An unchanged label emits nothing, unlike a name or note, whose slots emit on each answer.
    if (_label == value.toString()) {
        return;
    }
    _label = value.toString();
    Q_EMIT labelSet();
}

void LinkShare::slotHideDownloadSet(const QJsonDocument &, const QVariant &value)
{
    // An invalid variant would turn into false through toBool() and switch the flag off, so it is
    // ignored.
    if (!value.isValid()) {
        return;
    }
    _hideDownload = value.toBool();
    Q_EMIT hideDownloadSet();
}

} // namespace FHX
