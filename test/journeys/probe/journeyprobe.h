#pragma once

// The test's eyes inside the program under test. Loaded into `tessarine` as a
// Qt generic plug-in (QT_QPA_GENERIC_PLUGINS=journeyprobe:<socket>), it
// connects to the test's local socket and answers, one JSON line per
// question, where the program's windows and the things in them are: their
// place on the screen, whether a user can see them, and the values of the
// properties the test names. It only looks: every click and key press
// reaches the program through the X server, as a user's would.
//
// A question names a path of steps, each matched against the objects under
// the previous step's matches (the first against every top-level window):
//   {"name": "activityItem_*"}            object name, with * and ? wildcards
//   {"class": "QLineEdit"}                the object inherits this class
//   {"props": {"text": "Synced a.txt"}}  property values, compared as text
//   {"has": {...step...}}                 some object below it matches
// The answer describes the first match a user can see (or the first match),
// and how many matches there are and how many of them show. Reading "rows"
// of an item view gives the top-level rows that show, each with its place
// on the screen, its text and its tool tip.
//
// {"op": "settle"} is answered once what the windows have to draw is on the
// screen, for a picture to show it; {"op": "windows"} lists the windows.

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtNetwork/QLocalSocket>

class JourneyProbe : public QObject
{
    Q_OBJECT

public:
    explicit JourneyProbe(const QString &socketPath, QObject *parent = nullptr);

private:
    void readQuestions();
    void settle(const QJsonValue &id);
    QJsonObject answer(const QJsonObject &question) const;

    QLocalSocket _socket;
    QByteArray _pending;
};
