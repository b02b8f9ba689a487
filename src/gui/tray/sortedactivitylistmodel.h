#pragma once

#include <QtCore/QSortFilterProxyModel>

namespace FHX {

// Keeps an activity list in order of importance: rows that want the user's
// action and problems first, then by kind, newest first.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

    // The rows' times read relative to now ("now", "14s", "3min"): asks the
    // views to read them again, as time passes while they show.
    Q_INVOKABLE void refreshTimes();

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace FHX
