#pragma once

class QHeaderView;
class QWidget;

namespace FHX {

// Keeps the size and place of windows, and the column layout of header
// views, across runs: each in the settings under its object name.
class WindowGeometry
{
public:
    static void save(QWidget *w);
    static void restore(QWidget *w);
    // A missing header is passed over.
    static void saveHeader(QHeaderView *header);
    static void restoreHeader(QHeaderView *header);
};

} // namespace FHX
