#pragma once

#include <QtCore/QString>

namespace FHX {

class WebViewContent;

// The web view module ("tessarine_webview" in the plug-in folder) is the one
// part of the program that links the web engine. Loading the engine takes
// much of a second and many megabytes that most runs never need, so the
// module is loaded when the first login page is made, and stays loaded.
class WebViewModule
{
public:
    // A new login page without a parent; null, with the reason in `error`,
    // when the module is missing or unusable (another try loads it again).
    static WebViewContent *createContent(QString *error);

    // The module's file without the platform's suffix, which the loader adds.
    static QString basePath();
};

} // namespace FHX
