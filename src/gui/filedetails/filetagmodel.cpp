/*
 * Lists the tags of one server file, fetched with a PROPFIND request. Construction and a change of
 * path or account each start a fetch, and the result replaces the content of _tags within a model
 * reset. _tags holds the fetched tags in full, while the rows stop at _maxTags and the overflow
 * string carries the remainder.
 */
#include "filedetails/filetagmodel.h"

#include "common/protocolconstants.h"
#include "jobs/propfindjob.h"

#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcFileTagModel, "stratovel.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    fetchFileTags();
}

// A limit of 0 or less means no limit: for 5 tags, a limit of 3 gives 3 rows, and limits of 0 and
// 8 both give 5.
int FileTagModel::rowsFor(int maxTags, qsizetype tags)
{
    return int(maxTags <= 0 ? tags : qMin<qsizetype>(maxTags, tags));
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: Qt expects no children below a valid index.
    if (parent.isValid()) {
        return 0;
    }
    return rowsFor(_maxTags, _tags.size());
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() tests the row against rowCount(), which is never more than the number of tags,
    // so at() stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != Qt::DisplayRole) {
        return {};
    }
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (serverRelativePath == _serverRelativePath) {
        return;
    }
    _serverRelativePath = serverRelativePath;
    Q_EMIT serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account) {
        return;
    }
    _account = account;
    Q_EMIT accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags) {
        return;
    }
    // Any change of the number of rows is a reset: a view must never hold
    // fewer (or more) rows than the model says it has.
    if (rowsFor(maxTags, _tags.size()) != rowsFor(_maxTags, _tags.size())) {
        beginResetModel();
        _maxTags = maxTags;
        endResetModel();
    } else {
        _maxTags = maxTags;
    }
    Q_EMIT maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    if (_maxTags > 0 && _tags.size() > _maxTags) {
        // With a limit of 2 and the tags a, b, c, d, the string is "c, d".
        _overflowTagsString = _tags.mid(_maxTags).join(QStringLiteral(", "));
    } else {
        _overflowTagsString.clear();
    }
    qCDebug(lcFileTagModel) << "Updated overflow tags string:" << _overflowTagsString;
    Q_EMIT overflowTagsStringChanged();
}

// Empties the rows before the new request starts, so the previous file's tags aren't listed while
// it runs or if it fails.
void FileTagModel::resetForNewFile()
{
    beginResetModel();
    _tags.clear();
    Q_EMIT totalTagsChanged();
    endResetModel();
    fetchFileTags();
}

void FileTagModel::fetchFileTags()
{
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;
    auto *job = new PropfindJob(_account, _serverRelativePath, this);
    const QByteArray sv = QByteArray(svNamespace) + ':';
    // The requested names carry the namespace prefix, while the result map is read by the bare
    // names "tags" and "system-tags".
    job->setProperties({sv + "tags", sv + "system-tags"});
    connect(job, &PropfindJob::result, this, &FileTagModel::processFileTagRequestFinished);
    // finishedWithError is overloaded, so the signal has to be chosen by its argument type; the
    // slot takes none, and Qt drops the reply.
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, &FileTagModel::processFileTagRequestFinishedWithError);
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    // An empty result ends here without a reset or a signal, and the list stays as it is.
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results..." << _serverRelativePath;
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results..." << _serverRelativePath;
    beginResetModel();
    _tags.clear();
    // The two properties arrive in different shapes: "tags" is a list of strings, while
    // "system-tags" is a list of maps with the name under "tag". Ordinary tags come first, so they
    // are the last to fall beyond the limit; a tag found in both is listed twice.
    _tags.append(result.value(QStringLiteral("tags")).toStringList());
    const QVariantList systemTags = result.value(QStringLiteral("system-tags")).toList();
    for (const QVariant &systemTag : systemTags) {
        _tags.append(systemTag.toMap().value(QStringLiteral("tag")).toString());
    }
    Q_EMIT totalTagsChanged();
    updateOverflowTagsString();
    endResetModel();
}

// A failure is only logged. The rows stay as they were, which means empty after a change of path
// or account, and no new request is started here.
void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

} // namespace FHX
