#ifndef ANALYTICSTEST_H
#define ANALYTICSTEST_H

// Shared pieces of the analytics tests: a loopback HTTP(S) sink peer, a test
// certificate trusted as a CA, and a capture of the log lines.

#include "common/orvantest.h"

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
    *cert = dir + QLatin1String("/cert.pem");
    *key = dir + QLatin1String("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    *key, QStringLiteral("-out"), *cert, QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                    QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1") });
    if (!openssl.waitForFinished(120000) || openssl.exitCode() != 0)
        return false;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(*cert);
    if (certificates.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

// tests/peers/http_sink.py, started on a free loopback port.
class SinkPeer
{
public:
    ~SinkPeer() { stop(); }

    bool start(const QString &recordFile, int status = 200, const QString &cert = QString(),
               const QString &key = QString(), const QString &holdPath = QString())
    {
        m_record = recordFile;
        QFile::remove(m_record);
        QStringList args = { OrvanTest::sourcePath(QStringLiteral("tests/peers/http_sink.py")),
                             QStringLiteral("--record"), m_record, QStringLiteral("--status"),
                             QString::number(status) };
        if (!cert.isEmpty())
            args << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
        if (!holdPath.isEmpty())
            args << QStringLiteral("--hold-path") << holdPath;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), args);
        if (!m_process.waitForStarted(30000))
            return false;
        QByteArray output;
        while (!output.contains('\n')) {
            if (!m_process.waitForReadyRead(30000))
                return false;
            output += m_process.readAllStandardOutput();
        }
        const QByteArray line = output.left(output.indexOf('\n')).trimmed();
        if (!line.startsWith("PORT "))
            return false;
        m_port = line.mid(5).toInt();
        return m_port > 0;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    int port() const { return m_port; }

    // The recorded requests: method, path, headers (lower-case names), body.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> result;
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                result << doc.object();
        }
        return result;
    }
    int count() const { return requests().count(); }

    static QByteArray body(const QJsonObject &request)
    {
        return QByteArray::fromBase64(request.value(QLatin1String("body")).toString().toLatin1());
    }
    static QJsonObject jsonBody(const QJsonObject &request)
    {
        return QJsonDocument::fromJson(body(request)).object();
    }
    static QString header(const QJsonObject &request, const char *name)
    {
        return request.value(QLatin1String("headers")).toObject()
            .value(QLatin1String(name)).toString();
    }

private:
    QProcess m_process;
    QString m_record;
    int m_port = 0;
};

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
