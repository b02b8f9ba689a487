#pragma once

#include <QtWidgets/QWidgetAction>

namespace FHX {

// A checkable navigation action of the settings window that makes its own
// tool button when it is added to a tool bar.
class ToolButtonAction : public QWidgetAction
{
    Q_OBJECT

public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent);

    QWidget *createWidget(QWidget *parent) override;
};

} // namespace FHX
