#pragma once

#include <QtCore/QUrl>

class QWidget;

namespace FHX {
namespace Utility {

    // Hands a web link to the user's default browser. Only http and https
    // links go out; anything else is refused with a warning in the log. True
    // when the browser was launched. A failed launch also shows a warning box
    // on `parent` when one is given.
    bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

} // namespace Utility
} // namespace FHX
