/*
 * Answers one-line JSON questions from a local socket by walking the program's live object trees.
 * A "find" question starts at roots(), narrows the objects step by step through collect() and
 * matches(), then uses placeOf() to prefer a match that shows and describe() to turn it into JSON.
 * The helpers keep no state; between calls there is only the socket and the bytes of an unfinished
 * line. "find" and "windows" are answered at once, "settle" later from the event loop, so replies
 * can leave in another order than the questions came and are told apart by their id.
 */
#include "journeyprobe.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

namespace {

// A rectangle on the screen, empty when nothing of it shows.
struct Place
{
    // In global coordinates. A default QRect is empty, so a returned `{}` reads as "does not
    // show".
    QRect rect;
    QWindow *window = nullptr;
};

// Takes out every ampersand, so "&Save" becomes "Save".
QString withoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// Joins two trees: the visual children of a Qt Quick item and the QObject children. An item's
// visual parent need not be its QObject parent, so following only one of the trees would miss
// objects.
QList<QObject *> childrenOf(QObject *object)
{
    QList<QObject *> children;
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        children.append(window->contentItem());
    }
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        const auto items = item->childItems();
        for (QQuickItem *child : items) {
            children.append(child);
        }
    }
    for (QObject *child : object->children()) {
        // An item can be both a visual child and a QObject child; it is listed once, at its visual
        // place.
        if (!children.contains(child)) {
            children.append(child);
        }
    }
    return children;
}

// Every top-level window of the program: widget windows as their widgets,
// Qt Quick windows as themselves.
QList<QObject *> roots()
{
    QList<QObject *> roots;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        roots.append(widget);
    }
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        // The window behind a top-level widget is in this list too, but its widget already stands
        // for it.
        if (qobject_cast<QQuickWindow *>(window)) {
            roots.append(window);
        }
    }
    return roots;
}

// A property the object does not have never matches, not even when the wanted text is empty.
bool propertyMatches(const QObject *object, const QString &name, const QJsonValue &wanted)
{
    const QVariant value = object->property(name.toUtf8().constData());
    if (!value.isValid()) {
        return false;
    }
    // A JSON boolean is compared as a boolean, everything else as text: a wanted 3 matches an int
    // property of 3 because both read "3".
    if (wanted.isBool()) {
        return value.toBool() == wanted.toBool();
    }
    const QString text = value.toString();
    const QString expected = wanted.toVariant().toString();
    // A text of "&Save" is matched by "&Save" as well as by "Save".
    return text == expected || withoutMnemonic(text) == expected;
}

// Declared ahead because a "has" condition makes matches() and collect() call each other, through
// hasBelow().
bool matches(QObject *object, const QJsonObject &step);

// Walks depth first, adding a parent before what is below it, and goes on below a match, so nested
// matches are found too. `under` itself is not tested. Callers that start from several objects
// share `seen`, which keeps overlapping subtrees from being walked twice.
void collect(QObject *under, const QJsonObject &step, QList<QObject *> *found, QSet<QObject *> *seen)
{
    const auto children = childrenOf(under);
    for (QObject *child : children) {
        if (!child || seen->contains(child)) {
            continue;
        }
        seen->insert(child);
        if (matches(child, step)) {
            found->append(child);
        }
        collect(child, step, found, seen);
    }
}

bool hasBelow(QObject *object, const QJsonObject &step)
{
    QList<QObject *> found;
    // The object counts as seen from the start, so it cannot pass as something below itself.
    QSet<QObject *> seen{object};
    collect(object, step, &found, &seen);
    return !found.isEmpty();
}

// All conditions of a step must hold, and a missing key sets none, so an empty step matches every
// object. "has" comes last because it walks the whole subtree.
bool matches(QObject *object, const QJsonObject &step)
{
    if (step.contains(QLatin1String("name"))) {
        // The converted wildcard is anchored at both ends: "row" does not match "row1", "row*"
        // does.
        const QRegularExpression name(QRegularExpression::wildcardToRegularExpression(step.value(QLatin1String("name")).toString()));
        if (!name.match(object->objectName()).hasMatch()) {
            return false;
        }
    }
    // Base classes count: "QAbstractButton" also finds a QPushButton.
    if (step.contains(QLatin1String("class")) && !object->inherits(step.value(QLatin1String("class")).toString().toLatin1().constData())) {
        return false;
    }
    const QJsonObject props = step.value(QLatin1String("props")).toObject();
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (!propertyMatches(object, it.key(), it.value())) {
            return false;
        }
    }
    if (step.contains(QLatin1String("has")) && !hasBelow(object, step.value(QLatin1String("has")).toObject())) {
        return false;
    }
    return true;
}

// Where a Qt Quick item shows: its rectangle, cut by every clipping item
// above it and by its window, where it and all above it are visible.
Place placeOf(QQuickItem *item)
{
    QQuickWindow *window = item->window();
    // isVisible() of an item already takes its ancestors into account, so the walk below need not
    // ask them.
    if (!window || !window->isVisible() || !item->isVisible() || item->width() <= 0 || item->height() <= 0) {
        return {};
    }
    QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    qreal opacity = 1;
    // Opacities multiply up the tree: an item at 0.1 in a parent at 0.05 comes to 0.005 and counts
    // as not showing. An item's own clip cuts its children, not itself, hence the `above != item`.
    for (QQuickItem *above = item; above; above = above->parentItem()) {
        opacity *= above->opacity();
        if (above != item && above->clip()) {
            shown &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
        }
    }
    // Scene coordinates start at the window's top left corner: an item at x -20 with a width of
    // 100 keeps the 80 pixels from 0 on.
    shown &= QRectF(QPointF(0, 0), window->size());
    if (opacity < 0.01 || shown.width() < 1 || shown.height() < 1) {
        return {};
    }
    // Rounded outwards to whole pixels: x 10.4 with width 20.2 becomes x 10 with width 21.
    const QRect inWindow = shown.toAlignedRect();
    return {QRect(window->mapToGlobal(inWindow.topLeft()), inWindow.size()), window};
}

// A check box or radio button takes clicks only on its mark and its text,
// not on the rest of the row a layout gives it.
QRect clickableArea(QWidget *widget)
{
    const bool check = qobject_cast<QCheckBox *>(widget);
    if (!check && !qobject_cast<QRadioButton *>(widget)) {
        return widget->rect();
    }
    auto *button = static_cast<QAbstractButton *>(widget);
    QStyleOptionButton option;
    // initFrom() brings the widget's state, font and rectangle but no text or icon. The style
    // works out the click area from the option, so these are filled in by hand; without them it
    // would not know how far the label reaches.
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    return widget->style()->subElementRect(check ? QStyle::SE_CheckBoxClickRect : QStyle::SE_RadioButtonClickRect, &option, widget);
}

Place placeOf(QWidget *widget)
{
    if (!widget->isVisible() || widget->visibleRegion().isEmpty()) {
        return {};
    }
    // The visible region leaves out what parents clip and siblings cover, and its bounding box
    // makes one rectangle of it. Both sides are in the widget's own coordinates and are mapped to
    // the screen only afterwards.
    const QRect shown = widget->visibleRegion().boundingRect() & clickableArea(widget);
    if (shown.isEmpty()) {
        return {};
    }
    // A child widget often has no native window of its own, so the handle comes from its top-level
    // widget.
    return {QRect(widget->mapToGlobal(shown.topLeft()), shown.size()), widget->window()->windowHandle()};
}

// An action is no widget and has a place only where an open menu draws it. While no visible menu
// holds it, the result is empty, which is how a test can tell that a menu has opened.
Place placeOf(QAction *action)
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        auto *menu = qobject_cast<QMenu *>(widget);
        if (menu && menu->isVisible() && menu->actions().contains(action) && action->isVisible()) {
            const QRect inMenu = menu->actionGeometry(action);
            return {QRect(menu->mapToGlobal(inMenu.topLeft()), inMenu.size()), menu->windowHandle()};
        }
    }
    return {};
}

// The static type of the cast pointer picks the overload; passing `object` itself on would call
// this function again without end.
Place placeOf(QObject *object)
{
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        return placeOf(item);
    }
    if (auto *widget = qobject_cast<QWidget *>(object)) {
        return placeOf(widget);
    }
    if (auto *action = qobject_cast<QAction *>(object)) {
        return placeOf(action);
    }
    if (auto *window = qobject_cast<QWindow *>(object)) {
        // The frame is included, as in the list windows() gives.
        return window->isVisible() ? Place{window->frameGeometry(), window} : Place{};
    }
    // A popup or drawer of Qt Quick: where its content shows.
    if (object->property("visible").toBool()) {
        if (auto *content = object->property("contentItem").value<QQuickItem *>()) {
            return placeOf(content);
        }
    }
    return {};
}

// Items and widgets are disabled along with their parents, and isEnabled() reflects that. An
// object without an "enabled" property counts as enabled.
bool enabledOf(QObject *object)
{
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        return item->isEnabled();
    }
    if (auto *widget = qobject_cast<QWidget *>(object)) {
        return widget->isEnabled();
    }
    if (auto *action = qobject_cast<QAction *>(object)) {
        return action->isEnabled();
    }
    const QVariant enabled = object->property("enabled");
    return !enabled.isValid() || enabled.toBool();
}

QJsonValue jsonOf(const QVariant &value)
{
    // fromVariant() would give the URL fully percent-encoded; toString() keeps it readable.
    if (value.metaType().id() == QMetaType::QUrl) {
        return value.toUrl().toString();
    }
    // An object cannot be sent, so its objectName stands for it, and a null pointer becomes JSON
    // null.
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
        QObject *object = value.value<QObject *>();
        return object ? QJsonValue(object->objectName()) : QJsonValue();
    }
    const QJsonValue json = QJsonValue::fromVariant(value);
    // A value that converts to a string but came out null is sent as that string, even if it is
    // empty. A missing property gives an invalid variant, which has no such conversion and stays
    // null.
    if (json.isNull() && value.canConvert<QString>()) {
        return value.toString();
    }
    return json;
}

// The rows of an item view's top level that show, for the test to point
// at: rows are no objects of their own, the view paints them.
QJsonArray rowsOf(QObject *object)
{
    QJsonArray rows;
    auto *view = qobject_cast<QAbstractItemView *>(object);
    if (!view || !view->model() || !view->isVisible()) {
        return rows;
    }
    const QAbstractItemModel *model = view->model();
    const QRect viewport = view->viewport()->rect();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        // visualRect() is relative to the viewport. Rows scrolled out of it drop away and partly
        // visible ones are cut: a row at y 90 with height 30 in a viewport 100 high is reported 10
        // high.
        const QRect shown = view->visualRect(index) & viewport;
        if (shown.isEmpty()) {
            continue;
        }
        // Mapped through the viewport, not the view, whose frame and headers would shift the
        // result.
        const QPoint topLeft = view->viewport()->mapToGlobal(shown.topLeft());
        rows.append(QJsonObject{
            {QStringLiteral("text"), index.data(Qt::DisplayRole).toString()},
            {QStringLiteral("toolTip"), index.data(Qt::ToolTipRole).toString()},
            {QStringLiteral("x"), topLeft.x()},
            {QStringLiteral("y"), topLeft.y()},
            {QStringLiteral("width"), shown.width()},
            {QStringLiteral("height"), shown.height()},
        });
    }
    return rows;
}

// Whether a label has the room its text needs: the height its wrapped
// lines take at its width, or the width of its one line.
bool labelTextFits(QLabel *label)
{
    if (label->wordWrap()) {
        return label->heightForWidth(label->width()) <= label->height();
    }
    const QSize needed = label->sizeHint();
    return needed.width() <= label->width() && needed.height() <= label->height();
}

// An object without a place is still described, with "shown" false, a zero size and an empty
// window id. The names in `read` come back under "props".
QJsonObject describe(QObject *object, const QJsonArray &read)
{
    const Place place = placeOf(object);
    QJsonObject description{
        {QStringLiteral("found"), true},
        {QStringLiteral("shown"), !place.rect.isEmpty()},
        {QStringLiteral("enabled"), enabledOf(object)},
        {QStringLiteral("class"), QString::fromLatin1(object->metaObject()->className())},
        {QStringLiteral("objectName"), object->objectName()},
        {QStringLiteral("x"), place.rect.x()},
        {QStringLiteral("y"), place.rect.y()},
        {QStringLiteral("width"), place.rect.width()},
        {QStringLiteral("height"), place.rect.height()},
        {QStringLiteral("window"), place.window ? QString::number(place.window->winId()) : QString()},
        {QStringLiteral("windowActive"), place.window && place.window->isActive()},
    };
    QJsonObject values;
    for (const QJsonValue &name : read) {
        // "rows" and "textFits" are worked out here instead of being read as properties. On an
        // object of another class the same name falls through to an ordinary property read.
        if (name.toString() == QLatin1String("rows") && qobject_cast<QAbstractItemView *>(object)) {
            values.insert(name.toString(), rowsOf(object));
            continue;
        }
        if (name.toString() == QLatin1String("textFits") && qobject_cast<QLabel *>(object)) {
            values.insert(name.toString(), labelTextFits(static_cast<QLabel *>(object)));
            continue;
        }
        values.insert(name.toString(), jsonOf(object->property(name.toString().toUtf8().constData())));
    }
    description.insert(QStringLiteral("props"), values);
    return description;
}

// Lists native windows, so a widget window appears as the QWindow behind it and not as its widget,
// unlike in roots(). The id is decimal text as in describe(), so the two can be compared.
QJsonArray windows()
{
    QJsonArray list;
    const auto all = QGuiApplication::topLevelWindows();
    for (QWindow *window : all) {
        if (!window->isVisible()) {
            continue;
        }
        const QRect frame = window->frameGeometry();
        list.append(QJsonObject{
            {QStringLiteral("title"), window->title()},
            {QStringLiteral("objectName"), window->objectName()},
            {QStringLiteral("class"), QString::fromLatin1(window->metaObject()->className())},
            {QStringLiteral("window"), QString::number(window->winId())},
            {QStringLiteral("active"), window->isActive()},
            {QStringLiteral("x"), frame.x()},
            {QStringLiteral("y"), frame.y()},
            {QStringLiteral("width"), frame.width()},
            {QStringLiteral("height"), frame.height()},
        });
    }
    return list;
}

} // namespace

JourneyProbe::JourneyProbe(const QString &socketPath, QObject *parent)
    : QObject(parent)
{
    // Connected before the socket is, so no arriving data goes unnoticed.
    connect(&_socket, &QLocalSocket::readyRead, this, &JourneyProbe::readQuestions);
    // Connected once the application object is complete.
    QTimer::singleShot(0, this, [this, socketPath] { _socket.connectToServer(socketPath); });
}

// The socket is a byte stream: one signal may bring half a line or several. Whole lines are
// handled and a rest stays in `_pending` for the next call.
void JourneyProbe::readQuestions()
{
    _pending += _socket.readAll();
    qsizetype end = 0;
    while ((end = _pending.indexOf('\n')) >= 0) {
        const QByteArray line = _pending.left(end);
        _pending.remove(0, end + 1);
        // A line that holds no JSON object gives an empty question, which answer() replies to with
        // an error.
        const QJsonObject question = QJsonDocument::fromJson(line).object();
        if (question.value(QLatin1String("op")).toString() == QLatin1String("settle")) {
            settle(question.value(QLatin1String("id")));
            continue;
        }
        QJsonObject reply = answer(question);
        reply.insert(QStringLiteral("id"), question.value(QLatin1String("id")));
        _socket.write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    }
    _socket.flush();
}

void JourneyProbe::settle(const QJsonValue &id)
{
    // Widgets paint what is pending; each Qt Quick window on the screen
    // draws a frame. The answer comes once all of it reached the screen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    // Counts the replies still due. With two exposed Qt Quick windows it reaches 3, one for each
    // window and one for settle() itself; the call of reply() that brings it to 0 sends the
    // answer.
    auto waiting = std::make_shared<int>(0);
    auto reply = [this, id, waiting] {
        if (--*waiting > 0) {
            return;
        }
        _socket.write(QJsonDocument(QJsonObject{{QStringLiteral("id"), id}}).toJson(QJsonDocument::Compact) + '\n');
        _socket.flush();
    };
    ++*waiting;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        // A window that is not exposed draws no frames and would only use up its guard time.
        if (!quick || !quick->isExposed()) {
            continue;
        }
        ++*waiting;
        // Shared because the lambda has to exist before connect() returns the connection it must
        // cut. An empty connection marks the window as done, so a further queued frame or the
        // timer cannot count it twice. The frame signal is queued because it may come from the
        // render thread, while the counter belongs to this one.
        auto once = std::make_shared<QMetaObject::Connection>();
        auto *guard = new QTimer(this);
        guard->setSingleShot(true);
        const auto done = [once, guard, reply] {
            if (!*once) {
                return;
            }
            QObject::disconnect(*once);
            *once = {};
            guard->deleteLater();
            reply();
        };
        *once = connect(quick, &QQuickWindow::frameSwapped, this, done, Qt::QueuedConnection);
        // A window with nothing to draw may swap no frame at all.
        connect(guard, &QTimer::timeout, this, done);
        // After three seconds the window counts as drawn, well within the 20 seconds the test
        // waits by default.
        guard->start(3000);
        // Asks for a new frame once the connection stands, so that its swap is not missed.
        quick->update();
    }
    // Gives back settle()'s own share from the event loop. Without Qt Quick windows this alone
    // sends the answer.
    QTimer::singleShot(0, this, reply);
}

QJsonObject JourneyProbe::answer(const QJsonObject &question) const
{
    const QString operation = question.value(QLatin1String("op")).toString();
    if (operation == QLatin1String("windows")) {
        return {{QStringLiteral("windows"), windows()}};
    }
    if (operation != QLatin1String("find")) {
        return {{QStringLiteral("error"), QStringLiteral("unknown question")}};
    }
    // An empty path leaves the top-level windows themselves as the matches.
    QList<QObject *> current = roots();
    bool first = true;
    for (const QJsonValue &stepValue : question.value(QLatin1String("path")).toArray()) {
        const QJsonObject step = stepValue.toObject();
        QList<QObject *> found;
        // New for each step: what one step has walked past must stay reachable for the next.
        QSet<QObject *> seen;
        for (QObject *under : std::as_const(current)) {
            // Only the first step may match a starting object itself; later steps look strictly
            // below the previous matches.
            if (first && matches(under, step)) {
                found.append(under);
            }
            collect(under, step, &found, &seen);
        }
        current = found;
        first = false;
    }
    int shownCount = 0;
    QObject *chosen = nullptr;
    const int index = question.value(QLatin1String("index")).toInt(0);
    // Runs to the end even after the choice, because shownCount covers all matches. `index` counts
    // only those that show: with hidden, shown, shown and index 1, the third is chosen.
    for (QObject *object : std::as_const(current)) {
        if (!placeOf(object).rect.isEmpty()) {
            if (shownCount == index) {
                chosen = object;
            }
            ++shownCount;
        }
    }
    // With no shown match at `index`, the first match is described, so the test can tell "there
    // but hidden" from "not there".
    if (!chosen && !current.isEmpty()) {
        chosen = current.first();
    }
    QJsonObject reply = chosen ? describe(chosen, question.value(QLatin1String("read")).toArray()) : QJsonObject{{QStringLiteral("found"), false}};
    reply.insert(QStringLiteral("count"), int(current.size()));
    reply.insert(QStringLiteral("shownCount"), shownCount);
    return reply;
}
