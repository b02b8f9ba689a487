#pragma once

#include <QtCore/QObject>
#include <QtCore/QUrl>

namespace FHX {

// Takes the web links the program hands the desktop and starts xdg-open on
// each, watching how it ends. Started alone, xdg-open always "succeeds"; it
// is only when it ends that a desktop without a browser (or with one that
// cannot start) shows. Whoever opened a link learns of that through
// `failed`, and can tell the user.
class BrowserLauncher : public QObject
{
    Q_OBJECT

public:
    static BrowserLauncher *instance();

    // From now on QDesktopServices hands http and https links here.
    void install();

Q_SIGNALS:
    // xdg-open could not be started, or it ended with an error.
    void failed(const QUrl &url);

public Q_SLOTS:
    void openUrl(const QUrl &url);

private:
    using QObject::QObject;
};

} // namespace FHX
