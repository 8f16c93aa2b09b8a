#ifndef ANALYTICSTEST_H
#define ANALYTICSTEST_H

// Shared pieces of the analytics tests: a loopback HTTP(S) sink peer, a test
// certificate trusted as a CA, and a capture of the log lines.

#include "common/orvantest.h"
#include "common/sinkpeer.h"
#include "common/testcertificate.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QtTest>

namespace AnalyticsTest {

// Makes a self-signed certificate for localhost and 127.0.0.1 in the folder
// and makes it the only CA that Qt's TLS trusts in this process.
inline bool makeTrustedCertificate(const QString &dir, QString *cert, QString *key)
{
    if (!OrvanTest::makeLoopbackCertificate(dir, cert, key))
        return false;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(*cert);
    if (certificates.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

using SinkPeer = OrvanTest::SinkPeer;

// Every log line of the process, from any thread.
class MessageLog
{
public:
    static void install() { qInstallMessageHandler(&MessageLog::handler); }

    static QStringList lines()
    {
        QMutexLocker locker(&mutex());
        return store();
    }
    static void clear()
    {
        QMutexLocker locker(&mutex());
        store().clear();
    }
    static bool contains(const QString &text)
    {
        const QStringList all = lines();
        for (const QString &line : all) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &store()
    {
        static QStringList s;
        return s;
    }
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&mutex());
        store() << (type == QtWarningMsg ? QLatin1String("warning: ") : QLatin1String("")) + message;
    }
};

} // namespace AnalyticsTest

#endif // ANALYTICSTEST_H
