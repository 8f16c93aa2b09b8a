// Shared by the benchmarks that fetch over HTTP: Debian's nginx serving a
// folder on a loopback port, with its counters at /nginx_status.
#ifndef BENCH_NGINXSERVER_H
#define BENCH_NGINXSERVER_H

#include "repositorybench.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QThread>

namespace RepositoryBench {

inline int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        fail(QStringLiteral("no free loopback port"));
    return probe.serverPort();
}

// Debian's nginx serving root on a loopback port, with its counters at
// /nginx_status; its configuration, log and temporary files are in folder.
class Nginx
{
public:
    Nginx(const QString &folder, const QString &root)
        : m_port(freePort())
    {
        QDir().mkpath(folder + QStringLiteral("/temp"));
        const QString conf = folder + QStringLiteral("/nginx.conf");
        writeFile(conf, QStringLiteral("daemon off;\nworker_processes 4;\npid %1/nginx.pid;\n"
                                       "error_log %1/error.log warn;\nevents { worker_connections 1024; }\n"
                                       "http {\n  access_log off;\n  sendfile on;\n  keepalive_requests 100000;\n"
                                       "  client_body_temp_path %1/temp;\n  proxy_temp_path %1/temp;\n"
                                       "  fastcgi_temp_path %1/temp;\n  uwsgi_temp_path %1/temp;\n"
                                       "  scgi_temp_path %1/temp;\n"
                                       "  server {\n    listen 127.0.0.1:%2;\n    root %3;\n"
                                       "    location = /nginx_status { stub_status; }\n  }\n}\n")
                                .arg(folder)
                                .arg(m_port)
                                .arg(root)
                                .toUtf8());
        m_process.setProgram(QStringLiteral("nginx"));
        m_process.setArguments({ QStringLiteral("-c"), conf, QStringLiteral("-p"), folder });
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            fail(QStringLiteral("cannot start nginx (apt-get install nginx)"));
        for (int i = 0; i < 100 && accepted() < 0; ++i)
            QThread::msleep(50);
        if (accepted() < 0)
            fail(QStringLiteral("nginx does not answer"));
    }
    // Serving root, with its own files in root's sibling "<root>-nginx".
    explicit Nginx(const QString &root)
        : Nginx(root + QStringLiteral("-nginx"), root)
    {
    }
    ~Nginx()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }
    // The URL of an absolute path below root.
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

    // Connections accepted so far (the status request's own included), or -1.
    qint64 accepted() const
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"), { QStringLiteral("-s"), base() + QStringLiteral("nginx_status") });
        if (!curl.waitForFinished(10000) || curl.exitCode() != 0)
            return -1;
        // "Active connections: 1 \nserver accepts handled requests\n 5 5 9 \n..."
        const QStringList lines = QString::fromLatin1(curl.readAllStandardOutput()).split(QLatin1Char('\n'));
        if (lines.size() < 3)
            return -1;
        return lines.at(2).split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0).toLongLong();
    }

private:
    int m_port;
    QProcess m_process;
};

} // namespace RepositoryBench

#endif // BENCH_NGINXSERVER_H
