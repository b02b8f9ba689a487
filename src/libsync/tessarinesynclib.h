#pragma once

#include <QtCore/qglobal.h>

// Symbols of the sync library tessarinesync that other deliverables use.
#if defined(tessarinesync_EXPORTS)
#define TESSARINESYNC_EXPORT Q_DECL_EXPORT
#else
#define TESSARINESYNC_EXPORT Q_DECL_IMPORT
#endif
