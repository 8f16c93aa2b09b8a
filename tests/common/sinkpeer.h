/*
 * Runs a Python HTTP server as a child process and reads back what it recorded. start() launches
 * the script and learns the port from the first line of its standard output. requests() parses the
 * record file afresh on each call, so a caller sees what has been written by then, and the static
 * helpers take the body or a header out of one such request. stop(), which the destructor also
 * calls, ends the process and leaves the record file in place.
 */
#ifndef ORVAN_TEST_SINKPEER_H
#define ORVAN_TEST_SINKPEER_H

#include "common/orvantest.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

namespace OrvanTest {

// tests/peers/http_sink.py, started on a free loopback port.
class SinkPeer
{
public:
    ~SinkPeer() { stop(); }

    bool start(const QString &recordFile, int status = 200, const QString &cert = QString(),
               const QString &key = QString(), const QString &holdPath = QString())
    {
        m_record = recordFile;
        // Requests left from an earlier run would otherwise be returned as this run's.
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
        // The line may arrive in pieces, so bytes are gathered until it is complete; each wait has
        // its own 30 seconds.
        while (!output.contains('\n')) {
            if (!m_process.waitForReadyRead(30000))
                return false;
            output += m_process.readAllStandardOutput();
        }
        const QByteArray line = output.left(output.indexOf('\n')).trimmed();
        if (!line.startsWith("PORT "))
            return false;
        // In "PORT 8123" the number starts at index 5. Text that is no number gives 0, which
        // counts as a failed start.
        m_port = line.mid(5).toInt();
        return m_port > 0;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The closed standard input is what tells the peer to end; it is killed if it still runs
        // after 30 seconds.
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
        // The empty piece after the last newline parses to no object and is skipped.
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

} // namespace OrvanTest

#endif // ORVAN_TEST_SINKPEER_H
