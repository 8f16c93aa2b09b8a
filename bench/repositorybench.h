// Shared by the repository benchmarks: the loopback content server of the
// tests, timing of a shell command, and the main that runs our job and
// its peer in interleaved pairs.
#ifndef REPOSITORYBENCH_H
#define REPOSITORYBENCH_H

#include "benchpairs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace RepositoryBench {

inline QTextStream &out()
{
    return BenchPairs::out();
}

[[noreturn]] inline void fail(const QString &message)
{
    out() << message << Qt::endl;
    std::exit(2);
}

inline void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write ") + path);
}

// tests/peers/content_server.py over root, on a loopback port.
class Server
{
public:
    explicit Server(const QString &root)
    {
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments({ QStringLiteral(ORVAN_SOURCE_DIR "/tests/peers/content_server.py"),
                                 QStringLiteral("--root"), root });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(30000))
            fail(QStringLiteral("cannot start the content server"));
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(30000))
                fail(QStringLiteral("the content server did not say its port"));
        }
        m_port = m_process.readLine().trimmed().toInt();
    }
    ~Server()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

private:
    QProcess m_process;
    int m_port = 0;
};

// Milliseconds a shell command took; a failing command ends the benchmark.
inline qint64 timeShell(const QString &command)
{
    QElapsedTimer timer;
    timer.start();
    const int code = QProcess::execute(QStringLiteral("bash"), { QStringLiteral("-c"), command });
    if (code != 0)
        fail(QStringLiteral("peer command failed (%1): %2").arg(code).arg(command));
    return timer.elapsed();
}

// The main of a repository benchmark: "<program> [data-folder] [runs] [ours]"
// ("ours": our job's runs only). The repository is made once in the data
// folder (a sub-folder "repo" served by a ServerType made over the data
// folder) and kept for later runs.
template<typename ServerType>
int runOn(int argc, char **argv, const QString &defaultData, const QString &what, const QString &oursName,
          const QString &peerName, const std::function<void(const QString &repo)> &makeRepository,
          const std::function<BenchPairs::Sample(const ServerType &)> &ours,
          const std::function<BenchPairs::Sample(const ServerType &)> &peer)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QString data = BenchPairs::argument(argc, argv, 1, defaultData);
    const int runs = argc > 2 ? qMax(1, atoi(argv[2])) : 5;
    makeRepository(data + QStringLiteral("/repo"));
    ServerType server(data);
    const BenchPairs::Side oursSide { oursName, [&] { return ours(server); } };
    if (argc > 3 && qstrcmp(argv[3], "ours") == 0) {
        BenchPairs::runAlone(what, runs, oursSide);
        return 0;
    }
    BenchPairs::runPairs(what, runs, { oursSide, { peerName, [&] { return peer(server); } } },
                         BenchPairs::Ratio::OursOverPeer);
    return 0;
}

// A run timed in milliseconds, as a sample.
template<typename ServerType>
std::function<BenchPairs::Sample(const ServerType &)> inMilliseconds(const std::function<qint64(const ServerType &)> &run)
{
    return [run](const ServerType &server) { return BenchPairs::Sample(double(run(server)) / 1000); };
}

// The same over the content server of the tests.
inline int run(int argc, char **argv, const QString &defaultData, const QString &what,
               const QString &oursName, const QString &peerName,
               const std::function<void(const QString &repo)> &makeRepository,
               const std::function<qint64(const Server &)> &ours,
               const std::function<qint64(const Server &)> &peer)
{
    return runOn<Server>(argc, argv, defaultData, what, oursName, peerName, makeRepository,
                         inMilliseconds<Server>(ours), inMilliseconds<Server>(peer));
}

} // namespace RepositoryBench

#endif // REPOSITORYBENCH_H
