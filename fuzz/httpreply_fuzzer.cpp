// Replays arbitrary bytes as a loopback server's answer to a GET of the
// curl engine, to every request it makes (redirects and credentials
// included): whatever the answer, the reply ends exactly once, its headers
// stay as they were when the body began, and no request leaves the
// loopback peer.

#include "http/httpaccessmanager.h"
#include "platform/http/rawhttppeer.h"

#include "fuzzsupport.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <cstddef>
#include <cstdint>

namespace {

RawHttp::Peer *peer()
{
    static RawHttp::Peer *const instance = new RawHttp::Peer;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    FuzzSupport::quietMessages();
    if (!peer()->isListening())
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray answer(reinterpret_cast<const char *>(data), int(size));
    RawHttp::Peer *const server = peer();
    server->setAnswer([answer](const QByteArray &) { return answer; });

    // A manager of its own for each input: no credentials or connections
    // carried over from the one before.
    HttpAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired, &manager,
                     [](QNetworkReply *, QAuthenticator *authenticator) {
                         authenticator->setUser(QStringLiteral("user"));
                         authenticator->setPassword(QStringLiteral("secret"));
                     });
    QObject::connect(&manager, &QNetworkAccessManager::proxyAuthenticationRequired, &manager,
                     [](const QNetworkProxy &, QAuthenticator *authenticator) {
                         authenticator->setUser(QStringLiteral("proxy"));
                     });
    QNetworkRequest request(server->url(QStringLiteral("/files/b.bin")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    request.setTransferTimeout(5000);
    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(4096);
    // Redirects are followed only back to the peer.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, server](const QUrl &target) {
        if (target.scheme() == QLatin1String("http") && target.host() == QLatin1String("127.0.0.1")
            && target.port() == server->serverPort()) {
            emit reply->redirectAllowed();
        } else {
            reply->abort();
        }
    });
    int finished = 0;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&finished] { ++finished; });
    // The headers are fixed once the body has begun: trailers change none.
    bool bodyBegun = false;
    bool changedAfterBody = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&bodyBegun] { bodyBegun = true; });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [&] { changedAfterBody = changedAfterBody || bodyBegun; });
    // Ended by the peer's close at the latest, long before the time-out.
    RawHttp::readToEnd(reply, 20000);
    QCoreApplication::processEvents();
    if (finished != 1 || !reply->isFinished() || changedAfterBody)
        __builtin_trap();
    delete reply;
    return 0;
}
