#pragma once

#include "dialogs/conflictsolver.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>

namespace FHX {

// The rows of the window that resolves many sync conflicts at once: one row
// per conflict activity with both versions of the file, two selection flags
// per row, and the resolution of every row that has a selection.
//
// Each conflict activity names its sync folder by alias ("folder") and the
// conflict copy by its path relative to that folder ("file"); the tray's
// activities are handed over as such records.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QVariantList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)

public:
    enum class SyncConflictRoles : int {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
        // The folder the file is in: files of the same name in several
        // folders are told apart by it.
        ExistingFolder,
    };
    Q_ENUM(SyncConflictRoles)

    // One conflict activity as the model reads it.
    static QVariantMap conflictActivity(const QString &folderAlias, const QString &conflictRelativePath);

    explicit SyncConflictsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    QVariantList conflictActivities() const { return _data; }
    bool allExistingsSelected() const { return _allExistingsSelected; }
    bool allConflictingSelected() const { return _allConflictingSelected; }

Q_SIGNALS:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

public Q_SLOTS:
    void setConflictActivities(const QVariantList &conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    void applySolution();

private:
    struct ConflictEntry
    {
        QString existingFileName;
        QString existingFolder;
        QString existingSize;
        QString conflictSize;
        QString existingDate;
        QString conflictDate;
        QUrl existingPreviewUrl;
        QUrl conflictPreviewUrl;
        bool existingSelected = false;
        bool conflictSelected = false;
        QString existingFilePath;
        QString conflictFilePath;

        // A row that could not be traced to a base file offers nothing to do.
        bool isResolvable() const { return !existingFilePath.isEmpty() && !conflictFilePath.isEmpty(); }
        bool hasSelection() const { return existingSelected || conflictSelected; }
        ConflictSolver::Solution solution() const;
    };

    void updateConflictsData();
    void setExistingSelected(bool value, const QModelIndex &index, int role);
    void setConflictSelected(bool value, const QModelIndex &index, int role);

    QVariantList _data;
    QList<ConflictEntry> _conflictData;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
};

} // namespace FHX
