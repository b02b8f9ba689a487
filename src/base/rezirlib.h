#pragma once

#include <QtCore/qglobal.h>

// Symbols of the base library tessarine_rezir that other deliverables use.
#if defined(tessarine_rezir_EXPORTS)
#define REZIR_EXPORT Q_DECL_EXPORT
#else
#define REZIR_EXPORT Q_DECL_IMPORT
#endif
