#pragma once

#include <QtCore/QObject>

class QWidget;

namespace FHX {

// The program's GUI hub. This build has only the part every window needs:
// bringing a top-level window to the front.
class fernHoldGui : public QObject
{
    Q_OBJECT

public:
    // Shows, raises and activates a top-level window. A null widget, or one
    // that has a parent widget, is left alone. The window system decides
    // whether the window really takes the focus; nothing is reported.
    static void raiseDialog(QWidget *raiseWidget);
};

} // namespace FHX
