#pragma once

#include <QtWidgets/QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QToolButton;

namespace FHX {

class ConflictSolver;

// Resolves one sync conflict: the local version (the conflict copy) and the
// server version (the base file) side by side; the user keeps one or both.
class ConflictDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    ~ConflictDialog() override;

    QString baseFilename() const { return _baseFilename; }
    QString localVersionFilename() const;
    QString remoteVersionFilename() const;

    // The usual way to open it: with the names set from a conflict copy's
    // absolute path and its base file's absolute path.
    static ConflictDialog *create(const QString &conflictPath, const QString &basePath, QWidget *parent = nullptr);

public Q_SLOTS:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    struct VersionGroup
    {
        QCheckBox *choice;
        QToolButton *button;
        QLabel *mtime;
        QLabel *size;
        QLabel *link;
    };

    VersionGroup makeGroup(const QString &prefix, const QString &choiceText, const QString &linkText);
    void updateWidgets();
    void updateGroup(const QString &fileName, const QString &linkText, const VersionGroup &group);
    void updateButtonState();

    QString _baseFilename;
    QLabel *_conflictMessage;
    VersionGroup _local;
    VersionGroup _remote;
    QDialogButtonBox *_buttonBox;
    ConflictSolver *_solver;
};

} // namespace FHX
