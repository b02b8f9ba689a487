/*
 * Gives the action a tool button, with its text beside the icon, in each tool bar it is added to.
 */
#include "widgets/toolbuttonaction.h"

#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

namespace FHX {

ToolButtonAction::ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
    : QWidgetAction(parent)
{
    setText(text);
    setIcon(icon);
}

QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    auto *toolbar = qobject_cast<QToolBar *>(parent);
    if (!toolbar) {
        // With no widget made, containers other than tool bars show the action in their ordinary
        // way.
        return nullptr;
    }
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    // The default action supplies the button's text, icon and state, and a click triggers it.
    button->setDefaultAction(this);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    return button;
}

} // namespace FHX
