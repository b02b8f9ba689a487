/*
 * Ties a job to its propagator for as long as the job lives, and supplies defaults that job
 * classes share. The constructor enters the job in the propagator's list and the destructor takes
 * it out again; abort() and the mapping of network errors use no state of the job.
 */
#include "propagator/propagatorjob.h"

#include "propagator/fernholdpropagator.h"

namespace FHX {

PropagatorJob::PropagatorJob(FernholdPropagator *propagator)
    : _propagator(propagator)
{
    if (_propagator) {
        _propagator->adoptJob(this);
    }
}

PropagatorJob::~PropagatorJob()
{
    // A job may be deleted before the propagator; leaving the list here keeps the propagator from
    // deleting it a second time.
    if (_propagator) {
        _propagator->releaseJob(this);
    }
}

void PropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    // Nothing is running at this level, so an asynchronous abort is answered before abort()
    // returns. A composite counting its children's answers relies on getting this one.
    if (abortType == AbortType::Asynchronous) {
        Q_EMIT abortFinished();
    }
}

ErrorCategory PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError error)
{
    // Only a closed connection and a temporary network failure count as Network; a timeout or an
    // unknown host is General. NoError leaves the switch and ends as Unspecified.
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return ErrorCategory::Network;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return ErrorCategory::General;
    case QNetworkReply::NoError:
        break;
    }
    return ErrorCategory::Unspecified;
}

} // namespace FHX
