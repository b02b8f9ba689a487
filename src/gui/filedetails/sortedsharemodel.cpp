/*
 * Puts the rows of a share list in display order by comparing shares two at a time. The
 * constructor turns sorting on, and QSortFilterProxyModel then calls lessThan with source model
 * indexes when it has to place rows. lessThan fetches both shares through ShareModel::ShareRole
 * and settles the pair from the special rows down to the general case, so each test relies on the
 * ones above it.
 */
#include "filedetails/sortedsharemodel.h"

#include "filedetails/linkshare.h"
#include "filedetails/sharemodel.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcSortedShareModel, "com.stratovel.sortedsharemodel")

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // QSortFilterProxyModel keeps the source order until sort() is called; with its default
    // dynamic sorting, this one call also places rows added later.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid()) {
        return false;
    }
    const auto leftShare = sourceLeft.data(ShareModel::ShareRole).value<SharePtr>();
    const auto rightShare = sourceRight.data(ShareModel::ShareRole).value<SharePtr>();
    if (!leftShare || !rightShare) {
        return false;
    }
    const auto leftType = leftShare->getShareType();
    const auto rightType = rightShare->getShareType();

    // A special row is never less than a row of its own kind, so the order
    // stays a strict weak ordering.
    if (leftType == Share::TypePlaceholderLink) {
        return rightType != Share::TypePlaceholderLink;
    }
    if (leftType == Share::TypeInternalLink) {
        return false;
    }
    if (rightType == Share::TypePlaceholderLink) {
        return false;
    }
    if (rightType == Share::TypeInternalLink) {
        return true;
    }
    if (leftType == Share::TypeLink) {
        if (rightType != Share::TypeLink) {
            return true;
        }
        const auto leftLink = leftShare.objectCast<LinkShare>();
        const auto rightLink = rightShare.objectCast<LinkShare>();
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite having same share type. Left link share is null:"
                                          << !leftLink << "Right link share is null: " << !rightLink;
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }
    // Mirrors the link case above: a link against a user share gave true, so the user share
    // against the link must give false.
    if (rightType == Share::TypeLink) {
        return false;
    }
    if (leftType == rightType) {
        const auto leftSharee = leftShare->getShareWith();
        const auto rightSharee = rightShare->getShareWith();
        // Shares without a sharee go after those of the same type that have one; two without are
        // equal, since the left side is tested first.
        if (!leftSharee) {
            return false;
        }
        if (!rightSharee) {
            return true;
        }
        return leftSharee->format() < rightSharee->format();
    }
    return leftType < rightType;
}

} // namespace FHX
