#pragma once

#include <QtWidgets/QDialog>

namespace FHX {

// Tells the user that the on-demand download of a virtual file failed; the
// technical message waits behind "More details".
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT

public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);
    ~VfsDownloadErrorDialog() override;

    // What the folder does for every failed hydration: a dialog of its own,
    // shown without blocking, gone when closed.
    static VfsDownloadErrorDialog *showFor(const QString &fileName, const QString &errorMessage);
};

} // namespace FHX
