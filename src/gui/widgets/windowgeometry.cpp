/*
 * Passes Qt's opaque state bytes between widgets and the settings, with the object name as the
 * key.
 */
#include "widgets/windowgeometry.h"

#include "common/asserts.h"
#include "config/configfile.h"

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QWidget>

namespace FHX {

void WindowGeometry::save(QWidget *w)
{
    FHX_ASSERT(!w->objectName().isNull());
    // Windows and headers are stored through the same setter, so their object names must differ
    // from each other and stay stable between runs.
    ConfigFile().setGeometry(w->objectName(), w->saveGeometry());
}

void WindowGeometry::restore(QWidget *w)
{
    w->restoreGeometry(ConfigFile().windowGeometry(w->objectName()));
}

void WindowGeometry::saveHeader(QHeaderView *header)
{
    if (!header) {
        return;
    }
    FHX_ASSERT(!header->objectName().isEmpty());
    ConfigFile().setGeometry(header->objectName(), header->saveState());
}

void WindowGeometry::restoreHeader(QHeaderView *header)
{
    if (!header) {
        return;
    }
    FHX_ASSERT(!header->objectName().isNull());
    // Bytes that Qt does not recognise, such as an empty array, leave the header as it is.
    header->restoreState(ConfigFile().headerGeometry(header->objectName()));
}

} // namespace FHX
