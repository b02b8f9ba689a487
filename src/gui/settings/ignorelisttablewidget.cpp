/*
 * Shows ignore patterns in a two-column table and converts between that table and the text format
 * of an exclude file. readIgnoreFile and the Add button both create rows through addPattern, and
 * slotWriteIgnoreFile turns the rows back into lines and schedules a sync of the folders. A
 * cleared enabled flag on a cell is the single mark of a read-only row: it blocks editing and
 * removal of that row and keeps it out of the file. Reading and writing must stay mirror images,
 * or patterns change their meaning on a save.
 */
#include "settings/ignorelisttablewidget.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QTableWidget>

namespace FHX {

Q_LOGGING_CATEGORY(lcIgnoreListTableWidget, "stratovel.gui.ignorelisttablewidget", QtInfoMsg)

namespace {

    // Column positions; they must follow the order of the header labels set in the constructor.
    constexpr int patternCol = 0;
    constexpr int deletableCol = 1;

    // A "#!version" line of the file decides whether the engine reads the line
    // after it. The table keeps it on that line's pattern cell, so a save
    // writes the two together again and the pattern stays conditional.
    constexpr int versionDirectiveRole = Qt::UserRole + 1;

    bool isVersionDirective(const QString &line)
    {
        return line.startsWith(QLatin1String("#!version"));
    }

} // namespace

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__IgnoreListTableWidget"));
    }
    resize(342, 378);
    setWindowTitle(QStringLiteral("IgnoreListTableWidget"));

    auto *layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout_2"));

    _tableWidget = new QTableWidget(this);
    _tableWidget->setObjectName(QStringLiteral("tableWidget"));
    _tableWidget->setColumnCount(2);
    _tableWidget->setHorizontalHeaderLabels({tr("Pattern"), tr("Allow Deletion")});
    _tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    _tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(_tableWidget, 0, 0, 4, 1);

    _addPushButton = new QPushButton(tr("Add"), this);
    _addPushButton->setObjectName(QStringLiteral("addPushButton"));
    layout->addWidget(_addPushButton, 0, 1);
    _removePushButton = new QPushButton(tr("Remove"), this);
    _removePushButton->setObjectName(QStringLiteral("removePushButton"));
    layout->addWidget(_removePushButton, 1, 1);
    _removeAllPushButton = new QPushButton(tr("Remove all"), this);
    _removeAllPushButton->setObjectName(QStringLiteral("removeAllPushButton"));
    layout->addWidget(_removeAllPushButton, 2, 1);
    layout->addItem(new QSpacerItem(20, 322, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    _descriptionLabel = new QLabel(this);
    _descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    // Shown literally, so no character of the text is taken as markup.
    _descriptionLabel->setTextFormat(Qt::PlainText);
    _descriptionLabel->setWordWrap(true);
    _descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(_descriptionLabel, 4, 0, 1, 2);

    _descriptionLabel->setText(tr("Files or folders matching a pattern will not be synchronized.\n\n"
                                  "Items where deletion is allowed will be deleted if they prevent a directory from "
                                  "being removed. This is useful for meta data."));
    _removePushButton->setEnabled(false);

    connect(_tableWidget, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(_removePushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_addPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_removeAllPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);

    _tableWidget->resizeColumnsToContents();
    // The pattern column takes all the width that the deletion column leaves over.
    _tableWidget->horizontalHeader()->setSectionResizeMode(patternCol, QHeaderView::Stretch);
    _tableWidget->verticalHeader()->setVisible(false);
}

IgnoreListTableWidget::~IgnoreListTableWidget() = default;

void IgnoreListTableWidget::slotItemSelectionChanged()
{
    QTableWidgetItem *item = _tableWidget->currentItem();
    // A read-only row has disabled cells, so Remove stays off for it, as it does when there is no
    // current cell.
    _removePushButton->setEnabled(item && (item->flags() & Qt::ItemIsEnabled));
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    _tableWidget->removeRow(_tableWidget->currentRow());
    // Three is the number of fixed rows the editor dialog puts in first. With those and one user
    // pattern, removing the pattern goes from 4 rows to 3 and leaves nothing for Remove all;
    // addPattern enables the button again.
    if (_tableWidget->rowCount() == 3) {
        _removeAllPushButton->setEnabled(false);
    }
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    // Drops read-only rows as well. The file stays as it is until slotWriteIgnoreFile runs.
    _tableWidget->setRowCount(0);
}

// Replaces the whole file with the enabled rows, from top to bottom. Comments and empty lines of
// the old file are not in the table, so they do not come back.
void IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    QFile ignores(file);
    if (ignores.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QByteArray content;
        for (int row = 0; row < _tableWidget->rowCount(); ++row) {
            const QTableWidgetItem *patternItem = _tableWidget->item(row, patternCol);
            const QTableWidgetItem *deletableItem = _tableWidget->item(row, deletableCol);
            if (!(patternItem->flags() & Qt::ItemIsEnabled)) {
                continue;
            }
            const QString directive = patternItem->data(versionDirectiveRole).toString();
            // The directive goes directly before its pattern, since it applies to the next line
            // only.
            if (!directive.isEmpty()) {
                content += directive.toUtf8() + '\n';
            }
            const QString pattern = patternItem->text();
            // A leading ']' marks a pattern whose files may be deleted, and a leading '#' would
            // make the line a comment. So "*.tmp" with the box checked becomes "]*.tmp", and
            // "#draft" unchecked becomes "\#draft". Checked, it becomes "]#draft", which no longer
            // starts with '#' and needs no backslash. An escaped pattern is read back with its
            // backslash, so the next save does not add another.
            if (deletableItem->checkState() == Qt::Checked) {
                content += ']';
            } else if (pattern.startsWith(QLatin1Char('#'))) {
                content += '\\';
            }
            content += pattern.toUtf8() + '\n';
        }
        // QFile buffers writes, so a full disk may show up only at the flush; both results are
        // checked.
        if (ignores.write(content) != content.size() || !ignores.flush()) {
            qCWarning(lcIgnoreListTableWidget) << "Could not write" << file << ignores.errorString();
        }
    } else {
        QMessageBox::warning(this, tr("Could not open file"), tr("Cannot write changes to \"%1\".").arg(file));
    }
    ignores.close();

    FolderMan *folderMan = FolderMan::instance();
    if (!folderMan) {
        return;
    }
    // A const copy, so the loop does not detach the container.
    const auto folders = folderMan->map();
    for (Folder *folder : folders) {
        // A changed pattern can concern files that did not change on the server, so the request
        // for a new remote discovery is made before the folder is scheduled.
        folder->journalDb().forceRemoteDiscoveryNextSync();
        folderMan->scheduleFolder(folder);
    }
}

void IgnoreListTableWidget::slotAddPattern()
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(tr("Add Ignore Pattern"));
    dialog.setLabelText(tr("Add a new ignore pattern:"));
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString());
    Utility::fitWindowTitle(&dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QString pattern = dialog.textValue();
    // An empty pattern would become an empty line, which readIgnoreFile skips.
    if (pattern.isEmpty()) {
        return;
    }
    addPattern(pattern, false, false);
    _tableWidget->scrollToBottom();
}

// Appends to the rows already there, so a caller that wants to replace them must clear the table
// first. A file that cannot be opened adds nothing.
void IgnoreListTableWidget::readIgnoreFile(const QString &file, bool readOnly)
{
    QFile ignores(file);
    if (!ignores.open(QIODevice::ReadOnly)) {
        return;
    }
    QString pendingDirective;
    while (!ignores.atEnd()) {
        QByteArray bytes = ignores.readLine();
        // The last line may have no newline, so it is cut only where present.
        if (bytes.endsWith('\n')) {
            bytes.chop(1);
        }
        const QString line = QString::fromUtf8(bytes);
        // A directive guards only the line right after it: one that stood
        // before a comment or an empty line guarded nothing that is kept.
        const QString directive = std::exchange(pendingDirective, QString());
        // Tested before the comment check below, which would otherwise swallow the directive
        // because it also starts with '#'. Of two directives in a row, the second one counts.
        if (isVersionDirective(line)) {
            pendingDirective = line;
            continue;
        }
        if (line == QLatin1String("\\#*#") || line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        QString pattern = line;
        bool deletable = false;
        // Undoes the prefix from slotWriteIgnoreFile: "]*.tmp" gives the pattern "*.tmp" with the
        // box checked.
        if (pattern.startsWith(QLatin1Char(']'))) {
            deletable = true;
            pattern.remove(0, 1);
        }
        const int row = addPattern(pattern, deletable, readOnly);
        if (!directive.isEmpty()) {
            _tableWidget->item(row, patternCol)->setData(versionDirectiveRole, directive);
        }
    }
}

// Appends one row and returns its index, so the caller can attach more data: with 5 rows present
// it returns 5. The table takes ownership of both items.
int IgnoreListTableWidget::addPattern(const QString &pattern, bool deletable, bool readOnly)
{
    const int newRow = _tableWidget->rowCount();
    _tableWidget->setRowCount(newRow + 1);

    auto *patternItem = new QTableWidgetItem;
    patternItem->setText(pattern);
    _tableWidget->setItem(newRow, patternCol, patternItem);

    auto *deletableItem = new QTableWidgetItem;
    // Without the editable flag the cell's text cannot be changed, only its check box. The pattern
    // cell keeps the default flags and can be edited in place.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    _tableWidget->setItem(newRow, deletableCol, deletableItem);

    if (readOnly) {
        patternItem->setFlags(patternItem->flags() & ~Qt::ItemIsEnabled);
        patternItem->setToolTip(_readOnlyTooltip);
        deletableItem->setFlags(deletableItem->flags() & ~Qt::ItemIsEnabled);
    }

    _removeAllPushButton->setEnabled(true);
    return newRow;
}

} // namespace FHX
