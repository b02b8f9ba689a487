/*
 * Measures, paints and tracks presses for the rows of a folder tree, choosing the treatment by
 * what FolderStatusModel says a row is. Ordinary sub-folder rows stay with QStyledItemDelegate,
 * while root rows and the add-folder row get their own geometry. sizeHint() reserves the height
 * that paint() later fills, so the two must use the same margins, gaps and wrap width.
 * editorEvent() records the row held down in pressedIndex, and paint() reads it to draw the add
 * button sunken.
 */
#include "settings/folderstatusdelegate.h"

#include "settings/folderstatusmodel.h"

#include "config/theme.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>

namespace FHX {

namespace {

// The translation context is spelled out because a free function has no tr() of its own. Measuring
// and painting share this one text, so the button fits its label.
QString addFolderText()
{
    return QCoreApplication::translate("FolderStatusDelegate", "Add Folder Sync Connection");
}

// Measures with the font registered for QPushButton, the one paint() sets before drawing the
// button.
QSize addFolderButtonSize()
{
    QStyleOptionButton opt;
    opt.text = addFolderText();
    const QFontMetrics fm(QApplication::font("QPushButton"));
    return QApplication::style()->sizeFromContents(
        QStyle::CT_PushButton, &opt, fm.size(Qt::TextSingleLine, opt.text));
}

// Total height of `texts` wrapped into `width` pixels.
int wrappedHeight(const QStringList &texts, const QFontMetrics &fm, int width)
{
    // Each text is wrapped on its own, so two texts of 16 and 32 pixels give 48. The zero height
    // passed below does not limit the result, because boundingRect() may grow past it. An empty
    // list gives 0.
    int height = 0;
    for (const QString &text : texts) {
        height += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, text).height();
    }
    return height;
}

} // namespace

FolderStatusDelegate::FolderStatusDelegate()
    : QStyledItemDelegate()
{
    slotStyleChanged();
}

void FolderStatusDelegate::slotStyleChanged()
{
    // The icon is kept between paints, so a style change reaches the button only through this
    // slot; the constructor calls it to have an icon for the first paint.
    moreIcon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/more.svg"));
}

// Needs a font sized in points, since pointSize() returns -1 for one sized in pixels.
QFont FolderStatusDelegate::titleFont(const QFont &font)
{
    QFont f = font;
    f.setWeight(QFont::Bold);
    f.setPointSize(font.pointSize() + 2);
    return f;
}

int FolderStatusDelegate::rootHeaderHeight(const QFontMetrics &body, const QFontMetrics &title)
{
    // These sums mirror the vertical steps in paint(): a top margin, the title and two body lines,
    // with a gap after each of the three. With a title height of 20 and a body height of 16,
    // margin is 10 and gap is 4, which gives 10 + 20 + 32 + 12 = 74. Change both places together,
    // or the message boxes no longer fit the height reserved for them.
    const int margin = title.height() / 2;
    const int gap = body.height() / 4;
    return margin + title.height() + 2 * body.height() + 3 * gap;
}

QRect FolderStatusDelegate::addFolderButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QSize hint = addFolderButtonSize();
    // Left edge, centred vertically: a button 30 high in a row 60 high starts 30 - 15 = 15 below
    // the top. Mirroring comes last, so a right-to-left layout moves it to the right edge.
    const QRect r(QPoint(within.left(), within.top() + within.height() / 2 - hint.height() / 2), hint);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::moreButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QFont font;
    const QFontMetrics fm(font);
    const QFontMetrics titleFm(titleFont(font));
    // Only the header counts, so the button stays level with the title and text lines when message
    // boxes make the card taller.
    within.setHeight(rootHeaderHeight(fm, titleFm));

    QStyleOptionToolButton opt;
    const int e = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    opt.rect.setSize(QSize(e, e));
    // The style adds its own frame to the square icon, so the rectangle covers the whole button
    // and not just the icon.
    const QSize size = QApplication::style()->sizeFromContents(QStyle::CT_ToolButton, &opt, opt.rect.size());
    const int margin = QApplication::style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    const QRect r(QPoint(within.right() - margin - size.width(), within.top() + within.height() / 2 - size.height() / 2),
        size);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::messageAreaRect(QRect within)
{
    const QFont font;
    const QFontMetrics fm(font);
    const QFontMetrics titleFm(titleFont(font));
    // Only the top edge moves, which leaves the part below the header where paint() stacks the
    // boxes. A row exactly as high as the header gives an empty rectangle.
    within.setTop(within.top() + rootHeaderHeight(fm, titleFm));
    return within;
}

FolderStatusDelegate::MessageBoxColors FolderStatusDelegate::messageBoxColors(MessageKind kind)
{
    QColor background;
    // There is no default case, so a new MessageKind needs its own case here or the background
    // stays an invalid colour.
    switch (kind) {
    case MessageKind::Conflict:
        background = QColor(0xba, 0xba, 0x4d);
        break;
    case MessageKind::Error:
        background = QColor(0xbb, 0x4d, 0x4d);
        break;
    case MessageKind::Info:
        background = QColor(0x4d, 0x4d, 0xba);
        break;
    }
    // White on the light olive of a conflict read at a ratio of 2:1 only.
    return {background, Theme::isDarkColor(background) ? QColor(Qt::white) : QColor(Qt::black)};
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFont font = option.font;
    const QFontMetrics fm(font);
    const QFontMetrics titleFm(titleFont(font));

    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    // An index from another model, such as a proxy, fails the cast and is measured by the base
    // class like a sub-folder.
    const auto classif = model ? model->classify(index) : FolderStatusModel::SubFolder;
    if (classif == FolderStatusModel::AddButton) {
        QStyleOptionButton opt;
        static_cast<QStyleOption &>(opt) = option;
        opt.text = addFolderText();
        const QFontMetrics buttonFm(QApplication::font("QPushButton"));
        const QSize size =
            QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &opt, buttonFm.size(Qt::TextSingleLine, opt.text));
        // The extra title height becomes space above and below the button, because
        // addFolderButtonRect() centres it in the row.
        return {size.width(), size.height() + titleFm.height()};
    }
    if (classif != FolderStatusModel::RootFolder) {
        return QStyledItemDelegate::sizeHint(option, index);
    }

    int h = rootHeaderHeight(fm, titleFm);
    const int margin = titleFm.height() / 2;
    const int gap = fm.height() / 4;
    const int available = option.widget ? option.widget->rect().width() : option.rect.width();
    // Has to equal the textWidth that drawBox in paint() gets for a row this wide: the box starts
    // at margin, ends one gap before the right edge, and insets its text by a gap on each side. A
    // width of 400 with margin 10 and gap 4 gives 400 - 12 - 10 = 378. qMax keeps the wrap width
    // positive in a very narrow view.
    const int textWidth = qMax(1, available - 3 * gap - margin);
    for (const int role : {FolderStatusModel::FolderConflictMessagesRole, FolderStatusModel::FolderErrorMessagesRole,
             FolderStatusModel::FolderInfoMessagesRole}) {
        const QStringList texts = index.data(role).toStringList();
        if (!texts.isEmpty()) {
            // Two gaps are the padding inside the box, the third is the space below it.
            h += wrappedHeight(texts, fm, textWidth) + 3 * gap;
        }
    }
    return {0, h};
}

void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool isAddButton = index.data(FolderStatusModel::AddButtonRole).toBool();
    QStyleOptionViewItem opt = option;
    if (isAddButton) {
        opt.showDecorationSelected = false;
    }
    // For a sub-folder this is the whole picture. A root row has no display text, so the base
    // class puts no text under the card drawn below.
    QStyledItemDelegate::paint(painter, opt, index);

    const QFont font = option.font;
    const QFont subFont = [&] {
        QFont f = option.font;
        f.setPointSize(option.font.pointSize() - 2);
        return f;
    }();
    const QFont boldFont = titleFont(option.font);
    const QFontMetrics fm(font);
    const QFontMetrics titleFm(boldFont);
    const int margin = titleFm.height() / 2;
    const int gap = fm.height() / 4;
    const QRect R = option.rect;
    const Qt::LayoutDirection dir = option.direction;

    if (isAddButton) {
        QStyleOptionButton button;
        static_cast<QStyleOption &>(button) = option;
        button.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        // Sunken needs the pointer to be over the row that is held down; dragging off it raises
        // the button again.
        if ((option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver)
            && index == pressedIndex) {
            button.state |= QStyle::State_Sunken;
        } else {
            button.state |= QStyle::State_Raised;
        }
        button.text = addFolderText();
        button.rect = addFolderButtonRect(R, dir);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
        painter->restore();
        return;
    }
    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->classify(index) != FolderStatusModel::RootFolder) {
        return;
    }

    painter->save();

    // The rectangles below are laid out left to right and mirrored only when drawn, so offsets
    // between them hold in both directions.
    const QRect iconRect(R.left() + margin, R.top() + margin + 4, 24, 24);
    const int x = iconRect.right() + margin;
    QRect titleRect(x, R.top() + margin, 0, 0);
    titleRect.setRight(R.right() - margin);
    // QRect's bottom edge is inclusive, so this makes bottom() exactly top plus height, which is
    // what the sum in rootHeaderHeight() relies on.
    titleRect.setBottom(titleRect.top() + titleFm.height());
    QRect line1(x, titleRect.bottom() + gap, 0, 0);
    line1.setRight(titleRect.right());
    line1.setBottom(line1.top() + fm.height());
    QRect line2(x, line1.bottom() + gap, 0, 0);
    line2.setRight(titleRect.right());
    line2.setBottom(line2.top() + fm.height());
    // Already mirrored, unlike the rectangles above, so the layout below uses only its width.
    const QRect moreRect = moreButtonRect(R, dir);

    const auto statusIcon = qvariant_cast<QIcon>(index.data(FolderStatusModel::FolderStatusIconRole));
    const bool connected = index.data(FolderStatusModel::FolderAccountConnectedRole).toBool();
    statusIcon.paint(painter, QStyle::visualRect(dir, R, iconRect), Qt::AlignCenter,
        connected ? QIcon::Normal : QIcon::Disabled, QIcon::Off);

    const QPalette::ColorGroup cg = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (option.state & QStyle::State_Active)                             ? QPalette::Active
                                                                            : QPalette::Inactive;
    painter->setPen(option.palette.color(
        cg, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));

    painter->setFont(boldFont);
    painter->drawText(QStyle::visualRect(dir, R, titleRect), Qt::AlignLeft,
        titleFm.elidedText(index.data(FolderStatusModel::FolderTitleRole).toString(), Qt::ElideRight,
            titleRect.width()));

    const QString overallText = index.data(FolderStatusModel::SyncProgressOverallTextRole).toString();
    const QString itemText = index.data(FolderStatusModel::SyncProgressItemTextRole).toString();
    const QString syncText = index.data(FolderStatusModel::FolderSyncTextRole).toString();
    // Either text is enough to switch the card to progress, which then takes the place of both
    // text lines.
    const bool showProgress = !overallText.isEmpty() || !itemText.isEmpty();
    painter->setFont(font);
    if (!showProgress) {
        painter->drawText(QStyle::visualRect(dir, R, line1), Qt::AlignLeft,
            fm.elidedText(syncText, Qt::ElideRight, line1.width()));
        // Elided in the middle, so the start of the path and the folder name at its end both stay
        // visible.
        painter->drawText(QStyle::visualRect(dir, R, line2), Qt::AlignLeft,
            fm.elidedText(index.data(FolderStatusModel::FolderLocalPathRole).toString(), Qt::ElideMiddle,
                line2.width()));
    }

    // drawBox moves y down past each box, so the order of the calls is the order on screen, and a
    // kind without texts takes no space.
    int y = line2.bottom() + gap;
    const auto drawBox = [&](const QStringList &texts, MessageKind kind) {
        const MessageBoxColors colors = messageBoxColors(kind);
        QRect box = line2;
        box.setLeft(iconRect.left());
        box.setTop(y);
        box.setRight(R.right() - gap);
        const int textWidth = qMax(1, box.width() - 2 * gap);
        box.setHeight(wrappedHeight(texts, fm, textWidth) + 2 * gap);

        painter->save();
        painter->setBrush(colors.background);
        painter->setPen(QColor(0xaa, 0xaa, 0xaa));
        painter->drawRoundedRect(QStyle::visualRect(dir, R, box), 4, 4);
        painter->setPen(colors.text);
        painter->setFont(font);
        QRect textRect(box.left() + gap, box.top() + gap, textWidth, 0);
        for (const QString &text : texts) {
            // Each text gets its own wrapped height and the next one starts right below it, which
            // adds up to what wrappedHeight() returned for the box.
            textRect.setHeight(fm.boundingRect(QRect(0, 0, textWidth, 0), Qt::TextWordWrap, text).height());
            painter->drawText(QStyle::visualRect(dir, R, textRect), Qt::AlignLeft | Qt::TextWordWrap, text);
            textRect.translate(0, textRect.height());
        }
        painter->restore();
        y = box.bottom() + gap;
    };
    const QStringList conflicts = index.data(FolderStatusModel::FolderConflictMessagesRole).toStringList();
    const QStringList errors = index.data(FolderStatusModel::FolderErrorMessagesRole).toStringList();
    const QStringList infos = index.data(FolderStatusModel::FolderInfoMessagesRole).toStringList();
    if (!conflicts.isEmpty()) {
        drawBox(conflicts, MessageKind::Conflict);
    }
    if (!errors.isEmpty()) {
        drawBox(errors, MessageKind::Error);
    }
    if (!infos.isEmpty()) {
        drawBox(infos, MessageKind::Info);
    }

    if (showProgress) {
        const int fileNameTextHeight = fm.boundingRect(tr("File")).height();
        // Stops short of the more button: with a right edge of 399, x at 43, margin 10, gap 4 and
        // a button 30 wide, the bar gets 399 - 43 - 10 - 30 - 8 = 308.
        const int barWidth = R.right() - x - margin - moreRect.width() - 2 * gap;
        painter->save();
        const QRect barRect(x, line1.top(), barWidth, 7);
        QStyleOptionProgressBar bar;
        bar.state = QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = index.data(FolderStatusModel::SyncProgressPercentRole).toInt();
        bar.textVisible = false;
        bar.rect = QStyle::visualRect(dir, R, barRect);
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);

        const QRect textRect(x, barRect.bottom() + gap, barWidth, fileNameTextHeight);
        painter->setFont(subFont);
        // When only the overall text is known there is no item to name, so the sync text fills the
        // line.
        painter->drawText(QStyle::visualRect(dir, R, textRect), Qt::AlignLeft | Qt::AlignVCenter,
            itemText.isEmpty() ? syncText : itemText);
        painter->restore();
    }

    painter->restore();

    QStyleOptionToolButton btnOpt;
    btnOpt.state = option.state;
    btnOpt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    btnOpt.state |= QStyle::State_Raised;
    btnOpt.arrowType = Qt::NoArrow;
    btnOpt.subControls = QStyle::SC_ToolButton;
    btnOpt.rect = moreRect;
    btnOpt.icon = moreIcon;
    const int e = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    btnOpt.iconSize = QSize(e, e);
    QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &btnOpt, painter);
}

bool FolderStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
    const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            auto *me = static_cast<QMouseEvent *>(event);
            QModelIndex candidate;
            // A move with no button held leaves the candidate invalid, so an earlier press is
            // forgotten.
            if (me->buttons()) {
                candidate = view->indexAt(me->position().toPoint());
            }
            if (pressedIndex != candidate) {
                pressedIndex = candidate;
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        pressedIndex = QModelIndex();
        break;
    default:
        break;
    }
    // The base class still gets the event, because it toggles the check boxes of sub-folder rows.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace FHX
