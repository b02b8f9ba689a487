#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QString>

namespace FHX {

// The characters a new file name may not hold, each time they occur.
QList<QChar> collectIllegalCharacters(const QString &text);
// The distinct characters in order of first occurrence, separated by spaces.
QString joinIllegalCharacters(const QList<QChar> &characters);

// What a rename dialog says under its name field while the user types, and
// whether the typed name may be taken. The dialogs that rename a file whose
// name cannot be synced or that clashes in letter case judge names alike.
class NewFilenameCheck
{
    Q_DECLARE_TR_FUNCTIONS(NewFilenameCheck)

public:
    // `currentName` is the name the file has now: keeping it is no rename.
    NewFilenameCheck(const QString &typed, const QString &currentName);

    bool acceptable() const { return _acceptable; }
    // The hint or refusal to show; empty when there is nothing to say.
    QString message() const { return _message; }

    // The hint about blanks at the start or end of a name, empty when there
    // are none. Blanks alone do not refuse a name: it is trimmed when taken.
    static QString spacesHint(const QString &fileName);

private:
    bool _acceptable = false;
    QString _message;
};

} // namespace FHX
