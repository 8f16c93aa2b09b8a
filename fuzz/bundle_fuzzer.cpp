// Feeds arbitrary bytes to the bundle path: the part before the first
// "\n--\n" is taken as bundle information (JSON) and checked against chunk
// files cut from the rest, which the unpacker then reads as the record
// stream of a fixed index. Nothing crashes, hangs or allocates what a
// header claims, and no file is written but the index's own.

#include "content/bundleunpacker.h"
#include "content/bundlewriter.h"
#include "content/index.h"
#include "core/editionconfig.h"

#include "launcherfuzzsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>

namespace {

// The files of the seeds' bundle (fuzz/bundle_seeds.cpp makes the same).
QVector<QByteArray> bundleFiles()
{
    return { QByteArray("first member of the bundle"), QByteArray(700, 'm'), QByteArray() };
}

struct State
{
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("ResFiles/"));
    QString name = QStringLiteral("bundles/1/b.txt");
    QSharedPointer<Index> index = QSharedPointer<Index>::create();
};

State &state()
{
    static State s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The unpacker's telemetry runs TLS on threads of its own that outlive
    // the fuzzer's exit: OpenSSL must not tear itself down under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    initLauncherFuzzing(argc, argv);
    // Reports and telemetry go to a closed loopback port, never out.
    State &s = state();
    const QString edition = s.dir.filePath(QStringLiteral("edition.json"));
    QFile file(edition);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(R"({"exceptionReportDsn": "https://00@127.0.0.1:1/1", "telemetryGatewayHost": "127.0.0.1:1"})")
                < 0)
        abort();
    file.close();
    qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
    EditionConfig::reload();
    const QVector<QByteArray> files = bundleFiles();
    for (int i = 0; i < files.size(); ++i) {
        s.index->entries() << IndexEntry(QStringLiteral("res:/%1").arg(i), QStringLiteral("m%1/file").arg(i),
                                         QString::fromLatin1(
                                                 QCryptographicHash::hash(files.at(i), QCryptographicHash::Md5).toHex()),
                                         files.at(i).size(), files.at(i).size(), 0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    State &s = state();
    QDir(s.folder).removeRecursively();
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int separator = bytes.indexOf("\n--\n");
    const QByteArray info = separator < 0 ? QByteArray() : bytes.left(separator);
    const QByteArray stream = separator < 0 ? bytes : bytes.mid(separator + 4);

    const QString base = s.folder + s.name;
    const int chunkSize = stream.isEmpty() ? 1 : 1 + quint8(stream.at(0)) * 4;
    QJsonArray chunks = writeChunks(stream, base, chunkSize);
    QJsonArray given = QJsonDocument::fromJson(info).array();
    verifyChunks(given, base);

    BundleUnpacker unpacker;
    unpacker.start(s.index, s.name, chunks, s.folder);

    // Only the index's members (and chunks left after a failure) exist.
    const QStringList tops = QDir(s.folder).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &top : tops) {
        if (top != QLatin1String("bundles") && !top.startsWith(QLatin1Char('m')))
            __builtin_trap();
    }
    if (QDir(QFileInfo(s.dir.path()).path()).exists(QStringLiteral("file")))
        __builtin_trap();

    // The unpacker's telemetry keeps retrying the closed gateway port from
    // its own threads, and their clean-up at exit would wait on it: once
    // they exist, the fuzzer's own exit ends the process straight away.
    static const bool quickExit = [] {
        std::atexit([] { std::_Exit(0); });
        return true;
    }();
    Q_UNUSED(quickExit)
    return 0;
}
