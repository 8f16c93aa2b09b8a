// Shared by the benchmarks that fetch over HTTP: Debian's nginx serving a
// folder on a loopback port, with its counters at /nginx_status.
#ifndef BENCH_NGINXSERVER_H
#define BENCH_NGINXSERVER_H

#include "repositorybench.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace RepositoryBench {

inline int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        fail(QStringLiteral("no free loopback port"));
    return probe.serverPort();
}

// A child that goes when the bench goes, however it goes: a bench that
// fails exits at once, without unwinding to the destructors.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// The nginx "user" line that has the workers run as the user running the
// bench: started by root, they would otherwise run as "nobody", who may not
// enter the data folder (one in root's home folder, or under mktemp -d).
// Empty for any other user, whose workers are that user anyway.
inline QString workerUserLine()
{
    if (geteuid() != 0)
        return QString();
    const passwd *user = getpwuid(geteuid());
    const group *userGroup = getgrgid(getegid());
    if (!user || !userGroup)
        fail(QStringLiteral("cannot name the user running the benchmark"));
    return QStringLiteral("user %1 %2;\n").arg(QString::fromLocal8Bit(user->pw_name),
                                               QString::fromLocal8Bit(userGroup->gr_name));
}

// Debian's nginx serving root on a loopback port, with its counters at
// /nginx_status; its configuration, log and temporary files are in folder.
class Nginx
{
public:
    Nginx(const QString &folder, const QString &root)
        : m_port(freePort())
        , m_folder(folder)
    {
        QDir().mkpath(folder + QStringLiteral("/temp"));
        const QString conf = folder + QStringLiteral("/nginx.conf");
        writeFile(conf, (workerUserLine() + QStringLiteral("daemon off;\nworker_processes 4;\npid %1/nginx.pid;\n"
                                       "error_log %1/error.log warn;\nevents { worker_connections 1024; }\n"
                                       "http {\n  access_log off;\n  sendfile on;\n  keepalive_requests 100000;\n"
                                       "  client_body_temp_path %1/temp;\n  proxy_temp_path %1/temp;\n"
                                       "  fastcgi_temp_path %1/temp;\n  uwsgi_temp_path %1/temp;\n"
                                       "  scgi_temp_path %1/temp;\n"
                                       "  server {\n    listen 127.0.0.1:%2;\n    root %3;\n"
                                       "    location = /nginx_status { stub_status; }\n  }\n}\n"))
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
            fail(QStringLiteral("nginx does not answer") + lastError());
        checkServes(root);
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
    // A file put into root must come back whole: workers that may not
    // read root would answer every request of the bench with an error.
    void checkServes(const QString &root) const
    {
        const QString name = QStringLiteral(".nginx-probe");
        const QByteArray probe = "served\n";
        writeFile(root + QLatin1Char('/') + name, probe);
        QProcess curl;
        curl.start(QStringLiteral("curl"), { QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}"),
                                             base() + name });
        const bool finished = curl.waitForFinished(10000);
        QFile::remove(root + QLatin1Char('/') + name);
        const QByteArray answer = finished ? curl.readAllStandardOutput() : QByteArray();
        if (answer != probe + "\n200")
            fail(QStringLiteral("nginx cannot serve %1 (status %2)%3")
                     .arg(root, QString::fromLatin1(answer.mid(answer.lastIndexOf('\n') + 1)), lastError()));
    }

    // The last line of nginx's error log, as the reason of a failure.
    QString lastError() const
    {
        QFile log(m_folder + QStringLiteral("/error.log"));
        if (!log.open(QIODevice::ReadOnly))
            return QString();
        const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
        return lines.last().isEmpty() ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(lines.last());
    }

    int m_port;
    QString m_folder;
    ChildProcess m_process;
};

} // namespace RepositoryBench

#endif // BENCH_NGINXSERVER_H
