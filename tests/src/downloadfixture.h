#ifndef LAUNCHER_TEST_DOWNLOADFIXTURE_H
#define LAUNCHER_TEST_DOWNLOADFIXTURE_H

#include "common/fulldisk.h"
#include "common/orvantest.h"
#include "installer/metadata/contentserver.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

// The loopback content server with per-path faults that the test sets
// (tests/peers/content_server.py "--faults").
class FaultyContentServer : public ContentServer
{
public:
    explicit FaultyContentServer(const QString &root)
        : m_root(root)
    {
    }

    bool start(const QStringList &extra = {})
    {
        setFaults({});
        return ContentServer::start(m_root, QStringList{ "--faults", faultsFile() } + extra);
    }

    // Path (without query) to a fault object: {"mode": "wrong", "count": 2}.
    void setFaults(const QJsonObject &faults) const
    {
        OrvanTest::writeFile(faultsFile(), QJsonDocument(faults).toJson());
    }

    // Every path answers ms late.
    void delay(const QStringList &paths, int ms) const
    {
        QJsonObject faults;
        for (const QString &path : paths)
            faults.insert(path, QJsonObject{ { "mode", "delay" }, { "ms", ms } });
        setFaults(faults);
    }

    QString root() const { return m_root; }
    QString base() const { return url(QStringLiteral("/")).toString(); }

    // Requests of path seen so far (query ignored).
    int requestCount(const QString &path) const
    {
        int n = 0;
        for (const QString &p : requestPaths())
            n += p.section(QLatin1Char('?'), 0, 0) == path ? 1 : 0;
        return n;
    }
    // The most requests the server was answering at once.
    int peakInFlight() const
    {
        int peak = 0;
        for (const QString &line : requests())
            peak = qMax(peak, line.section(QStringLiteral("inflight="), 1).toInt());
        return peak;
    }

private:
    QString faultsFile() const { return m_root + QStringLiteral(".faults.json"); }

    QString m_root;
};

// Starts the work and waits for the end signal; false unless it came
// exactly once (a second one would come within the short wait after).
template<typename Object, typename Signal, typename Start>
bool runToEnd(Object *object, Signal signal, Start start, int timeout = 30000)
{
    QSignalSpy finished(object, signal);
    start();
    if (finished.isEmpty() && !finished.wait(timeout))
        return false;
    QTest::qWait(100);
    return finished.size() == 1;
}

// A self-signed certificate for 127.0.0.1 that nothing trusts
// ("untrusted.pem", "untrusted.key" in folder); the arguments that make the
// content server use it.
inline QStringList untrustedCertificateArguments(const QString &folder)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", folder + "/untrusted.key", "-out",
                    folder + "/untrusted.pem" });
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return {};
    return { "--cert", folder + "/untrusted.pem", "--key", folder + "/untrusted.key" };
}

#endif // LAUNCHER_TEST_DOWNLOADFIXTURE_H
