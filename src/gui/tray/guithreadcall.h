#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariant>

#include <functional>

namespace FHX {

// Work that must run on the GUI thread for an object living on another
// thread (an image response on the QML engine's image-loading thread), whose
// owner may delete it there at any time. The answer travels back through a
// signal connected with that object as the receiver context: when the object
// is gone, the answer is dropped instead of reaching freed memory. The call
// deletes itself once it has answered.
class GuiThreadCall : public QObject
{
    Q_OBJECT

public:
    using Work = std::function<void(GuiThreadCall *call)>;
    using Receiver = std::function<void(const QVariant &answer)>;

    // Called on the requester's thread: `receive` runs there with the answer
    // that `work`, run on the GUI thread, hands to `answer()` (at once, or
    // later from a signal handler with the call as context).
    static void run(QObject *requester, const Work &work, const Receiver &receive);

    // Exactly once per call, on the GUI thread.
    void answer(const QVariant &value);

Q_SIGNALS:
    void answered(const QVariant &value);

private:
    GuiThreadCall() = default;
};

} // namespace FHX
