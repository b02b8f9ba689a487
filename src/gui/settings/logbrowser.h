#pragma once

#include <QtWidgets/QDialog>

namespace FHX {

// The "Log Output" window: switches writing debug logs to the private
// temporary log folder on or off, a choice that survives restarts, and opens
// that folder in the file manager.
class LogBrowser : public QDialog
{
    Q_OBJECT

public:
    explicit LogBrowser(QWidget *parent = nullptr);
    ~LogBrowser() override;

protected:
    void closeEvent(QCloseEvent *event) override;

protected Q_SLOTS:
    void togglePermanentLogging(bool enabled);

private:
    void openLogFolder();
};

} // namespace FHX
