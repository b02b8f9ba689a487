#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class QWidget;

namespace FHX {

// Carries out the user's decision on a conflict copy (the local version) and
// its base file (the remote version), on the local disk only: the next run
// takes the result to the server. Asks before it deletes anything.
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

    QWidget *_parentWidget;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
};

} // namespace FHX
