/*
 * Turns launcher happenings into protobuf messages, queues them with their time and streams them
 * in batches to a gRPC gateway from one background thread. The event methods build a message and
 * pass it to queueAllocatedEvent(), and the first one queued starts the sender. sendQueuedEvents()
 * opens a stream through setupGrpc(), swaps the queue out, writes the entries and counts them as
 * delivered once finishStream() sees an OK status; otherwise they return to the queue.
 * m_queueMutex guards the queue, the token and the shutdown timer, while the gRPC objects belong
 * to the sender. launcherShutdown() has to come before waitForFinished().
 */
#include "telemetry/eventlogger.h"

#include "core/editionconfig.h"
#include "core/settings.h"
#include "system/operatingsysteminformation.h"
#include "telemetry/logging.h"

#include "orvan_launcher/gateway.grpc.pb.h"
#include "orvan_launcher/launcher.pb.h"
#include "ravlo/ravloproto.h"

#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QThread>
#include <QUuid>
#include <QtConcurrent>

#include <chrono>
#include <stdexcept>

namespace {

// Cipher names in OpenSSL's spelling, separated by colons. All four pair an ephemeral ECDH key
// exchange with AES-GCM, and the constructor hands them to gRPC through the environment.
const char cipherSuites[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                            "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";

// Adds the signed-in user's ticket to every call of the channel it was made
// for; the empty ticket is sent too, so the gateway always sees the header.
class MyCustomAuthenticator : public grpc::MetadataCredentialsPlugin
{
public:
    // The ticket is fixed from here on, so a later token reaches the gateway only through a new
    // authenticator on a new channel.
    explicit MyCustomAuthenticator(std::string ticket)
        : m_ticket(std::move(ticket))
    {
    }

    // gRPC may run this on a thread of its own. It needs no lock because it just reads m_ticket,
    // which does not change after construction. Metadata keys have to be lower case.
    grpc::Status GetMetadata(grpc::string_ref, grpc::string_ref, const grpc::AuthContext &,
                             std::multimap<grpc::string, grpc::string> *metadata) override
    {
        metadata->insert(std::make_pair("x-custom-auth-ticket", m_ticket));
        return grpc::Status::OK;
    }

private:
    std::string m_ticket;
};

// One line for the debug log: the full type name, then the fields with their values as protobuf
// prints them.
QString typeAndText(const google::protobuf::Message &message)
{
    return QString::fromStdString(message.GetTypeName()) + QStringLiteral(" : ")
            + QString::fromStdString(message.ShortDebugString());
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// Splits milliseconds since the epoch into whole seconds and the rest in nanoseconds: 1500 gives 1
// second and 500000000 nanoseconds. Expects ms to be zero or more, since a Timestamp's nanos may
// not be negative.
void setTimestamp(google::protobuf::Timestamp *timestamp, qint64 ms)
{
    timestamp->set_seconds(ms / 1000);
    timestamp->set_nanos(int(ms % 1000) * 1000000);
}

// A negative id stands for no known user and leaves the number unset, while 0 is sent as an id.
// The caller's mutable_user_id() has by then made the identifier itself present, though empty.
void setUser(orvan_launcher::user::Identifier *identifier, int userId)
{
    if (userId >= 0)
        identifier->set_sequential(quint32(userId));
}

// Lets abandonAtExit() find the logger, because a post routine is a plain function without
// arguments. The constructor sets it and the destructor clears it.
EventLogger *g_logger = nullptr;

// Reads a number from the edition's configuration. Text that is no number and negative values give
// the fallback; 0 is accepted as it stands.
int editionInt(const char *key, int fallback)
{
    bool ok = false;
    const int value = EditionConfig::instance().value(QLatin1String(key), fallback).toInt(&ok);
    return ok && value >= 0 ? value : fallback;
}

} // namespace

// The objects of one connection and its current stream. The writer works with the context and the
// response through plain pointers, so whatever replaces or frees those two must let go of the
// writer first, as releaseGrpc(), setupGrpc() and cleanupGrpc() do.
struct EventLogger::Grpc
{
    std::unique_ptr<orvan_launcher::gateway::GatewayService::Stub> stub;
    std::unique_ptr<grpc::ClientWriter<orvan_launcher::Event>> writer;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpc::ClientContext> context;
    std::unique_ptr<orvan_launcher::gateway::DefaultResponse> response;
    // The gateway's answer to the current stream, once it has ended.
    grpc::Status status;
};

// Gathers what the sender later reads without a lock: the target, the certificates, the time
// limits and the ids. That works because they are filled before the first queued event can start
// the thread; a setter for one of them would need the mutex.
EventLogger::EventLogger()
    : m_grpc(std::make_unique<Grpc>())
{
    Settings *settings = Settings::instance();
    m_buildTag = settings->launcherType();
    m_gatewayTarget = Settings::telemetryGatewayHost();
    m_typeUrlPrefix = EditionConfig::instance()
                              .value(QStringLiteral("telemetryTypeUrlPrefix"), QStringLiteral("type.telvargames.com"))
                              .toString();
    // All three are milliseconds: how long sending may go on after shutdown has begun, how long
    // one stream may last, and the pause between two looks at the queue.
    m_shutdownTimeoutMs = editionInt("telemetryShutdownTimeoutMs", 30000);
    m_streamDeadlineMs = editionInt("telemetryStreamDeadlineMs", 10000);
    m_pollIntervalMs = editionInt("telemetryPollIntervalMs", 1000);

    // The session id is a hash of the first interface's hardware address, the current time and a
    // random number, so two runs on one machine get different ids. Without an interface the other
    // two still feed it.
    QCryptographicHash md5(QCryptographicHash::Md5);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    if (!interfaces.isEmpty())
        md5.addData(interfaces.first().hardwareAddress().toLocal8Bit());
    md5.addData(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
    md5.addData(QByteArray::number(QRandomGenerator::system()->generate()));
    m_sessionMd5 = md5.result();

    const QString uuid = OperatingSystemInformation::instance()->GetOperatingSystemUuid();
    // The id is kept as the 16 bytes of RFC 4122 rather than as text. When the system gives
    // "Unknown" it stays empty, and makeEnvelope() then leaves the field out.
    if (uuid != QLatin1String("Unknown"))
        m_operatingSystemUuid = QUuid(uuid).toRfc4122();

    QList<QByteArray> pems;
    QList<QSslCertificate> certificates = QSslConfiguration::defaultConfiguration().caCertificates();
    // Qt's list can still be empty here on Linux (it loads the system's
    // lazily); gRPC must never get an empty root text.
    if (certificates.isEmpty())
        certificates = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &certificate : certificates)
        pems.append(certificate.toPem());
    m_caCertificates = concatenateCertificates(pems);

    // Once, before any gRPC channel exists and before the sender thread
    // runs: changing the environment while other threads read it is unsafe.
    qputenv("GRPC_SSL_CIPHER_SUITES", cipherSuites);

    g_logger = this;
    // Post routines run while the application object is being destroyed, so one is registered only
    // if that object exists already. A logger created earlier gets no call from Qt at exit.
    if (QCoreApplication::instance())
        qAddPostRoutine(&EventLogger::abandonAtExit);
}

// The flag has to be set before the wait: without it an idle sender would go on polling and the
// wait would not end. The sender's lambda uses this object, so the members may not go before it
// has returned.
EventLogger::~EventLogger()
{
    m_abandoned = true;
    m_senderFuture.waitForFinished();
    if (g_logger == this)
        g_logger = nullptr;
}

// The quick way out: events still queued are dropped. To give them time to be sent,
// launcherShutdown() and waitForFinished() must have run before the application object goes.
void EventLogger::abandonAtExit()
{
    if (!g_logger)
        return;
    g_logger->m_abandoned = true;
    // The sender notices within one poll; then nothing else touches the
    // channel. Releasing it here, while the libraries are still whole, stops
    // gRPC's own threads from reconnecting (and making TLS handshakers)
    // while the process's exit handlers tear OpenSSL down.
    g_logger->m_senderFuture.waitForFinished();
    // Must follow the wait above, since the sender uses the same objects without a lock.
    g_logger->releaseGrpc();
    // Letting go only starts the channel's end: gRPC finishes a resolution
    // already under way, makes its subchannels (parsing the root
    // certificates with OpenSSL) and tears the channel down on its own
    // threads, and shuts the library down after the last of them. The exit
    // handlers that follow free OpenSSL's state, so they must not start
    // while those threads still work. Under load that takes seconds; the
    // shutdown's bound keeps a gRPC that never ends from holding the exit.
    QElapsedTimer waited;
    waited.start();
    // gRPC counts as initialized until its last user has let go, so this looks again every 10 ms
    // until that happens or the shutdown limit is reached.
    while (grpc_is_initialized() && waited.elapsed() < g_logger->m_shutdownTimeoutMs)
        QThread::msleep(10);
}

// Cancels a call that is still open, then frees the writer ahead of the context it works with.
// Takes no lock, so the sender must have stopped. With everything already freed it does nothing.
void EventLogger::releaseGrpc()
{
    Grpc &g = *m_grpc;
    if (g.context)
        g.context->TryCancel();
    g.writer.reset();
    g.context.reset();
    g.response.reset();
    g.stub.reset();
    g.channel.reset();
}

// The function-local static is initialized once, even when several threads make the first call
// together.
EventLogger *EventLogger::instance()
{
    // Kept for the whole run: the launcher ends by terminating itself, and
    // gRPC must not be torn down among the other static objects.
    static EventLogger *logger = new EventLogger;
    return logger;
}

// Joins the certificates in their order and leaves out one whose text is there already: A, B, A
// gives AB.
QString EventLogger::concatenateCertificates(const QList<QByteArray> &pems)
{
    QString text;
    for (const QByteArray &pem : pems) {
        const QString one = QString::fromLatin1(pem);
        if (!text.contains(one))
            text.append(one);
    }
    return text;
}

// ---- the queue and the sender ---------------------------------------------

void EventLogger::queueAllocatedEvent(google::protobuf::Message *message)
{
    queueAllocatedEvents({ message });
}

// Takes ownership of the messages: each must come from new, appear once in the list and not be
// touched by the caller afterwards, as the sender may be reading it. The list is appended under
// one lock, so the sender gets it whole and no other caller's events land in between.
void EventLogger::queueAllocatedEvents(const QList<google::protobuf::Message *> &messages)
{
    QList<EventQueueEntry> entries;
    for (google::protobuf::Message *message : messages) {
        qCDebug(lcEvents).noquote() << "Queueing" << typeAndText(*message);
        // The time is taken here and not when sending, so a slow connection or a second attempt
        // does not shift when the event is said to have happened.
        entries.append(EventQueueEntry{ QDateTime::currentMSecsSinceEpoch(),
                                        std::shared_ptr<google::protobuf::Message>(message) });
    }
    QMutexLocker locker(&m_queueMutex);
    m_eventQueue.append(entries);
    // Tested and set under the mutex, so that two threads queueing their first events together
    // cannot start two senders, which would share the gRPC objects without a lock.
    if (!m_senderStarted) {
        m_senderStarted = true;
        m_senderFuture = QtConcurrent::run([this] { sendQueuedEvents(); });
    }
}

// Empties the queue in one step and gives its entries to the caller. A batch the sender has
// already swapped out is not among them.
QList<EventLogger::EventQueueEntry> EventLogger::takeQueuedEvents()
{
    QMutexLocker locker(&m_queueMutex);
    QList<EventQueueEntry> entries;
    entries.swap(m_eventQueue);
    return entries;
}

// Stores the ticket for the next channel. An open channel keeps the one it was made with until a
// failed write or a bad stream status makes the sender drop it.
void EventLogger::setAuthenticationToken(const QString &token)
{
    QMutexLocker locker(&m_queueMutex);
    if (!m_authenticationToken.isEmpty() && m_authenticationToken != token)
        qCDebug(lcEvents) << "Authentication token is changing";
    m_authenticationToken = token;
}

// False until launcherShutdown() has started the timer. It locks the mutex itself, so call it
// without holding the lock.
bool EventLogger::shutdownTimedOut()
{
    QMutexLocker locker(&m_queueMutex);
    return m_shutdownTimer.isValid() && m_shutdownTimer.elapsed() > m_shutdownTimeoutMs;
}

// Waits up to ms and returns false if the sender was abandoned. sendQueuedEvents() can ignore the
// answer because its loop tests the flag again at the top.
bool EventLogger::waitOrAbandon(int ms)
{
    // Short slices, so an abandoned sender lets the process end promptly.
    QElapsedTimer timer;
    timer.start();
    while (!m_abandoned && timer.elapsed() < ms)
        QThread::msleep(qMin<qint64>(50, ms - timer.elapsed()));
    return !m_abandoned;
}

// Runs on the background thread until one of four things happens: the logger is abandoned, the
// shutdown limit passes, the queue is empty after shutdown has begun, or setupGrpc() fails. It is
// started once, so events queued after its return stay in the queue, where takeQueuedEvents() can
// still fetch them.
void EventLogger::sendQueuedEvents()
{
    for (;;) {
        if (m_abandoned)
            return;
        if (shutdownTimedOut()) {
            qCDebug(lcEvents) << "Shutdown timed out";
            return;
        }
        bool empty = false;
        bool shuttingDown = false;
        {
            // Both answers must come from the same moment. launcherShutdown() queues its event
            // before it starts the timer, so a running timer with an empty queue means that this
            // last event has been taken. Read under two locks, the event could slip in between and
            // be left behind.
            QMutexLocker locker(&m_queueMutex);
            empty = m_eventQueue.isEmpty();
            shuttingDown = m_shutdownTimer.isValid();
        }
        if (empty) {
            if (shuttingDown) {
                qCDebug(lcEvents) << "Event Queue empty, shutting down";
                return;
            }
            waitOrAbandon(m_pollIntervalMs);
            continue;
        }
        // Comes before the batch is taken, so after a failure the events are still in the queue.
        if (!setupGrpc()) {
            qCDebug(lcEvents) << "Setup failed";
            return;
        }
        QList<EventQueueEntry> batch;
        {
            // Swapping keeps the lock short: callers can queue new events while this batch is on
            // the network, and those go with the next one.
            QMutexLocker locker(&m_queueMutex);
            batch.swap(m_eventQueue);
        }
        QList<EventQueueEntry> written;
        QList<EventQueueEntry> failed;
        for (const EventQueueEntry &entry : qAsConst(batch)) {
            // After one failed write the writer is gone, so the entries behind it fail at once
            // without being sent. The written ones are therefore the front of the batch and the
            // failed ones its tail.
            if (sendAllocatedEvent(entry))
                written.append(entry);
            else
                failed.append(entry);
        }
        batch.clear();
        // A write only hands the envelope to the transport: a gateway that
        // broke the stream meanwhile never read it. Only the stream's status
        // says the batch arrived; without it the batch goes again, whole.
        if (finishStream()) {
            for (const EventQueueEntry &entry : qAsConst(written))
                qCDebug(lcEvents).noquote() << "Publishing succeeded" << typeAndText(*entry.message);
        } else {
            for (const EventQueueEntry &entry : qAsConst(written))
                qCDebug(lcEvents).noquote() << "Publishing failed" << typeAndText(*entry.message);
            // This puts the batch back in its old order. With A and B written and C failed, a bad
            // status returns A, B, C to the queue; with an OK status just C goes again.
            failed = written + failed;
        }
        written.clear();
        if (!failed.isEmpty()) {
            {
                QMutexLocker locker(&m_queueMutex);
                // The entries go behind whatever was queued meanwhile, so the order of arrival can
                // differ from the order of events; the time in each entry still tells the latter.
                m_eventQueue.append(failed);
            }
            // A gateway that refuses every stream would otherwise be sent
            // the same batch again at once, without end.
            waitOrAbandon(m_pollIntervalMs);
        }
    }
}

// Makes a channel if there is none, waits until it is connected and opens a new stream on it. The
// wait has no limit of its own: it lasts until the channel is ready or shut down, the shutdown
// limit has passed or the logger is abandoned. Returning false ends the sender.
bool EventLogger::setupGrpc()
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    qCDebug(lcEvents) << "Channel setup";
    Grpc &g = *m_grpc;
    if (!g.channel) {
        grpc::SslCredentialsOptions options;
        // Given roots, gRPC checks the gateway's certificate against these and not against its
        // built-in default list.
        options.pem_root_certs = m_caCertificates.toStdString();
        QString ticket;
        {
            // Copied under the lock because setAuthenticationToken() may run on another thread;
            // the lock is released before gRPC does any work.
            QMutexLocker locker(&m_queueMutex);
            ticket = m_authenticationToken;
        }
        auto callCredentials = grpc::MetadataCredentialsFromPlugin(
                std::unique_ptr<grpc::MetadataCredentialsPlugin>(new MyCustomAuthenticator(utf8(ticket))));
        // Ties the ticket to the TLS channel, so it travels encrypted with the calls.
        auto credentials = grpc::CompositeChannelCredentials(grpc::SslCredentials(options), callCredentials);
        // Creating a channel does not connect it yet; asking for its state with true below sets
        // that off.
        g.channel = grpc::CreateChannel(m_gatewayTarget.toStdString(), credentials);
        qCDebug(lcEvents) << "Channel created.";
    }

    if (g.channel->GetState(true) != GRPC_CHANNEL_READY) {
        for (;;) {
            // Looks without asking for a connection. The same value goes into the wait below, so a
            // change that happens between the two calls ends that wait at once and is not missed.
            const grpc_connectivity_state state = g.channel->GetState(false);
            if (state == GRPC_CHANNEL_SHUTDOWN) {
                qCDebug(lcEvents) << "Channel shutdown";
                g.channel.reset();
                return false;
            }
            if (shutdownTimedOut()) {
                qCDebug(lcEvents) << "Aborting channel state check";
                return false;
            }
            if (state == GRPC_CHANNEL_IDLE)
                qCDebug(lcEvents) << "Channel state: Idle";
            else if (state == GRPC_CHANNEL_CONNECTING)
                qCDebug(lcEvents) << "Channel state: Connecting";
            else
                qCDebug(lcEvents) << "Channel state:" << int(state);
            // Waiting on the channel (rather than sleeping) lets gRPC drive
            // the connection meanwhile; without a poller it only advances
            // every few seconds. A change ends the wait early.
            g.channel->WaitForStateChange(state, std::chrono::system_clock::now()
                                                         + std::chrono::milliseconds(m_pollIntervalMs));
            if (m_abandoned)
                return false;
            // Asking with true again matters: a channel that has fallen back to idle would
            // otherwise stay there.
            if (g.channel->GetState(true) == GRPC_CHANNEL_READY)
                break;
        }
    }

    qCDebug(lcEvents) << "Channel ready. Setup duration:" << stopwatch.elapsed() / 1000.0 << "seconds";
    // Each batch finishes its call; one still open here is abandoned:
    // cancel it, then let go of its writer before the context the writer's
    // call lives in.
    if (g.context)
        g.context->TryCancel();
    g.writer.reset();
    g.context.reset();
    g.stub = orvan_launcher::gateway::GatewayService::NewStub(g.channel);
    // A client context serves a single call, so each stream needs a new one.
    g.context = std::make_unique<grpc::ClientContext>();
    // The deadline counts from here and covers the whole stream, the writes as well as the wait
    // for the status. Without it a gateway that stops answering could hold the sender in Write()
    // or Finish() without end.
    g.context->set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(m_streamDeadlineMs));
    g.response = std::make_unique<orvan_launcher::gateway::DefaultResponse>();
    // Starts as an error, so that a batch counts as delivered only after Finish() has replaced
    // this with OK.
    g.status = grpc::Status(grpc::StatusCode::UNKNOWN, "the stream has not ended");
    // The writer keeps both pointers, so the context and the response must stay where they are
    // until it is gone.
    g.writer = g.stub->PublishEvent(g.context.get(), g.response.get());
    return true;
}

// Wraps a message with what the gateway needs to place it: time, session, system, version and
// journey. It is built anew for each attempt, so a resent event keeps its time while the settings
// are read afresh.
orvan_launcher::Event EventLogger::makeEnvelope(const EventQueueEntry &entry) const
{
    orvan_launcher::Event event;
    // An entry without a time, marked by 0, gets the current one.
    setTimestamp(event.mutable_timestamp(),
                 entry.occurred != 0 ? entry.occurred : QDateTime::currentMSecsSinceEpoch());
    // Packs the message into an Any, whose type URL is the prefix, a slash and the full type name.
    // The receiver finds the payload's type by that name, so renaming a message changes what is
    // sent.
    event.mutable_payload()->PackFrom(*entry.message, m_typeUrlPrefix.toStdString());
    // The 16 raw bytes of the hash, not its hex text.
    event.set_md5_session(m_sessionMd5.toStdString());
    if (!m_operatingSystemUuid.isEmpty())
        event.set_operatingsystemuuid(m_operatingSystemUuid.toStdString());
    orvan_launcher::Application *application = event.mutable_application();
    application->set_version(utf8(Settings::launcherVersion()));
    // The settings' number is cast as it is, so it has to follow the numbering of the BuildTag
    // enum in the schema.
    application->set_build_tag(orvan_launcher::Application::BuildTag(m_buildTag));
    application->set_locale(orvan_launcher::Application::CHINA);
    event.set_journey(Settings::instance()->installerJourneyId().toStdString());
    return event;
}

// Writes one entry to the open stream. A false from Write() means that the stream is broken, and
// cleanupGrpc() then fetches its status and clears the writer. Later entries of the batch meet the
// missing writer and return false straight away.
bool EventLogger::sendAllocatedEvent(const EventQueueEntry &entry)
{
    Grpc &g = *m_grpc;
    if (!g.writer)
        return false;
    qCDebug(lcEvents).noquote() << "Sending" << typeAndText(*entry.message);
    const orvan_launcher::Event event = makeEnvelope(entry);
    const bool written = g.writer->Write(event);
    if (!written) {
        qCDebug(lcEvents).noquote() << "Publishing failed" << typeAndText(*entry.message);
        cleanupGrpc();
    }
    return written;
}

// Decides the fate of the batch. With the writer still open it ends the stream and waits for the
// gateway's status; after a failed write the writer is gone, and the status that cleanupGrpc()
// stored is used.
bool EventLogger::finishStream()
{
    Grpc &g = *m_grpc;
    const bool open = bool(g.writer);
    if (open) {
        // Tells the gateway that no more events follow. Without it, a gateway that reads to the
        // end of the stream would not answer, and Finish() would wait until the deadline.
        g.writer->WritesDone();
        g.status = g.writer->Finish();
        g.writer.reset();
    }
    if (g.status.ok())
        return true;
    qCDebug(lcEvents).noquote() << "Stream ended with status" << int(g.status.error_code())
                                << QString::fromStdString(g.status.error_message());
    // As after a failed write: the next batch goes over a new channel,
    // which carries the ticket of that moment.
    if (open)
        cleanupGrpc();
    return false;
}

// Drops the channel along with the stream, so that the next setupGrpc() starts afresh. An open
// writer is finished first, because its status is what finishStream() judges the batch by, and
// because it must go before the context and the response.
void EventLogger::cleanupGrpc()
{
    Grpc &g = *m_grpc;
    if (g.writer) {
        g.status = g.writer->Finish();
        g.writer.reset();
        qCDebug(lcEvents) << "Stub orphaned";
    }
    g.response.reset();
    g.context.reset();
    g.channel.reset();
    qCDebug(lcEvents) << "Channel orphaned";
}

// Blocks until the sender has emptied the queue or given up. The shutdown limit is tested between
// batches and while connecting, so a stream under way can extend the wait by what is left of its
// deadline.
void EventLogger::waitForFinished()
{
    {
        // Without a started shutdown the sender would poll on and the wait below would not end.
        // The lock is held for this test alone, since the sender needs the mutex to finish.
        QMutexLocker locker(&m_queueMutex);
        if (!m_shutdownTimer.isValid()) {
            qDebug() << "EventLogger has not started shutdown, therefore not waiting for it.";
            return;
        }
    }
    if (m_senderFuture.isRunning()) {
        qDebug() << "Waiting for event logger to finish";
        QElapsedTimer waited;
        waited.start();
        m_senderFuture.waitForFinished();
        qDebug() << "EventLogger no longer running. Waited" << waited.elapsed() / 1000.0 << "seconds";
    } else {
        qDebug() << "EventLogger no longer running. No waiting required";
    }
}

// ---- helpers ----------------------------------------------------------------

int EventLogger::rememberTypeFromString(const QString &text)
{
    // Upper and lower case count the same here, so "SSO" and "sso" agree; any other text gives
    // UNKNOWN.
    const QString lower = text.toLower();
    if (lower == QLatin1String("none"))
        return orvan_launcher::UserAdded::NONE;
    if (lower == QLatin1String("sso"))
        return orvan_launcher::UserAdded::SSO_REMEMBER;
    if (lower == QLatin1String("ui-setting"))
        return orvan_launcher::UserAdded::UI_ALWAYS_REMEMBER;
    return orvan_launcher::UserAdded::UNKNOWN;
}

// Compares exactly: "dx11" gives DX11, while "DX11" and an empty text give UNKNOWN.
int EventLogger::directXModeFromString(const QString &text)
{
    if (text == QLatin1String("dx9"))
        return orvan_launcher::graphics::DX9;
    if (text == QLatin1String("dx11"))
        return orvan_launcher::graphics::DX11;
    return orvan_launcher::graphics::UNKNOWN;
}

// Turns a hardware address into bytes, with colons, hyphens and dots taken out first: "0A:1b"
// becomes "0a1b" and then the two bytes 0x0A and 0x1B. An empty text or an odd number of digits
// gives an empty array. The digits themselves are not checked, so the text must be hexadecimal.
QByteArray EventLogger::hexStringToByteArray(const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char(':')).remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    digits = digits.toLower();
    QByteArray bytes;
    if (digits.isEmpty() || digits.size() % 2 != 0)
        return bytes;
    // The 87 turns a letter into its value, as 'a' is 97 and must give 10. This relies on the
    // lower-casing above, because 'A' is 65.
    auto value = [](QChar c) {
        const ushort u = c.unicode();
        return (u >= '0' && u <= '9') ? int(u - '0') : int(c.toLatin1()) - 87;
    };
    // The first digit of a pair is the high half: "1b" is 1 * 16 + 11 = 27.
    for (int i = 0; i < digits.size(); i += 2)
        bytes.append(char((value(digits.at(i)) << 4) + value(digits.at(i + 1))));
    return bytes;
}

// Adds one identifier for each id, in the order of the list. A server without users is still
// reported, with its name alone.
void EventLogger::fillUsersOnServer(const ServerUsers &users, orvan_launcher::UsersOnServer *out)
{
    out->set_server(utf8(users.server));
    for (int id : users.userIds)
        out->add_user_ids()->set_sequential(quint32(id));
}

// Shared by the start event and the Wine events, so that they describe the system alike. Kind and
// bitness are plain casts: the numbers of OperatingSystemInformation must match those of the
// schema.
void EventLogger::makeOperatingSystem(orvan_launcher::OS *os)
{
    OperatingSystemInformation *info = OperatingSystemInformation::instance();
    os->set_kind(orvan_launcher::OS::Kind(info->GetOperatingSystemKind()));
    os->set_version(utf8(QSysInfo::productVersion()));
    os->set_buildversion(utf8(QSysInfo::kernelVersion()));
    os->set_prettyproductname(utf8(QSysInfo::prettyProductName()));
    os->set_bitness(orvan_launcher::Bitness(info->GetOperatingSystemBitness()));
    os->set_processorarchitecture(utf8(QSysInfo::currentCpuArchitecture()));
}

// ---- events -----------------------------------------------------------------

void EventLogger::launcherInstalled(qint64)
{
    // Has no fields of its own to fill; the envelope adds the time, the version and the journey.
    queueAllocatedEvent(new orvan_launcher::Installed);
}

// Takes a snapshot of the machine and the settings at the start. Later changes of a setting do not
// alter the queued event, since the values are copied into the message here.
void EventLogger::launcherStarted(const QDateTime &processStartTime, bool startedByUpdater)
{
    auto *event = new orvan_launcher::Started;
    orvan_launcher::Host *host = event->mutable_host();
    makeOperatingSystem(host->mutable_os());
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    if (!interfaces.isEmpty()) {
        const QString address = interfaces.first().hardwareAddress();
        qCDebug(lcEvents) << "Hardware address:" << address;
        // Sent as bytes, so the usual address of six pairs takes six bytes. With no interface at
        // all the field stays unset.
        host->set_mac_address(hexStringToByteArray(address).toStdString());
    }
    Settings *settings = Settings::instance();
    host->set_md5_hash(settings->machineHash().toStdString());

    orvan_launcher::Settings *snapshot = event->mutable_settings();
    snapshot->set_language(utf8(settings->language()));
    snapshot->set_download_everything(settings->shouldDownloadEverything());
    snapshot->set_run_clients_with_logging(settings->runClientsWithLogging());
    snapshot->set_run_clients_with_dx9(false);
    snapshot->set_minimize_to_tray_on_close(settings->shouldMinimizeToTray());
    snapshot->set_ignore_certification_errors(settings->ignoreCertErrors());
    snapshot->set_use_system_configuration_for_proxy(settings->useProxy());
    snapshot->set_enable_high_dpi_scaling(settings->enableHighDpiScaling());
    snapshot->set_enable_hardware_rendering(settings->enableHardwareRendering());

    setTimestamp(event->mutable_process_start_time(), processStartTime.toMSecsSinceEpoch());
    // One of the two fields is set in either case, so a missing provider is stated outright and
    // cannot be mistaken for a value that was not reported.
    if (!settings->installerProvider().isEmpty())
        event->set_installer_provider(utf8(settings->installerProvider()));
    else
        event->set_no_installer_provider(true);
    event->set_started_by_updater(startedByUpdater);
    try {
        *event->mutable_system_information() = ravlo_proto::GetData();
    } catch (const std::exception &error) {
        // An operating system the schema cannot name: the event goes without it.
        qCDebug(lcEvents) << "No system information:" << error.what();
    }
    queueAllocatedEvent(event);
}

void EventLogger::launcherShutdown(int clientsRunning, int clientsStarted, int, const UserList &users)
{
    // Sends the same event as the shorter form; the third number does not go into it.
    launcherShutdown(clientsRunning, clientsStarted, users);
}

// Queues the last event and begins the shutdown. From then on the sender ends as soon as the queue
// is empty, and waitForFinished() is willing to wait.
void EventLogger::launcherShutdown(int clientsRunning, int clientsStarted, const UserList &users)
{
    auto *event = new orvan_launcher::Shutdown;
    event->set_clients_running(clientsRunning);
    event->set_clients_started(clientsStarted);
    for (const ServerUsers &entry : users.pinned)
        fillUsersOnServer(entry, event->add_pinned_users());
    for (const ServerUsers &entry : users.notPinned)
        fillUsersOnServer(entry, event->add_not_pinned_users());
    // Must come before the timer starts: a sender that saw the timer first, with an empty queue,
    // would end without sending this event.
    queueAllocatedEvent(event);
    {
        QMutexLocker locker(&m_queueMutex);
        // Starts the time limit for what is still to be sent. A second call would start it over.
        m_shutdownTimer.start();
    }
    qDebug() << "Shutdown timer started";
}

void EventLogger::downloadInterrupted(float downloadSpeed, const QString &targetVersion, qint64 bytesDownloaded)
{
    auto *event = new orvan_launcher::DownloadInterrupted;
    event->set_download_speed(downloadSpeed);
    event->set_target_version(utf8(targetVersion));
    // The schema's field is unsigned, so the count must not be negative.
    event->set_bytes_downloaded(quint64(bytesDownloaded));
    queueAllocatedEvent(event);
}

void EventLogger::errorPageDisplayed(int errorCode)
{
    auto *event = new orvan_launcher::ErrorPageDisplayed;
    event->set_error_code(quint32(errorCode));
    queueAllocatedEvent(event);
}

void EventLogger::notificationDisplayed(int code)
{
    auto *event = new orvan_launcher::NotificationDisplayed;
    event->set_notification_code(code);
    queueAllocatedEvent(event);
}

void EventLogger::settingsMenuToggled(bool opened, int menuType)
{
    auto *event = new orvan_launcher::SettingsMenuToggled;
    event->set_opened(opened);
    // Menu type 1 is the web menu; any other number is reported as the Qt one.
    if (menuType == 1)
        event->set_web(true);
    else
        event->set_qt(true);
    queueAllocatedEvent(event);
}

void EventLogger::webPageLoaded(const QString &startUrl, const QString &finishUrl, int loadDurationMs, bool success)
{
    auto *event = new orvan_launcher::WebPageLoaded;
    event->set_start_url(utf8(startUrl));
    event->set_finish_url(utf8(finishUrl));
    // Unsigned in the schema, so a duration below zero would arrive as a very large one.
    event->set_load_duration_milliseconds(quint32(loadDurationMs));
    event->set_success(success);
    queueAllocatedEvent(event);
}

// Reports the known users grouped by server, one entry per server. The platform is cast without a
// check, so it must be a number of the schema's enum.
void EventLogger::webLoaded(const QList<ServerUsers> &users, int platform)
{
    auto *event = new orvan_launcher::WebLoaded;
    for (const ServerUsers &entry : users)
        fillUsersOnServer(entry, event->add_users());
    event->set_launcher_started_from(orvan_launcher::WebLoaded::Platform(platform));
    queueAllocatedEvent(event);
}

void EventLogger::loginFlowStarted(int displayMethod)
{
    auto *event = new orvan_launcher::LoginFlowStarted;
    // The caller passes the number of the schema's enum; it is not checked here.
    event->set_display_method(orvan_launcher::LoginFlowStarted::DisplayMethod(displayMethod));
    queueAllocatedEvent(event);
}

void EventLogger::loginButtonClicked(const QString &server)
{
    auto *event = new orvan_launcher::LoginButtonClicked;
    event->set_server(utf8(server));
    queueAllocatedEvent(event);
}

void EventLogger::loginCancelled()
{
    // The message is empty: that it was sent, and when, is all it tells.
    queueAllocatedEvent(new orvan_launcher::LoginCancelled);
}

void EventLogger::loginFailed(const QString &server, int errorType)
{
    auto *event = new orvan_launcher::LoginFailed;
    event->set_server(utf8(server));
    event->set_error_type(orvan_launcher::LoginFailed::LoginErrorType(errorType));
    queueAllocatedEvent(event);
}

// A negative user id leaves the user out, as setUser() describes. The remember type is a number of
// the schema's enum, which rememberTypeFromString() gives for a text.
void EventLogger::userAdded(const QString &server, int userId, int rememberType)
{
    auto *event = new orvan_launcher::UserAdded;
    event->set_server(utf8(server));
    setUser(event->mutable_user_id(), userId);
    event->set_remember_type(orvan_launcher::UserAdded::RememberType(rememberType));
    queueAllocatedEvent(event);
}

void EventLogger::userRememberToggled(const QString &server, int userId, bool rememberEnabled)
{
    auto *event = new orvan_launcher::UserRememberToggled;
    event->set_server(utf8(server));
    setUser(event->mutable_user_id(), userId);
    event->set_remember_enabled(rememberEnabled);
    queueAllocatedEvent(event);
}

// One event covers all users removed from a server together. An empty list still sends the event,
// with just the server.
void EventLogger::usersRemoved(const QString &server, const QList<int> &userIds)
{
    auto *event = new orvan_launcher::UsersRemoved;
    event->set_server(utf8(server));
    for (int id : userIds)
        event->add_user_ids()->set_sequential(quint32(id));
    queueAllocatedEvent(event);
}

void EventLogger::playButtonClicked(const QString &server, int sourceButton)
{
    auto *event = new orvan_launcher::PlayButtonClicked;
    event->set_server(utf8(server));
    // Cast without a check, so the number must be one of the PlayButton enum.
    event->set_source_button(orvan_launcher::PlayButtonClicked::PlayButton(sourceButton));
    queueAllocatedEvent(event);
}

void EventLogger::assignedToExperiment(const QString &name, const QString &group)
{
    auto *event = new orvan_launcher::AssignedToExperiment;
    event->set_name(utf8(name));
    event->set_group(utf8(group));
    queueAllocatedEvent(event);
}

void EventLogger::bitnessWarningShown()
{
    queueAllocatedEvent(new orvan_launcher::BitnessWarningShown);
}

void EventLogger::bitnessWarningClosed()
{
    queueAllocatedEvent(new orvan_launcher::BitnessWarningClosed);
}

// Reports the values of all the options together, with settingsChanged beside them, so a receiver
// need not piece them together from earlier events.
void EventLogger::uiSettings(bool settingsChanged, bool startClientOnLogin, unsigned startupDelaySeconds,
                             bool rememberAccounts, bool debugLogsEnabled)
{
    auto *event = new orvan_launcher::UiSettings;
    event->set_settings_changed(settingsChanged);
    event->set_start_client_on_login(startClientOnLogin);
    event->set_startup_delay_seconds(startupDelaySeconds);
    event->set_remember_accounts(rememberAccounts);
    event->set_debug_logs_enabled(debugLogsEnabled);
    queueAllocatedEvent(event);
}

void EventLogger::systemBrowserOpened(const QString &url, const QString &medium)
{
    auto *event = new orvan_launcher::SystemBrowserOpened;
    event->set_url(utf8(url));
    event->set_medium(utf8(medium));
    queueAllocatedEvent(event);
}

void EventLogger::clientInitiallyLaunched(const QString &targetServer, qint64)
{
    auto *event = new orvan_launcher::ClientInitiallyLaunched;
    event->set_target_server(utf8(targetServer));
    // Carries the server alone; the moment of the launch is the time the entry gets while being
    // queued.
    queueAllocatedEvent(event);
}

void EventLogger::clientLaunched(const QString &targetServer, int userId)
{
    auto *event = new orvan_launcher::ClientLaunched;
    event->set_target_server(utf8(targetServer));
    setUser(event->mutable_user_id(), userId);
    queueAllocatedEvent(event);
}

// The exit code stays signed, so a negative one arrives as it is. With a negative user id the
// crash is still reported, without a user.
void EventLogger::clientCrashed(const QString &server, int userId, int exitCode)
{
    auto *event = new orvan_launcher::ClientCrashed;
    event->set_server(utf8(server));
    setUser(event->mutable_user_id(), userId);
    event->set_exit_code(exitCode);
    queueAllocatedEvent(event);
}

void EventLogger::clientShutdown(const QString &server, int userId)
{
    auto *event = new orvan_launcher::ClientShutdown;
    event->set_server(utf8(server));
    setUser(event->mutable_user_id(), userId);
    queueAllocatedEvent(event);
}

void EventLogger::clientUpdateStarted(const QString &targetServer)
{
    auto *event = new orvan_launcher::ClientUpdateStarted;
    event->set_target_server(utf8(targetServer));
    queueAllocatedEvent(event);
}

// The successful end of an update that clientUpdateStarted() announced. No id links the two, so a
// receiver has the server and the session to match them by.
void EventLogger::clientUpdateCompleted(const QString &targetServer, float downloadSpeed,
                                        const QString &targetVersion, quint64 bytesDownloaded)
{
    auto *event = new orvan_launcher::ClientUpdateCompleted;
    event->set_target_server(utf8(targetServer));
    event->set_download_speed(downloadSpeed);
    event->set_target_version(utf8(targetVersion));
    event->set_bytes_downloaded(bytesDownloaded);
    queueAllocatedEvent(event);
}

// The other end of an update: it has an error code where the completed event has a version, and
// reports the speed and the bytes reached so far.
void EventLogger::clientUpdateFailed(const QString &targetServer, unsigned errorCode, float downloadSpeed,
                                     quint64 bytesDownloaded)
{
    auto *event = new orvan_launcher::ClientUpdateFailed;
    event->set_error_code(errorCode);
    event->set_target_server(utf8(targetServer));
    event->set_download_speed(downloadSpeed);
    event->set_bytes_downloaded(bytesDownloaded);
    queueAllocatedEvent(event);
}

// Concerns a single file and not the whole update, which clientUpdateFailed() reports. The
// download type is cast as it is and has to be a number of the schema's enum.
void EventLogger::fileUpdateFailed(unsigned errorCode, bool rescheduled, const QString &url, int downloadType,
                                   float downloadSpeed)
{
    auto *event = new orvan_launcher::FileUpdateFailed;
    event->set_error_code(errorCode);
    event->set_rescheduled(rescheduled);
    event->set_url(utf8(url));
    event->set_download_type(orvan_launcher::FileUpdateFailed::DownloadType(downloadType));
    event->set_download_speed(downloadSpeed);
    queueAllocatedEvent(event);
}

void EventLogger::copierFailed(unsigned errorCode, const QString &fileName)
{
    auto *event = new orvan_launcher::CopierFailed;
    event->set_error_code(errorCode);
    event->set_file_name(utf8(fileName));
    queueAllocatedEvent(event);
}

void EventLogger::unpackingBundlesStarted(unsigned bundleCount, unsigned fileCount)
{
    auto *event = new orvan_launcher::UnpackingBundlesStarted;
    event->set_bundle_count(bundleCount);
    event->set_file_count(fileCount);
    queueAllocatedEvent(event);
}

// Repeats the two counts of the start event and adds the extracted size, so it can be read without
// its start event.
void EventLogger::unpackingBundlesCompleted(unsigned bundleCount, unsigned fileCount, quint64 extractedByteSize)
{
    auto *event = new orvan_launcher::UnpackingBundlesCompleted;
    event->set_bundle_count(bundleCount);
    event->set_file_count(fileCount);
    event->set_extracted_byte_size(extractedByteSize);
    queueAllocatedEvent(event);
}

void EventLogger::unpackingBundlesFailed(const QString &fileName, int stage)
{
    auto *event = new orvan_launcher::UnpackingBundlesFailed;
    event->set_file_name(utf8(fileName));
    // The stage must be a number of the UnpackingStage enum, as the cast does not check it.
    event->set_stage(orvan_launcher::UnpackingBundlesFailed::UnpackingStage(stage));
    queueAllocatedEvent(event);
}

void EventLogger::launcherUpdateStarted(const QString &targetVersion)
{
    auto *event = new orvan_launcher::UpdateStarted;
    event->set_target_version(utf8(targetVersion));
    queueAllocatedEvent(event);
}

void EventLogger::launcherUpdateDownloaded(const QString &targetVersion, float downloadSpeed)
{
    auto *event = new orvan_launcher::LauncherUpdateDownloaded;
    event->set_target_version(utf8(targetVersion));
    event->set_download_speed(downloadSpeed);
    queueAllocatedEvent(event);
}

// Keeps two things apart: whether the update was accepted automatically, and whether the updater
// was in fact started.
void EventLogger::launcherUpdateAccepted(const QString &targetVersion, bool automatic, bool updaterStarted)
{
    auto *event = new orvan_launcher::LauncherUpdateAccepted;
    event->set_target_version(utf8(targetVersion));
    event->set_automatic(automatic);
    event->set_updater_started(updaterStarted);
    queueAllocatedEvent(event);
}

void EventLogger::launcherUpdateCancelled(const QString &targetVersion, float downloadSpeed)
{
    auto *event = new orvan_launcher::LauncherUpdateCancelled;
    event->set_target_version(utf8(targetVersion));
    event->set_download_speed(downloadSpeed);
    queueAllocatedEvent(event);
}

void EventLogger::launcherUpdateFailed(unsigned errorCode, const QString &targetVersion, float downloadSpeed)
{
    auto *event = new orvan_launcher::LauncherUpdateFailed;
    event->set_error_code(errorCode);
    event->set_target_version(utf8(targetVersion));
    event->set_download_speed(downloadSpeed);
    queueAllocatedEvent(event);
}

// Records a certificate error with the host it came from, whether the user was asked and whether
// the user ignored it. The address goes into one of two fields according to its protocol; an
// address of neither kind leaves both unset.
void EventLogger::certificateErrorOccurred(const QString &url, const QHostAddress &hostAddress, int errorCode,
                                           bool userPrompted, bool userIgnored)
{
    auto *event = new orvan_launcher::CertificateErrorOccurred;
    event->set_url(utf8(url));
    orvan_launcher::IPAddress *ip = event->mutable_host_ip();
    if (hostAddress.protocol() == QAbstractSocket::IPv4Protocol)
        ip->set_v4(hostAddress.toIPv4Address());
    else if (hostAddress.protocol() == QAbstractSocket::IPv6Protocol)
        ip->set_v6(hostAddress.toString().toStdString());
    event->set_error_code(errorCode);
    event->set_user_prompted(userPrompted);
    event->set_user_ignored(userIgnored);
    queueAllocatedEvent(event);
}

void EventLogger::releaseWineLaunched(const QString &targetServer, const QString &wineBuild,
                                      const QString &directXMode)
{
    auto *event = new orvan_launcher::ReleaseWineLaunched;
    event->set_target_server(utf8(targetServer));
    event->set_wine_build(utf8(wineBuild));
    makeOperatingSystem(event->mutable_os());
    // A text that is neither "dx9" nor "dx11" is sent as UNKNOWN and does not hold the event back.
    event->set_directx_mode(orvan_launcher::graphics::DirectXMode(directXModeFromString(directXMode)));
    queueAllocatedEvent(event);
}

// Differs from the release event by the branch, which is sent beside the build.
void EventLogger::developmentWineLaunched(const QString &targetServer, const QString &wineBuild,
                                          const QString &wineBranch, const QString &directXMode)
{
    auto *event = new orvan_launcher::DevelopmentWineLaunched;
    event->set_target_server(utf8(targetServer));
    event->set_wine_build(utf8(wineBuild));
    event->set_wine_branch(utf8(wineBranch));
    makeOperatingSystem(event->mutable_os());
    event->set_directx_mode(orvan_launcher::graphics::DirectXMode(directXModeFromString(directXMode)));
    queueAllocatedEvent(event);
}

// Has no build or branch to report, so the system and the DirectX mode are all that describes the
// setup.
void EventLogger::customWineLaunched(const QString &targetServer, const QString &directXMode)
{
    auto *event = new orvan_launcher::CustomWineLaunched;
    event->set_target_server(utf8(targetServer));
    makeOperatingSystem(event->mutable_os());
    event->set_directx_mode(orvan_launcher::graphics::DirectXMode(directXModeFromString(directXMode)));
    queueAllocatedEvent(event);
}
