#pragma once

#include <QtWidgets/QWizard>

#include <functional>

namespace FHX {

// The account setup wizard. For now it offers only the confirmation asked
// before a folder switches to virtual files, which the settings pages use.
class FernholdWizard : public QWizard
{
    Q_OBJECT

public:
    using QWizard::QWizard;

    // Asks whether virtual files may be switched on for the best available
    // mode and answers through `callback`, run in `receiver`'s context. The
    // on-demand files mode needs no question; suffix placeholders are
    // experimental and are confirmed in a box first.
    static void confirmVirtualFilesMode(QWidget *receiver, std::function<void(bool)> callback);
};

} // namespace FHX
