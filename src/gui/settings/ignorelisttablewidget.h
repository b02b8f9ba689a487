#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace FHX {

// The editable table of ignore patterns that both exclude-list editors embed
// (the global list of the general page, and a sync folder's own list). One
// row per pattern, with an "Allow Deletion" box that becomes the "]" marker
// in the file.
//
// A row whose pattern cell is not enabled is read-only: it cannot be removed
// with "Remove" and is never written back.
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT

public:
    explicit IgnoreListTableWidget(QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    // Appends a row and gives its index.
    int addPattern(const QString &pattern, bool deletable, bool readOnly);
    // Appends the patterns of a file; a file that cannot be read adds nothing.
    void readIgnoreFile(const QString &file, bool readOnly);

    // The owner sets it before it adds read-only rows; each of them shows it.
    void setReadOnlyTooltip(const QString &tooltip) { _readOnlyTooltip = tooltip; }
    QString readOnlyTooltip() const { return _readOnlyTooltip; }

public Q_SLOTS:
    void slotRemoveAllItems();
    void slotWriteIgnoreFile(const QString &file);

private Q_SLOTS:
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    QString _readOnlyTooltip;
    QTableWidget *_tableWidget;
    QPushButton *_addPushButton;
    QPushButton *_removePushButton;
    QPushButton *_removeAllPushButton;
    QLabel *_descriptionLabel;
};

} // namespace FHX
