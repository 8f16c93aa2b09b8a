#ifndef CONTENTSERVER_H
#define CONTENTSERVER_H

#include "common/orvantest.h"

#include <QProcess>
#include <QUrl>

// Runs tests/peers/content_server.py on a loopback port for one test.
class ContentServer
{
public:
    ~ContentServer() { stop(); }

    bool start(const QString &root, const QStringList &extra = {})
    {
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments(QStringList{ OrvanTest::sourcePath(QStringLiteral("tests/peers/content_server.py")),
                                            QStringLiteral("--root"), root } + extra);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(30000))
            return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000))
                return false;
        }
        m_port = m_process.readLine().trimmed().toInt();
        m_scheme = extra.contains(QStringLiteral("--cert")) ? QStringLiteral("https")
                                                             : QStringLiteral("http");
        return m_port > 0;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel(); // the server ends when its stdin closes
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_scheme).arg(m_port).arg(path));
    }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_scheme;
};

#endif // CONTENTSERVER_H
