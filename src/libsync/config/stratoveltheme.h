#pragma once

#include "config/theme.h"
#include "tessarinesynclib.h"

namespace FHX {

// The branding shared by the product family.
class TESSARINESYNC_EXPORT StratovelTheme : public Theme
{
    Q_OBJECT

public:
    QString wizardUrlHint() const override;

protected:
    StratovelTheme();
};

} // namespace FHX
