/*
 * Drives the peer over its standard streams: start() launches it with a certificate and key from
 * the given folder and waits for it to print its port, command() and stop() write lines to it, and
 * readLines() sorts its output into the lists that the accessors hand out. Output arrives through
 * the Qt event loop, so a test has to keep that running, for instance with QTest::qWait, before it
 * looks at the results.
 */
#ifndef LAUNCHER_TEST_GATEWAYPEER_H
#define LAUNCHER_TEST_GATEWAYPEER_H

#include "common/orvantest.h"
#include "src/testcertificate.h"

#include "orvan_launcher/launcher.pb.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>

#include <string>

// The test gateway (tests/peers/gatewaypeer) as a child process, with what
// it reported so far.
class GatewayPeer
{
public:
    struct Envelope
    {
        int stream = 0;
        orvan_launcher::Event event;
        // The serialized message as received; event is parsed from these bytes.
        std::string bytes;
    };

    ~GatewayPeer() { stop(); }

    bool start(const QString &folder, const QStringList &extra = {})
    {
        m_process.setProgram(OrvanTest::binaryPath(QStringLiteral("tests/peers/gatewaypeer")));
        m_process.setArguments(QStringList{ "--cert", folder + "/gateway.pem", "--key", folder + "/gateway.key" }
                               + extra);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer waited;
        waited.start();
        // qWait runs the event loop, which lets readLines() set m_port; a plain sleep would leave
        // it at 0 until the 10 s are over.
        while (m_port == 0 && waited.elapsed() < 10000)
            QTest::qWait(20);
        return m_port > 0;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        // A peer that does not quit within 3 s is killed, so stop() blocks for about 6 s at worst.
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    void command(const QByteArray &line) { m_process.write(line + '\n'); }

    int port() const { return m_port; }
    const QStringList &lines() const { return m_lines; }
    const QList<Envelope> &envelopes() const { return m_envelopes; }
    bool hasLine(const QString &prefix) const
    {
        for (const QString &line : m_lines) {
            if (line.startsWith(prefix))
                return true;
        }
        return false;
    }

private:
    void readLines()
    {
        // A line still without its newline stays in the process buffer until a later signal.
        while (m_process.canReadLine()) {
            const QString line = QString::fromLatin1(m_process.readLine()).trimmed();
            m_lines.append(line);
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.value(0) == QLatin1String("PORT")) {
                m_port = words.value(1).toInt();
            } else if (words.value(0) == QLatin1String("EVENT")) {
                Envelope envelope;
                // "EVENT 3 0a02" gives stream 3 and the two bytes 0a 02; value() yields an empty
                // string for a missing word, hence stream 0 or no bytes.
                envelope.stream = words.value(1).toInt();
                envelope.bytes = QByteArray::fromHex(words.value(2).toLatin1()).toStdString();
                envelope.event.ParseFromString(envelope.bytes);
                m_envelopes.append(envelope);
            }
        }
    }

    QProcess m_process;
    int m_port = 0;
    QStringList m_lines;
    QList<Envelope> m_envelopes;
};

#endif // LAUNCHER_TEST_GATEWAYPEER_H
