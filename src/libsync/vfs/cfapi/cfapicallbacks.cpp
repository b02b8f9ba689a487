/*
 * Answers the callbacks of the placeholder layer: it delivers file content, lists folders, passes
 * on cancellations and logs notifications. A callback blocks its own thread, while the work is
 * posted to the thread of the folder's VfsCfApi or of the account; the results come back through
 * signals, local sockets or a promise. A VfsCfApi has to be registered with addContext() before
 * its callbacks can work and removed before it is destroyed. Every access to it goes through
 * withContext(), which checks the registration again under a lock.
 */
#include "vfs/cfapi/cfapicallbacks.h"

#include "account/account.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "vfs/cfapi/cfapitransfer.h"
#include "vfs/cfapi/hydrationjob.h"
#include "vfs/cfapi/vfs_cfapi.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPromise>
#include <QtCore/QSemaphore>
#include <QtCore/QSet>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalSocket>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcCfApiWrapper)

namespace FHX {

namespace {

    using Platform::CloudCallbackInfo;
    using Platform::CloudCallbackParameters;
    using Platform::CloudStatusSuccess;
    using Platform::CloudStatusUnsuccessful;

    // Limits a single wait, not a whole callback: a fetch can spend it on the answer to its
    // request, again on a silence in the data and again on finalizing. The default is two minutes.
    // It is atomic because callbacks read it while another thread may set it.
    std::atomic<qint64> waitLimitMs{120000};

    // Guards the set and, through withContext(), also the time during which a registered object is
    // used.
    std::mutex contextsMutex;
    QSet<VfsCfApi *> &contexts()
    {
        static QSet<VfsCfApi *> set;
        return set;
    }

    // Runs `use` with the callback's VfsCfApi while it cannot go away; false
    // when it is gone already.
    template <typename Use>
    bool withContext(const CloudCallbackInfo *info, Use &&use)
    {
        // Held while `use` runs, so removeContext() waits for it. The mutex is not recursive:
        // `use` must be short and must not call withContext(), addContext() or removeContext()
        // itself.
        std::lock_guard lock(contextsMutex);
        auto *vfs = static_cast<VfsCfApi *>(info->callbackContext);
        // The pointer is only looked up until it is found in the set, so a stale one is not
        // dereferenced.
        if (!vfs || !contexts().contains(vfs)) {
            return false;
        }
        use(vfs);
        return true;
    }

    QString pathOf(const CloudCallbackInfo *info)
    {
        // Joined without a separator; the normalized path has to bring its own.
        return info->volumeDosName + info->normalizedPath;
    }

    QString requestIdOf(const CloudCallbackInfo *info)
    {
        // The key in hex, so 255 becomes "ff". This text identifies the request in the folder's
        // signals and names its sockets, so the fetch and the cancel callback must form it the
        // same way.
        return QString::number(static_cast<quint64>(info->transferKey), 16);
    }

    qint64 ownProcessId()
    {
        return QCoreApplication::applicationPid();
    }

    // Posts `call` into the folder's thread and waits, with the time-out, until
    // it has run there. False when it could not be posted or did not run in
    // time; `call` must then touch nothing of the waiting side but what it
    // shares by value.
    template <typename Call>
    bool runInFolderThread(const CloudCallbackInfo *info, Call call)
    {
        // Shared, because after a time-out the posted call may still run and release it when this
        // function has long returned.
        auto done = std::make_shared<QSemaphore>();
        bool posted = false;
        withContext(info, [&](VfsCfApi *vfs) {
            // The folder is the receiver of the posted call: if it is destroyed first, Qt drops
            // the call, and the wait below runs into its time-out.
            posted = QMetaObject::invokeMethod(
                vfs,
                [vfs, call, done]() mutable {
                    call(vfs);
                    done->release();
                },
                Qt::QueuedConnection);
        });
        // The wait happens after withContext() has released the lock; otherwise the folder's
        // thread could block in removeContext() while this thread waits for it.
        return posted && done->tryAcquire(1, static_cast<int>(waitLimitMs.load()));
    }

    // The answer of one fetch-data request: a transfer key is answered at most
    // once with a failure, and nothing follows a failure.
    struct DataRequest
    {
        // Both pointers are borrowed from the layer's call, so this object must stay within the
        // callback.
        const CloudCallbackInfo *info;
        const CloudCallbackParameters *parameters;
        bool failureSent = false;

        void sendFailure()
        {
            if (failureSent) {
                return;
            }
            // Set before sending, so later failure paths may call this again without a second
            // answer going out.
            failureSent = true;
            // The failure covers the range the layer requires, not the whole file, and carries no
            // data.
            cfApiSendTransferInfo(info->connectionKey, info->transferKey, CloudStatusUnsuccessful, nullptr,
                parameters->fetchData.requiredFileOffset, parameters->fetchData.requiredLength, info->fileSize);
        }
    };

    void logNotification(const CloudCallbackInfo *info, const char *first, const char *processText, const char *applicationText)
    {
        // These notifications need no answer; the process details are logged only when the layer
        // supplies them.
        qCDebug(lcCfApiWrapper) << first << pathOf(info) << requestIdOf(info);
        qCInfo(lcCfApiWrapper) << "Desktop client process id:" << ownProcessId();
        if (info->processInfo) {
            qCInfo(lcCfApiWrapper) << processText << info->processInfo->processId;
            qCInfo(lcCfApiWrapper) << applicationText << info->processInfo->applicationId;
        }
    }

    bool connectSocket(QLocalSocket &socket, const QString &name)
    {
        socket.connectToServer(HydrationJob::serverName(name), QIODevice::ReadWrite);
        // Blocks this thread for at most 30 seconds without needing an event loop.
        if (socket.waitForConnected(30000)) {
            return true;
        }
        qCWarning(lcCfApiWrapper) << "Couldn't connect the socket" << name << socket.error() << socket.errorString();
        return false;
    }

    // The callback's end of a request's data connection: read straight from
    // the descriptor into one buffer kept for the request, so the content is
    // copied once on its way to the layer.
    struct DataConnection
    {
        // Some also covers a connection that has nothing to read at the moment or has come to its
        // end; Failed is kept for real read errors.
        enum class Read { Some, Failed };

        int fd = -1;
        // Set at the end of the stream and after a failed read; either way nothing more is read.
        bool ended = false;
        std::vector<char> buffer;

        DataConnection() = default;
        // A copy would close the same descriptor a second time.
        DataConnection(const DataConnection &) = delete;
        DataConnection &operator=(const DataConnection &) = delete;
        ~DataConnection()
        {
            if (fd >= 0) {
                ::close(fd);
            }
        }

        bool connectTo(const QString &name)
        {
            const QByteArray path = QFile::encodeName(HydrationJob::serverName(name));
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // A path as long as the array is refused too, so the zero-filled address keeps a
            // terminating null: with room for 108 bytes, 107 pass and 108 do not.
            if (path.isEmpty() || path.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
                qCWarning(lcCfApiWrapper) << "Couldn't connect the socket" << name << "the name is too long";
                return false;
            }
            std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
            // Close-on-exec keeps the descriptor out of programs that the client starts.
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A server that takes no connection is given 30 seconds.
            const timeval limit{30, 0};
            if (fd >= 0) {
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            }
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
                // Saved first, as the logging calls may change errno.
                const int error = errno;
                qCWarning(lcCfApiWrapper) << "Couldn't connect the socket" << name << error << qt_error_string(error);
                return false;
            }
            // Reads never block the loop that also watches for the end.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            // Allocated once per request, after the connection stands, and reused by every read.
            buffer.resize(readSize);
            return true;
        }

        // Reads what the connection holds (up to a bound, so the loop sees
        // its other events between reads) and hands it to `take`.
        template <typename Take>
        Read readSome(Take &&take)
        {
            // Full reads of 1 MiB reach the bound after 16 rounds. What is left is not lost: the
            // socket stays readable, so the notifier fires again.
            for (qint64 taken = 0; taken < maxReadPerWakeUp && !ended;) {
                const ssize_t count = ::read(fd, buffer.data(), buffer.size());
                if (count > 0) {
                    take(buffer.data(), static_cast<qint64>(count));
                    taken += count;
                } else if (count == 0) {
                    // Zero bytes mean that the other side closed the connection.
                    ended = true;
                } else if (errno == EINTR) {
                    // A signal interrupted the read, so it is simply tried again.
                    continue;
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // Drained for now; the notifier reports when more arrives.
                    break;
                } else {
                    ended = true;
                    return Read::Failed;
                }
            }
            return Read::Some;
        }

        static constexpr size_t readSize = 1024 * 1024;
        static constexpr qint64 maxReadPerWakeUp = 16 * 1024 * 1024;
    };

    // Serves one read of a placeholder in three steps: it asks the folder for a hydration job and
    // waits for the answer, passes the content from the job's socket to the layer, and finalizes
    // the job to learn its result. The layer's thread stays in here throughout. Failure paths go
    // through `request`, so at most one failure is sent.
    void cfApiFetchDataCallback(const CloudCallbackInfo *info, const CloudCallbackParameters *parameters)
    {
        qCDebug(lcCfApiWrapper) << "Fetch data callback called. File size:" << info->fileSize;
        qCInfo(lcCfApiWrapper) << "Desktop client process id:" << ownProcessId();
        const QString path = pathOf(info);
        const QString requestId = requestIdOf(info);
        DataRequest request{info, parameters};

        // Without the process the check for the client's own reads cannot be made, so the request
        // is refused.
        if (!info->processInfo) {
            qCCritical(lcCfApiWrapper) << "Callback parameters did not contain required process info required for the implicit hydration check, aborting"
                                       << path << requestId;
            request.sendFailure();
            return;
        }
        qCInfo(lcCfApiWrapper) << "Fetch data requested by process id:" << info->processInfo->processId;
        qCInfo(lcCfApiWrapper) << "Fetch data requested by application id:" << info->processInfo->applicationId;
        // The client would wait here for content that it has to deliver itself.
        if (info->processInfo->processId == ownProcessId()) {
            qCCritical(lcCfApiWrapper) << "implicit hydration triggered by the client itself. Will lead to a deadlock. Cancel"
                                       << path << requestId;
            request.sendFailure();
            return;
        }

        // The job may finish before the content is read, even before the
        // request is known to be accepted: its end is watched from the start.
        QObject requestScope;
        // The connection below has requestScope, an object of this thread, as its context. A
        // signal from the folder's thread is therefore delivered here, while an event loop runs,
        // and the flag needs no lock.
        bool jobFinished = false;
        // Empty until loop 2 sets it; a job that ends earlier is only remembered in jobFinished.
        std::function<void()> onJobFinished;
        const bool watched = withContext(info, [&](VfsCfApi *vfs) {
            QObject::connect(vfs, &VfsCfApi::hydrationRequestFinished, &requestScope, [&](const QString &finishedId) {
                qCDebug(lcCfApiWrapper) << "Hydration finished for request" << finishedId;
                // The signal reports the requests of the whole folder, so others have to be
                // filtered out.
                if (finishedId == requestId) {
                    jobFinished = true;
                    if (onJobFinished) {
                        onJobFinished();
                    }
                }
            });
        });
        if (!watched) {
            qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << path << requestId;
            request.sendFailure();
            return;
        }

        // Loop 1: the folder accepts or refuses the request. The handlers are
        // connected before the request is posted, so an immediate answer is
        // not lost; the loop object is their context, and its events go with it.
        bool hydrationRequestResult = false;
        {
            QEventLoop loop;
            // Tells a refusal from a time-out: only with an answer does hydrationRequestResult say
            // what the folder decided.
            bool answered = false;
            const bool posted = withContext(info, [&](VfsCfApi *vfs) {
                QObject::connect(vfs, &VfsCfApi::hydrationRequestReady, &loop, [&](const QString &id) {
                    // Only the first answer to this very request counts.
                    if (id != requestId || answered) {
                        return;
                    }
                    answered = true;
                    hydrationRequestResult = true;
                    qCDebug(lcCfApiWrapper) << "Hydration request ready for" << path << requestId;
                    loop.quit();
                });
                QObject::connect(vfs, &VfsCfApi::hydrationRequestFailed, &loop, [&](const QString &id) {
                    if (id != requestId || answered) {
                        return;
                    }
                    answered = true;
                    hydrationRequestResult = false;
                    qCWarning(lcCfApiWrapper) << "Hydration request failed for" << path << requestId;
                    loop.quit();
                });
                qCDebug(lcCfApiWrapper) << "Request hydration for" << path << requestId;
                if (!QMetaObject::invokeMethod(
                        vfs, [vfs, requestId, path] { vfs->requestHydration(requestId, path); }, Qt::QueuedConnection)) {
                    // No answer can come for a request that was not posted. Marking it as
                    // answered, with the result still false, leads into the failure branch below.
                    QObject::disconnect(vfs, nullptr, &loop, nullptr);
                    answered = true;
                }
            });
            // posted is false when the folder is no longer registered.
            if (!posted || (answered && !hydrationRequestResult)) {
                qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << path << requestId;
                request.sendFailure();
                return;
            }
            qCDebug(lcCfApiWrapper) << "Successfully triggered hydration for" << path << requestId;
            qCDebug(lcCfApiWrapper) << "Starting event loop 1";
            // The loop is the timer's context, so a time-out that is still pending when this block
            // ends does not fire into dead variables.
            QTimer::singleShot(std::chrono::milliseconds(waitLimitMs.load()), &loop, [&] {
                qCWarning(lcCfApiWrapper) << "No answer to the hydration request of" << path << requestId;
                loop.quit();
            });
            if (!answered) {
                loop.exec();
            }
            // The handlers refer to local variables of this block, so they are cut off before it
            // ends.
            withContext(info, [&](VfsCfApi *vfs) { QObject::disconnect(vfs, nullptr, &loop, nullptr); });
            qCInfo(lcCfApiWrapper) << "VFS replied for hydration of" << path << requestId << "status was:" << hydrationRequestResult;
            if (!answered) {
                // A request accepted after all must not keep its job.
                withContext(info, [&](VfsCfApi *vfs) {
                    // Only posted, without waiting: the callback is about to fail anyway. The
                    // lambda copies the id because it may run after the return.
                    QMetaObject::invokeMethod(vfs, [vfs, requestId] { vfs->finalizeHydrationJob(requestId); }, Qt::QueuedConnection);
                });
            }
        }
        if (!hydrationRequestResult) {
            qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << path << requestId;
            request.sendFailure();
            return;
        }

        // Runs finalizeHydrationJob() in the folder's thread and returns its status. The status
        // starts as Error, so a folder that is gone or too slow counts as a failed job. It is
        // shared because the posted call may store into it after the time-out.
        const auto finalize = [&] {
            auto status = std::make_shared<std::atomic<int>>(HydrationJob::Error);
            if (!runInFolderThread(info, [requestId, status](VfsCfApi *vfs) { *status = vfs->finalizeHydrationJob(requestId); })) {
                qCCritical(lcCfApiWrapper) << "Failed to finalize hydration job for" << path << requestId;
            }
            return static_cast<HydrationJob::Status>(status->load());
        };

        DataConnection data;
        QLocalSocket signalSocket;
        // The second connection carries no content, only the sign that the request was cancelled.
        if (!data.connectTo(requestId) || !connectSocket(signalSocket, requestId + QStringLiteral(":cancellation"))) {
            // The failure goes out before finalize(), which may wait, so the reader is released
            // first.
            request.sendFailure();
            finalize();
            return;
        }

        // Loop 2: the content streams in. It ends once the job has finished
        // and its connection is drained to its end, so no byte that was
        // downloaded stays behind in the connection; or after a failed read;
        // or after a silence of the wait limit.
        CfApiAlignedSender sender(info->connectionKey, info->transferKey, info->fileSize);
        // After a cancellation the stream is still read to its end, but its bytes are thrown away.
        bool cancelled = false;
        // True only when the loop was given up early, by a failed read, a silence or a missing
        // folder. The regular end of the data leaves it false.
        bool streamEnded = false;
        {
            QEventLoop loop;
            // Restarted with each piece that is passed on, so a long download may take longer than
            // the limit as long as data keeps coming. Once cancelled it is no longer restarted, so
            // the rest has to end within one limit.
            QTimer silence;
            silence.setSingleShot(true);
            silence.setInterval(std::chrono::milliseconds(waitLimitMs.load()));
            QSocketNotifier readable(data.fd, QSocketNotifier::Read);

            // The end of the data and the end of the job can come in either order, so this is
            // called on both events and quits on the later one.
            const auto quitWhenDone = [&] {
                if (!data.ended) {
                    return;
                }
                // A folder that went away finishes no job any more.
                if (jobFinished || !withContext(info, [](VfsCfApi *) {})) {
                    loop.quit();
                }
            };
            // Runs whenever the data socket is readable and feeds what it holds to the sender.
            const auto readData = [&] {
                const DataConnection::Read read = data.readSome([&](const char *bytes, qint64 size) {
                    if (cancelled) {
                        qCDebug(lcCfApiWrapper) << "Don't transfer data because request" << requestId << "was cancelled";
                        return;
                    }
                    // The layer must get no data after a failure.
                    if (!request.failureSent) {
                        silence.start();
                        sender.feed(bytes, size);
                    }
                });
                if (read == DataConnection::Read::Failed) {
                    qCWarning(lcCfApiWrapper) << "Unexpected empty data received" << requestId;
                    request.sendFailure();
                    // Drops what the sender holds back, as the request has failed already.
                    sender.clear();
                    streamEnded = true;
                    loop.quit();
                    return;
                }
                if (data.ended) {
                    // A socket at its end stays readable, and the notifier would keep waking the
                    // loop while it waits for the job.
                    readable.setEnabled(false);
                    quitWhenDone();
                }
            };

            QObject::connect(&signalSocket, &QLocalSocket::readyRead, &loop, [&] {
                // The arrival of data alone is the sign; its content is not read.
                cancelled = true;
                qCCritical(lcCfApiWrapper) << "Hydration canceled for " << path << requestId;
            });
            QObject::connect(&readable, &QSocketNotifier::activated, &loop, readData);
            onJobFinished = quitWhenDone;
            // If the folder went away since the request was accepted, its finished signal can no
            // longer come, and the loop is not entered.
            const bool watching = withContext(info, [](VfsCfApi *) {});
            QObject::connect(&silence, &QTimer::timeout, &loop, [&] {
                qCWarning(lcCfApiWrapper) << "No data for" << path << requestId << "within the wait limit";
                // Answered right here, so the reader does not also wait for finalize().
                request.sendFailure();
                streamEnded = true;
                loop.quit();
            });

            if (watching) {
                qCDebug(lcCfApiWrapper) << "Starting event loop 2";
                // Started before any data, so a job that sends nothing at all runs into the limit
                // too.
                silence.start();
                loop.exec();
            } else {
                request.sendFailure();
                streamEnded = true;
            }
            readable.setEnabled(false);
            // It refers to the loop and the notifier of this block, while the connection that
            // calls it lasts longer.
            onJobFinished = nullptr;
        }
        withContext(info, [&](VfsCfApi *vfs) { QObject::disconnect(vfs, nullptr, &requestScope, nullptr); });

        // The sender keeps a tail that does not fill an aligned block. It is sent only after a
        // complete stream; after an abort it would follow a failure or belong to a cancelled
        // request.
        if (!streamEnded && !cancelled && !request.failureSent && sender.hasRemainder()) {
            qCDebug(lcCfApiWrapper) << "Send remaining protruding data. Size:" << sender.remainderSize();
            sender.sendFinalBlock();
        }
        // A cancelled request is left out: the layer no longer wants it, and only finalizing
        // remains.
        if (streamEnded && !cancelled) {
            // The job may still run: it must not outlive the request.
            withContext(info, [&](VfsCfApi *vfs) {
                QMetaObject::invokeMethod(vfs, [vfs, requestId] { vfs->cancelHydration(requestId, QString()); }, Qt::QueuedConnection);
            });
        }

        // Called after aborts and cancellations too, since an accepted request has to give up its
        // job.
        const HydrationJob::Status hydrationJobResult = finalize();
        if (hydrationJobResult != HydrationJob::Success) {
            // Does nothing if a failure went out before. Otherwise it reports a job that failed
            // although its stream ended in the regular way.
            request.sendFailure();
        }
    }

    // Passes the cancellation on to the folder's thread and returns without waiting. It shares no
    // state with the fetch callback, which may still be running in another thread; the same
    // transfer key gives both the same request id.
    void cfApiCancelFetchData(const CloudCallbackInfo *info, const CloudCallbackParameters *)
    {
        const QString path = pathOf(info);
        const QString requestId = requestIdOf(info);
        qCInfo(lcCfApiWrapper) << "Cancel fetch data of" << path;
        qCInfo(lcCfApiWrapper) << "Desktop client process id:" << ownProcessId();
        if (info->processInfo) {
            qCInfo(lcCfApiWrapper) << "Cancel fetch data requested by process id:" << info->processInfo->processId;
            qCInfo(lcCfApiWrapper) << "Cancel fetch data requested by application id:" << info->processInfo->applicationId;
        }
        // Stays false if the folder is gone, which is then logged like a failed post.
        bool posted = false;
        withContext(info, [&](VfsCfApi *vfs) {
            posted = QMetaObject::invokeMethod(
                vfs, [vfs, requestId, path] { vfs->cancelHydration(requestId, path); }, Qt::QueuedConnection);
        });
        if (!posted) {
            qCCritical(lcCfApiWrapper) << "Failed to cancel hydration for" << path << requestId;
        }
    }

    void cfApiNotifyFileOpenCompletion(const CloudCallbackInfo *info, const CloudCallbackParameters *)
    {
        logNotification(info, "Open file completion:", "Open file completed by process id:", "Open file completed by application id:");
    }

    void cfApiNotifyFileCloseCompletion(const CloudCallbackInfo *info, const CloudCallbackParameters *)
    {
        logNotification(info, "Close file completion:", "Close file completion by process id:", "Close file completion by application id:");
    }

    void cfApiValidateData(const CloudCallbackInfo *info, const CloudCallbackParameters *)
    {
        // Only logged: no verdict on the data is sent to the layer.
        logNotification(info, "Validate data:", "Validate data requested by process id:", "Validate data requested by application id:");
    }

    void cfApiCancelFetchPlaceHolders(const CloudCallbackInfo *info, const CloudCallbackParameters *)
    {
        // Only logged: a listing in progress is not interrupted and ends by its result or its
        // time-out.
        logNotification(info, "Cancel fetch placeholder:", "Cancel fetch placeholder requested by process id:",
            "Cancel fetch placeholder requested by application id:");
    }

    // Lists a remote folder when its placeholder is opened. The path is checked and turned into a
    // server path, the account lists it in its own thread, and the entries go to the layer before
    // the folder records them. Up to the listing's result every error is answered with a failure;
    // after the list is sent, errors are only logged.
    void cfApiFetchPlaceHolders(const CloudCallbackInfo *info, const CloudCallbackParameters *parameters)
    {
        const QString path = pathOf(info);
        const QString requestId = requestIdOf(info);
        const auto sendFailure = [info] {
            // A failure carries an empty list and zero counts; the status tells it apart from an
            // empty folder.
            QList<PlaceholderCreateInfo> none;
            cfApiSendPlaceholdersTransferInfo(info->connectionKey, info->transferKey, CloudStatusUnsuccessful, none, 0, 0);
        };

        qCDebug(lcCfApiWrapper) << "Fetch placeholders callback called. File size:" << info->fileSize;
        qCDebug(lcCfApiWrapper) << "Desktop client proccess id:" << ownProcessId();
        if (info->processInfo) {
            qCDebug(lcCfApiWrapper) << "Fetch placeholders requested by proccess id:" << info->processInfo->processId;
            qCDebug(lcCfApiWrapper) << "Fetch placeholders requested by application id:" << info->processInfo->applicationId;
        }
        qCDebug(lcCfApiWrapper) << "Fetch placeholders requested for path" << path;
        if (!parameters->fetchPlaceholders.pattern.isEmpty()) {
            qCDebug(lcCfApiWrapper) << "Fetch placeholders requested with pattern:" << parameters->fetchPlaceholders.pattern;
        }

        // Without the requester known, the client's own process could be the
        // one waiting: refused like a request of its own.
        if (!info->processInfo || info->processInfo->processId == ownProcessId()) {
            qCCritical(lcCfApiWrapper) << "implicit hydration triggered by the client itself. Will lead to a deadlock. Cancel"
                                       << path << requestId;
            sendFailure();
            return;
        }

        VfsSetupParams params;
        // The parameters are copied under the lock, so the folder is not needed again until the
        // new entries are recorded.
        if (!withContext(info, [&](VfsCfApi *vfs) { params = vfs->params(); }) || !params.account) {
            qCCritical(lcCfApiWrapper) << "Failed to finalize hydration job for" << path << requestId;
            sendFailure();
            return;
        }

        // Links and ".." are resolved before the comparison. A path that does not exist gives an
        // empty string and is refused below.
        const QString canonicalPath = QFileInfo(path).canonicalFilePath();
        const QString canonicalRoot = QFileInfo(params.localPath).canonicalFilePath();
        // The slash matters: with the root "/data/Sync", the folder "/data/Sync2" would otherwise
        // pass as lying inside it.
        if (canonicalPath.isEmpty() || canonicalRoot.isEmpty()
            || (canonicalPath != canonicalRoot && !canonicalPath.startsWith(canonicalRoot + QLatin1Char('/')))) {
            qCCritical(lcCfApiWrapper) << "wrong path" << canonicalPath << canonicalRoot;
            sendFailure();
            return;
        }
        // One more character skips the slash: "/data/Sync/Docs/a" under "/data/Sync" gives
        // "Docs/a". For the root itself the start lies past the end, and the result is empty.
        const QString relativePath = canonicalPath.mid(canonicalRoot.size() + 1);
        // Drops the leading slash: "/Files/" and "Docs" give "Files/Docs". The remote path
        // therefore has to begin and end with a slash.
        const QString serverPath = QString(params.remotePath + relativePath).mid(1);
        qCDebug(lcCfApiWrapper) << "fetch placeholder:" << path << serverPath << relativePath << requestId;

        // An encrypted folder lists under encrypted names: its content comes
        // through the sync, which reads its metadata.
        if (!relativePath.isEmpty() && params.journal) {
            SyncJournalFileRecord record;
            // A folder without a valid record is not known to be encrypted and is listed.
            if (params.journal->getFileRecord(relativePath, &record) && record.isValid() && record.isE2eEncrypted()) {
                qCWarning(lcCfApiWrapper) << "An encrypted folder is not listed on demand" << relativePath;
                sendFailure();
                return;
            }
        }

        // Shared with the calls posted to the account's thread, as the listing may still be
        // running when this callback gives up.
        auto promise = std::make_shared<QPromise<PlaceholderCreateInfo>>();
        QList<PlaceholderCreateInfo> newEntries;
        bool listed = false;
        {
            QEventLoop loop;
            QFutureWatcher<PlaceholderCreateInfo> watcher;
            QObject::connect(&watcher, &QFutureWatcherBase::started, &loop, [] { qCInfo(lcCfApiWrapper) << "ls prop started"; });
            QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, [&] {
                qCInfo(lcCfApiWrapper) << "ls prop finished";
                listed = true;
                loop.quit();
            });
            // Only ends the loop; whether the listing finished is read from the future afterwards.
            QTimer::singleShot(std::chrono::milliseconds(waitLimitMs.load()), &loop, &QEventLoop::quit);
            // Set after the connections, so that a future that is already finished is still
            // reported to them.
            watcher.setFuture(promise->future());

            const QString remotePath = params.remotePath;
            const QString folderServerPath = serverPath;
            SyncJournalDb *journal = params.journal;
            // The promise is passed on as a plain pointer, so somebody has to keep it alive until
            // the listing ends; the call posted further down sees to that. Should the account live
            // in this thread, the listing starts directly, within this statement.
            const bool posted = QMetaObject::invokeMethod(
                params.account.data(),
                [account = params.account.data(), promise, remotePath, folderServerPath, journal] {
                    account->listRemoteFolder(promise.get(), remotePath, folderServerPath, journal);
                },
                Qt::AutoConnection);
            qCInfo(lcCfApiWrapper) << "ls prop requested" << path << serverPath;
            // Not entered when the call could not be made or the listing is complete already.
            if (posted && !promise->future().isFinished()) {
                loop.exec();
            }
            // The future itself decides, so a result that came together with the time-out is still
            // used.
            listed = promise->future().isFinished();
            watcher.disconnect();
        }
        // The listing touches the promise on the account's thread, possibly
        // right after the loop saw it finish: it is let go there, later.
        const bool canceled = promise->future().isCanceled();
        QList<PlaceholderCreateInfo> results;
        // results() would block on an unfinished future, so it is asked only after the listing
        // ended.
        if (listed && !canceled) {
            results = promise->future().results();
        }
        QMetaObject::invokeMethod(
            params.account.data(),
            [promise] {
                if (promise->future().isFinished()) {
                    return;
                }
                // An unfinished listing still writes to the promise. The watcher's connection
                // holds a reference until the future finishes, and both then go in the account's
                // thread.
                auto *keeper = new QFutureWatcher<PlaceholderCreateInfo>;
                QObject::connect(keeper, &QFutureWatcherBase::finished, keeper, [keeper, promise] { keeper->deleteLater(); });
                keeper->setFuture(promise->future());
            },
            Qt::QueuedConnection);
        // Gives up this thread's reference, so that the last one is released in the account's
        // thread.
        promise.reset();
        if (!listed) {
            qCWarning(lcCfApiWrapper) << "No listing of" << serverPath << "within the wait limit";
            sendFailure();
            return;
        }
        if (canceled) {
            // A failed listing is no empty folder.
            qCWarning(lcCfApiWrapper) << "Listing" << serverPath << "failed";
            sendFailure();
            return;
        }
        bool skippedEncrypted = false;
        for (const PlaceholderCreateInfo &entry : std::as_const(results)) {
            // Left out of the answer, but remembered, so that a sync can be scheduled for them
            // below.
            if (entry.remoteInfo.isE2eEncrypted) {
                skippedEncrypted = true;
                continue;
            }
            newEntries.append(entry);
        }
        qCInfo(lcCfApiWrapper) << "ls prop finished" << path << serverPath << "discovered new entries:" << newEntries.size();

        // Both counts equal the size of the list: this one answer is complete. An empty list is a
        // valid answer for an empty folder.
        cfApiSendPlaceholdersTransferInfo(info->connectionKey, info->transferKey, CloudStatusSuccess, newEntries,
            newEntries.size(), newEntries.size());

        // The layer lets the listing go on only when this callback returns:
        // the records are written before anyone sees the new entries.
        auto finalized = std::make_shared<std::atomic<int>>(0);
        // Everything is captured by value, because the call may run after the wait has timed out.
        // This wait comes after the answer, so a slow folder delays the return but does not turn
        // the listing into a failure.
        const bool ran = runInFolderThread(info, [newEntries, relativePath, finalized, skippedEncrypted](VfsCfApi *vfs) {
            *finalized = vfs->finalizeNewPlaceholders(newEntries, relativePath);
            if (skippedEncrypted && vfs->params().journal) {
                // Encrypted entries come with the next sync of the folder.
                vfs->params().journal->schedulePathForRemoteDiscovery(relativePath);
            }
        });
        if (!ran) {
            qCCritical(lcCfApiWrapper) << "Failed to finalize hydration job for" << path << requestId;
        }
        qCInfo(lcCfApiWrapper) << "call for finalizeNewPlaceholders was done";
        // The request was answered with the list already; a second answer to
        // the same transfer key is not sent.
        if (ran && *finalized) {
            // Needs both: the call ran in time, and finalizeNewPlaceholders() reported success.
            qCInfo(lcCfApiWrapper) << "call for finalizeNewPlaceholders succeeded";
        } else {
            qCWarning(lcCfApiWrapper) << "The new placeholders of" << relativePath << "are not all recorded";
        }
    }

    // The entry of type None with a null callback ends the table; new callbacks go before it.
    const Platform::CloudCallbackRegistration callbackRegistrations[] = {
        {Platform::CloudCallbackType::FetchData, cfApiFetchDataCallback},
        {Platform::CloudCallbackType::CancelFetchData, cfApiCancelFetchData},
        {Platform::CloudCallbackType::NotifyFileOpenCompletion, cfApiNotifyFileOpenCompletion},
        {Platform::CloudCallbackType::NotifyFileCloseCompletion, cfApiNotifyFileCloseCompletion},
        {Platform::CloudCallbackType::ValidateData, cfApiValidateData},
        {Platform::CloudCallbackType::FetchPlaceholders, cfApiFetchPlaceHolders},
        {Platform::CloudCallbackType::CancelFetchPlaceholders, cfApiCancelFetchPlaceHolders},
        {Platform::CloudCallbackType::None, nullptr},
    };

} // namespace

const Platform::CloudCallbackRegistration *CfApiCallbacks::table()
{
    return callbackRegistrations;
}

// Until this is called, withContext() refuses the object, so fetches and listings for it are
// answered with a failure.
void CfApiCallbacks::addContext(VfsCfApi *vfs)
{
    std::lock_guard lock(contextsMutex);
    contexts().insert(vfs);
}

// Blocks while a callback is using the object under the lock. Once it returns, withContext() no
// longer hands the object out, so it has to be called before the object is destroyed.
void CfApiCallbacks::removeContext(VfsCfApi *vfs)
{
    std::lock_guard lock(contextsMutex);
    contexts().remove(vfs);
}

void CfApiCallbacks::setWaitLimit(std::chrono::milliseconds limit)
{
    // Waits that have already started keep their old limit. The value must fit an int, as
    // runInFolderThread() narrows it for the semaphore.
    waitLimitMs = limit.count();
}

} // namespace FHX
