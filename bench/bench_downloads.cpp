// Downloads from an index: a DownloadFromIndexTask fetching every file of a
// corpus into an empty cache, beside aria2c (-j10 -x1, MD5 per file checked)
// and curl (-Z, at most 10 in parallel, then md5sum -c), all against the
// same nginx on loopback, in interleaved rounds (ours, aria2c, curl, ...)
// with the connections nginx accepted for each run; ratios ours / peer.
// Goals: ours / curl at most 1.0 on both corpora.
//
//   bench_downloads [a|b|both][-ours] [data-folder] [pairs]
//   ("-ours": the DownloadFromIndexTask runs only)
//
// Corpus A: 20,000 files of 16 KiB; corpus B: 40 files of 64 MiB. The
// corpora are made once in the data folder and kept; the downloaded copies
// are removed after each run.

#include "content/downloadfromindextask.h"
#include "content/downloadqueue.h"
#include "content/index.h"
#include "nginxserver.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>


using namespace RepositoryBench;

namespace {

struct Corpus
{
    QString name;
    int files;
    qint64 size;
};

QString md5Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// The corpus's files below root (cache-path layout "xx/<md5>") and its
// index in root + ".txt"; made once.
QSharedPointer<Index> makeCorpus(const Corpus &corpus, const QString &root)
{
    const QString indexPath = root + QStringLiteral(".txt");
    if (!QFileInfo::exists(indexPath)) {
        out() << "making corpus " << corpus.name << " in " << root << Qt::endl;
        QRandomGenerator random(quint32(corpus.files));
        Index index;
        QByteArray data(int(corpus.size), '\0');
        for (int i = 0; i < corpus.files; ++i) {
            random.fillRange(reinterpret_cast<quint32 *>(data.data()), int(data.size() / 4));
            const QString md5 = md5Hex(data);
            const QString cachePath = md5.left(2) + QLatin1Char('/') + md5;
            writeFile(root + QLatin1Char('/') + cachePath, data);
            index.entries().append(
                    IndexEntry(QStringLiteral("res:/%1").arg(i), cachePath, md5, data.size(), data.size(), 0));
        }
        writeFile(indexPath, index.toText());
    }
    QFile file(indexPath);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read ") + indexPath);
    const QByteArray text = file.readAll();
    const QSharedPointer<Index> index = parseIndex(text, indexPath, "makeCorpus");
    if (!index)
        fail(QStringLiteral("the corpus index does not parse"));
    return index;
}

// One timed run from an empty output folder, with the connections nginx
// accepted for it.
BenchPairs::Side side(const QString &name, const Nginx &nginx, const QString &output,
                      const std::function<qint64()> &run)
{
    return { name, [&nginx, output, run] {
                QDir(output).removeRecursively();
                QDir().mkpath(output);
                const qint64 before = nginx.accepted();
                const qint64 ms = run();
                const qint64 connections = nginx.accepted() - before - 1;
                QDir(output).removeRecursively();
                return BenchPairs::Sample(double(ms) / 1000, QStringLiteral("%1 connections").arg(connections));
            } };
}

qint64 runOurs(const QSharedPointer<Index> &index, const QString &base, const QString &cache)
{
    // A fresh set of connections, as each peer starts with.
    if (QNetworkAccessManager *manager = DownloadQueue::manager())
        manager->clearConnectionCache();
    QElapsedTimer timer;
    timer.start();
    DownloadFromIndexTask task(QStringLiteral("bench"), index, base, cache, 4);
    QEventLoop loop;
    QObject::connect(&task, &Task::finished, &loop, &QEventLoop::quit);
    task.go();
    loop.exec();
    const qint64 ms = timer.elapsed();
    if (task.errorCode() != 0)
        fail(QStringLiteral("the download ended with error code %1").arg(task.errorCode()));
    return ms;
}

void benchmark(const Corpus &corpus, const QString &data, int runs, bool oursOnly)
{
    const QString root = data + QStringLiteral("/corpus-") + corpus.name;
    const QSharedPointer<Index> index = makeCorpus(corpus, root);
    Nginx nginx(data + QStringLiteral("/nginx-") + corpus.name, root);
    const QString output = data + QStringLiteral("/output");

    QByteArray ariaList, curlConfig, sums;
    for (const IndexEntry &entry : index->entries()) {
        const QString url = nginx.base() + entry.cachePath();
        ariaList += (url + QStringLiteral("\n  out=") + entry.cachePath() + QStringLiteral("\n  checksum=md5=")
                     + entry.checksum() + QLatin1Char('\n'))
                            .toUtf8();
        curlConfig += (QStringLiteral("url = \"") + url + QStringLiteral("\"\noutput = \"") + output + QLatin1Char('/')
                       + entry.cachePath() + QStringLiteral("\"\n"))
                              .toUtf8();
        sums += (entry.checksum() + QStringLiteral("  ") + entry.cachePath() + QLatin1Char('\n')).toUtf8();
    }
    writeFile(data + QStringLiteral("/aria2.list"), ariaList);
    writeFile(data + QStringLiteral("/curl.config"), curlConfig);
    writeFile(data + QStringLiteral("/md5sums"), sums);

    out() << "corpus " << corpus.name << ": " << corpus.files << " files of " << corpus.size / 1024 << " KiB"
          << Qt::endl;
    const BenchPairs::Side ours = side(QStringLiteral("DownloadFromIndexTask"), nginx, output, [&] {
        return runOurs(index, nginx.base(), output + QLatin1Char('/'));
    });
    const QString what = QStringLiteral("corpus %1").arg(corpus.name);
    if (oursOnly) {
        BenchPairs::runAlone(what, runs, ours);
        return;
    }
    const BenchPairs::Side aria = side(QStringLiteral("aria2c -j10 -x1"), nginx, output, [&] {
        return timeShell(QStringLiteral("aria2c -q -i '%1/aria2.list' -d '%2' -j10 -x1 --check-integrity=true "
                                        "--allow-overwrite=true --auto-file-renaming=false")
                                 .arg(data, output));
    });
    const BenchPairs::Side curl = side(QStringLiteral("curl -Z --parallel-max 10 + md5sum -c"), nginx, output, [&] {
        return timeShell(QStringLiteral("curl -s --no-progress-meter -f --create-dirs -Z --parallel-max 10 -K '%1/curl.config' && "
                                        "cd '%2' && md5sum -c --quiet '%1/md5sums'")
                                 .arg(data, output));
    });
    BenchPairs::runPairs(what, runs, { ours, aria, curl }, BenchPairs::Ratio::OursOverPeer);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("both");
    const bool oursOnly = which.endsWith(QLatin1String("-ours"));
    which.remove(QLatin1String("-ours"));
    const QString data = BenchPairs::argument(argc, argv, 2, QStringLiteral(ORVAN_BENCH_DATA_DIR "/downloads"));
    const int runs = argc > 3 ? qMax(1, atoi(argv[3])) : 5;
    QDir().mkpath(data);
    if (which == QLatin1String("a") || which == QLatin1String("both"))
        benchmark({ QStringLiteral("A"), 20000, 16 * 1024 }, data, runs, oursOnly);
    if (which == QLatin1String("b") || which == QLatin1String("both"))
        benchmark({ QStringLiteral("B"), 40, 64 * 1024 * 1024 }, data, runs, oursOnly);
    return 0;
}
