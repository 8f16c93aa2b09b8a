#ifndef CONTENTSERVER_H
#define CONTENTSERVER_H

#include "common/orvantest.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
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
                                            QStringLiteral("--root"), root,
                                            QStringLiteral("--log"), logFile() } + extra);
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

    int port() const { return m_port; }

    // A "target" column of redirect targets that leave http and https: the
    // local file, data of the server's making, and ftp at this server,
    // which speaks none (a transfer there would wait).
    void addUnsupportedRedirectRows(const QString &localFile) const
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("local file") << QUrl::fromLocalFile(localFile).toString();
        QTest::newRow("data") << QStringLiteral("data:text/plain,planted");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:%1/small.txt").arg(m_port);
    }

    // The requests so far, one "METHOD\tpath?query\tauth=0|1\tproxy=0|1"
    // line each, in the order they arrived.
    QStringList requests() const
    {
        QFile file(logFile());
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The request paths (with query) only.
    QStringList requestPaths() const
    {
        QStringList paths;
        for (const QString &line : requests())
            paths.append(line.section(QLatin1Char('\t'), 1, 1));
        return paths;
    }
    void clearRequests() const { QFile::remove(logFile()); }

private:
    QString logFile() const { return m_logDir.filePath(QStringLiteral("requests.log")); }

    QTemporaryDir m_logDir;
    QProcess m_process;
    int m_port = 0;
    QString m_scheme;
};

#endif // CONTENTSERVER_H
