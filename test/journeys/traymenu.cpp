/*
 * Plays the tray host's side of a D-Bus menu: it finds the menu object of a tray item, reads its
 * entries and sends clicks back. Both public calls start afresh, asking the item for its menu
 * path, announcing the opening and fetching the layout, so nothing read earlier is reused. The
 * nested layout is flattened into one list of ids and readable labels, and a click finds its id
 * there by label. Failed reads end in a warning and an empty result, while the click itself is
 * sent without waiting for a reply.
 */
#include "traymenu.h"

#include <QtCore/QDateTime>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusVariant>

namespace Journeys {

namespace {

    const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

    struct MenuEntry
    {
        // 0 is the id of the menu's root, so no listed entry carries it.
        int id = 0;
        QString label;
    };

    // A menu label as the user reads it: "_" marks the mnemonic, "__" is an
    // underscore.
    QString readable(const QString &label)
    {
        QString text;
        // "_Quit" gives "Quit" and "a__b" gives "a_b"; the extra step over the second underscore
        // keeps it from being read as a mark of its own. A single underscore at the end is
        // dropped.
        for (qsizetype i = 0; i < label.size(); ++i) {
            if (label.at(i) != QLatin1Char('_')) {
                text.append(label.at(i));
            } else if (i + 1 < label.size() && label.at(i + 1) == QLatin1Char('_')) {
                text.append(QLatin1Char('_'));
                ++i;
            }
        }
        return text;
    }

    // An entry of the layout, (ia{sv}av), and the entries below it; those
    // that are hidden or separators are left out.
    void readLayout(const QDBusArgument &layout, QList<MenuEntry> *entries)
    {
        int id = 0;
        QVariantMap properties;
        layout.beginStructure();
        layout >> id >> properties;
        layout.beginArray();
        // Children are gathered first and read after this structure is closed, so a parent's entry
        // comes before those of its submenu.
        QList<QDBusArgument> children;
        while (!layout.atEnd()) {
            QDBusVariant child;
            layout >> child;
            children.append(child.variant().value<QDBusArgument>());
        }
        layout.endArray();
        layout.endStructure();
        // A property left out of the layout has its default: no "visible" means the entry shows.
        const bool shown = properties.value(QStringLiteral("visible"), true).toBool()
            && properties.value(QStringLiteral("type")).toString() != QLatin1String("separator");
        if (id != 0 && shown) {
            entries->append({id, readable(properties.value(QStringLiteral("label")).toString())});
        }
        for (const QDBusArgument &child : std::as_const(children)) {
            readLayout(child, entries);
        }
    }

    // Calls the program and waits for its answer; the event loop runs
    // meanwhile, for the server in the test's process to answer the program.
    QDBusMessage callProgram(const QDBusMessage &call)
    {
        // Waits at most 20 seconds; a timeout comes back as an error message, which callers tell
        // apart by the reply's type.
        return QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 20000);
    }

    QList<MenuEntry> menuEntries(const QString &service, const QString &path)
    {
        QList<MenuEntry> entries;
        if (path.isEmpty()) {
            return entries;
        }
        // The host announces the opening: the program brings the entries up
        // to date.
        QDBusMessage aboutToShow = QDBusMessage::createMethodCall(service, path, menuInterface, QStringLiteral("AboutToShow"));
        aboutToShow.setArguments({0});
        callProgram(aboutToShow);
        QDBusMessage getLayout = QDBusMessage::createMethodCall(service, path, menuInterface, QStringLiteral("GetLayout"));
        // From the root (0), to unlimited depth (-1), with just the properties that readLayout
        // looks at.
        getLayout.setArguments({0, -1, QStringList{QStringLiteral("label"), QStringLiteral("visible"), QStringLiteral("type")}});
        const QDBusMessage reply = callProgram(getLayout);
        // A good reply holds the layout's revision and then the layout itself, hence the index 1
        // below.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            qWarning("the tray menu's layout: %s", qPrintable(reply.errorMessage()));
            return entries;
        }
        readLayout(reply.arguments().at(1).value<QDBusArgument>(), &entries);
        return entries;
    }

} // namespace

TrayMenu::TrayMenu(const QString &item)
{
    // ":1.42/Some/Item" splits into ":1.42" and "/Some/Item"; the slash stays with the path, as
    // object paths must begin with one.
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    _service = slash < 0 ? item : item.left(slash);
    _itemPath = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
}

QString TrayMenu::menuPath() const
{
    QDBusMessage get = QDBusMessage::createMethodCall(_service, _itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
    const QDBusMessage reply = callProgram(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning("the tray item has no menu: %s", qPrintable(reply.errorMessage()));
        return {};
    }
    // Get wraps the property's value in a variant, which has to be opened before the object path
    // can be taken out.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
}

QStringList TrayMenu::labels()
{
    QStringList labels;
    const QList<MenuEntry> entries = menuEntries(_service, menuPath());
    for (const MenuEntry &entry : entries) {
        labels.append(entry.label);
    }
    return labels;
}

bool TrayMenu::choose(const QString &label)
{
    const QString path = menuPath();
    const QList<MenuEntry> entries = menuEntries(_service, path);
    // Where labels repeat, the first entry in menu order is clicked.
    for (const MenuEntry &entry : entries) {
        if (entry.label != label) {
            continue;
        }
        QDBusMessage clicked = QDBusMessage::createMethodCall(_service, path, menuInterface, QStringLiteral("Event"));
        // The types must match the call's signature, "isvu": the data goes as a variant, though a
        // plain 0 here, and the time as an unsigned 32-bit number.
        clicked.setArguments({entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), uint(QDateTime::currentSecsSinceEpoch())});
        // The answer may never come: the entry may end the program.
        QDBusConnection::sessionBus().asyncCall(clicked);
        // True means that the click was sent, not that the program has acted on it.
        return true;
    }
    qWarning("no entry \"%s\" in the tray menu", qPrintable(label));
    return false;
}

} // namespace Journeys
