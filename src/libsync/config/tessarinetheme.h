#pragma once

#include "config/stratoveltheme.h"
#include "tessarinesynclib.h"

namespace FHX {

// The product's branding: the product's names, links and revision paragraph
// over the family's rules. Its setup wizard takes any server address and it
// speaks the system's language: a user may run a server of their own.
//
// It has no meta-object of its own, so the instance reports the family's
// class name.
class TESSARINESYNC_EXPORT TessarineTheme : public StratovelTheme
{
public:
    QString registerAccountUrl() const override;
    QString conflictHelpUrl() const override;
    QString gitSHA1() const override;

protected:
    TessarineTheme();

    friend class Theme;
};

} // namespace FHX
