#pragma once

#include "account/accountfwd.h"
#include "tessarinesynclib.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

class QNetworkReply;

namespace FHX {

class SyncJournalDb;

// Resolves a case clash on the server: renames the server file that could
// not be placed locally beside a name differing only in case, then removes
// the local conflict copy, so that the next run brings the file down under
// its new name. Driven by the case-clash dialog; GUI thread only.
class TESSARINESYNC_EXPORT CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath, const QString &remotePath,
        const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent = nullptr);

    bool allowedToRename() const { return _allowedToRename; }
    QString errorString() const { return _errorString; }

Q_SIGNALS:
    void allowedToRenameChanged();
    void errorStringChanged();
    void done();
    void failed();

public Q_SLOTS:
    void checkIfAllowedToRename();
    void solveConflict(const QString &newFilename);

private Q_SLOTS:
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist();
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished();

private:
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void processLeadingOrTrailingSpacesError(const QString &fileName);
    void setError(const QString &message);
    QString remoteTargetFilePath() const;
    QString remoteNewFilename() const;

    AccountPtr _account;
    QString _targetFilePath;
    QString _conflictFilePath;
    QString _newFilename;
    QString _remotePath;
    QString _localPath;
    QString _errorString;
    SyncJournalDb *_journal = nullptr;
    bool _allowedToRename = false;
};

} // namespace FHX
