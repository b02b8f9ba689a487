#pragma once

#include <QtCore/QString>

class QTranslator;

namespace FHX {

// How much of the program's text a translation catalogue translates. The
// build lists every message of the program's sources in "messages.ts"
// beside the catalogues; a catalogue is complete when it translates each of
// them. A language the branding enforces is used only with a complete
// catalogue: half a translation mixes two languages on every screen.
class CatalogueCoverage
{
public:
    // The file name of the message list in the translation folder.
    static const QString messageListFileName;

    // Measures the loaded catalogue against the message list in the folder.
    static CatalogueCoverage measure(const QTranslator &catalogue, const QString &translationFolder);

    int translated() const { return _translated; }
    // 0 when the message list is missing or unreadable.
    int total() const { return _total; }
    bool isComplete() const { return _total > 0 && _translated == _total; }

private:
    int _translated = 0;
    int _total = 0;
};

} // namespace FHX
