#pragma once

#include "core/seenentry.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

class QWidget;

namespace FHX {

// Carries out the user's decision on a conflict copy (the local version) and
// its base file (the remote version), on the local disk only: the next run
// takes the result to the server. Asks before it deletes anything, and
// removes or replaces a file only while it is as it was when its name was
// given (as the user was shown it): one saved since stays, and the user is
// told. Keeping both never replaces anything.
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY yesToAllRequestedChanged)

public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QWidget *parent = nullptr);

    QString localVersionFilename() const { return _localVersionFilename; }
    QString remoteVersionFilename() const { return _remoteVersionFilename; }
    bool isBulkSolution() const { return _isBulkSolution; }
    bool yesToAllRequested() const { return _yesToAllRequested; }

    bool resolve(Solution solution);

Q_SIGNALS:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();

public Q_SLOTS:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

private:
    bool overwriteRemoteVersion();
    bool removeLocalVersion();
    bool renameLocalVersion();
    bool askDeletionConfirmation();
    void showMoveError(const QString &errorString);
    // Whether the file is as it was when its name was given; when it is
    // not, tells the user and takes both files as they are now.
    bool isAsShown(const QString &fileName, const std::optional<FileSystem::SeenEntry> &shown);

    QWidget *_parentWidget;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    // What each file was when its name was given; none when it was not there.
    std::optional<FileSystem::SeenEntry> _localShown;
    std::optional<FileSystem::SeenEntry> _remoteShown;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
};

} // namespace FHX
