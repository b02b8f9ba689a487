#pragma once

#include <QtCore/QPersistentModelIndex>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtWidgets/QStyledItemDelegate>

namespace FHX {

// Draws each sync folder of the folder list as a card (status icon, title,
// two lines, message boxes, progress bar, more button) and the add-folder row
// as a push button. Its static geometry is shared with the hover cursor and
// the page's click handling, so what is drawn is what reacts.
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    FolderStatusDelegate();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    static QRect addFolderButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect moreButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect messageAreaRect(QRect within);
    static int rootHeaderHeight(const QFontMetrics &body, const QFontMetrics &title);
    static QFont titleFont(const QFont &font);

    // The boxes a folder's card shows its messages in, and how each is drawn:
    // the text takes whichever of black and white reads on the box.
    enum class MessageKind { Conflict, Error, Info };
    struct MessageBoxColors
    {
        QColor background;
        QColor text;
    };
    static MessageBoxColors messageBoxColors(MessageKind kind);

public Q_SLOTS:
    void slotStyleChanged();

private:
    QPersistentModelIndex pressedIndex;
    QIcon moreIcon;
};

} // namespace FHX
