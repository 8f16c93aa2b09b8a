// Patch application: PatchManager::applyPatch (MD5 check and write
// included) against bspatch on the same file pair, in interleaved pairs,
// with the peak memory of each run. bsdiff makes the patch; the converter below turns
// it into a TLVPATCH with the same control, diff and extra bytes.
//
//   bench_patch [size-MiB] [percent-changed] [data-folder] [pairs]
//   bench_patch --apply base output size md5 patch   (one measured run)

#include "benchpairs.h"

#include "content/patchmanager.h"
#include "content/patchwriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>

#include <bzlib.h>


// Generates an old and a new file, has bsdiff make a patch between them, converts that patch to a
// TLVPATCH and times the two appliers on the same edit. The program is also its own child: with
// --apply it applies one patch and exits, so measure can run it under /usr/bin/time just as it
// runs bspatch, and the peak memory excludes the data the parent holds. Patches are kept in the
// data folder and reused, while the data is generated anew on each benchmark run from a fixed
// seed, so it still matches them.
static QTextStream &out = BenchPairs::out();

namespace {

// bsdiff's integers: magnitude little-endian, sign in the top bit.
qint64 offtin(const char *p)
{
    // The top byte gives its low seven bits first, then the lower bytes are shifted in from p[6]
    // down to p[0]. Bytes 05 00 00 00 00 00 00 00 give 5, and the same with 80 as the last byte
    // give -5. The casts to quint8 matter where char is signed.
    qint64 y = qint64(quint8(p[7]) & 0x7f);
    for (int i = 6; i >= 0; --i)
        y = y * 256 + quint8(p[i]);
    return (quint8(p[7]) & 0x80) ? -y : y;
}

bool bunzip(const QByteArray &in, QByteArray *result)
{
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return false;
    // bzlib declares its input pointer non-const but does not write through it.
    stream.next_in = const_cast<char *>(in.constData());
    stream.avail_in = uint(in.size());
    char buffer[1 << 16];
    int rc = BZ_OK;
    while (rc == BZ_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        rc = BZ2_bzDecompress(&stream);
        // What is left of avail_out tells how much of the buffer was filled, so a last, partly
        // filled round adds just its own bytes. Output is appended, so callers pass an empty
        // array.
        result->append(buffer, int(sizeof buffer - stream.avail_out));
    }
    BZ2_bzDecompressEnd(&stream);
    // The loop ends at the first code other than BZ_OK, which is either the end of the stream or
    // an error.
    return rc == BZ_STREAM_END;
}

// The same edits as a TLVPATCH: one block per bsdiff control tuple.
bool convertBsdiff(const QByteArray &patch, QByteArray *tlv)
{
    // The header is 32 bytes: the magic, the compressed lengths of the control and diff blocks,
    // and the size of the new file, which is not read here.
    if (patch.size() < 32 || !patch.startsWith("BSDIFF40"))
        return false;
    const qint64 ctrlLength = offtin(patch.constData() + 8);
    const qint64 diffLength = offtin(patch.constData() + 16);
    if (ctrlLength < 0 || diffLength < 0 || 32 + ctrlLength + diffLength > patch.size())
        return false;
    QByteArray ctrl, diff, extra;
    // The three blocks follow the header back to back, and the extra block has no stored length:
    // it runs to the end. With lengths 100 and 500, control starts at 32, diff at 132 and extra at
    // 632.
    if (!bunzip(patch.mid(32, int(ctrlLength)), &ctrl) || !bunzip(patch.mid(32 + int(ctrlLength), int(diffLength)), &diff)
        || !bunzip(patch.mid(32 + int(ctrlLength + diffLength)), &extra))
        return false;
    QVector<PatchBlock> blocks;
    qint64 diffAt = 0, extraAt = 0;
    // A control tuple is three 8-byte integers: x diff bytes to add to old data, y extra bytes to
    // copy, and z, the distance to move in the old file afterwards.
    for (int i = 0; i + 24 <= ctrl.size(); i += 24) {
        const qint64 x = offtin(ctrl.constData() + i);
        const qint64 y = offtin(ctrl.constData() + i + 8);
        const qint64 z = offtin(ctrl.constData() + i + 16);
        // z is left out of this check because it may be negative: bsdiff can step back in the old
        // file.
        if (x < 0 || y < 0 || diffAt + x > diff.size() || extraAt + y > extra.size())
            return false;
        // Both cursors run on across tuples. After (100, 20, -30), a tuple with x = 50 takes diff
        // bytes 100 to 149 and its extra bytes start at 20.
        blocks.append({ diff.mid(int(diffAt), int(x)), extra.mid(int(extraAt), int(y)), z });
        diffAt += x;
        extraAt += y;
    }
    *tlv = writePatchFile(writePatchStream(blocks));
    return true;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// One run of a program under /usr/bin/time: its wall time and its peak
// memory beside it.
BenchPairs::Sample measure(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    // %M prints the peak resident size in KiB on standard error, after anything the program itself
    // wrote there. That is why the last line is the one parsed below.
    process.start(QStringLiteral("/usr/bin/time"), QStringList{ QStringLiteral("-f"), QStringLiteral("%M"), program } + arguments);
    process.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        out << program << " failed: " << process.readAllStandardError() << Qt::endl;
        // A negative time marks a failed run.
        return BenchPairs::Sample(-1);
    }
    const QList<QByteArray> lines = process.readAllStandardError().trimmed().split('\n');
    // Integer division drops the fraction: 70000 KiB shows as 68 MiB.
    return BenchPairs::Sample(seconds, QStringLiteral("peak %1 MiB").arg(lines.last().trimmed().toLongLong() / 1024));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Seven arguments are the program, the flag and five values, in the order the parent passes
    // them below. Exit code 2 means the patch file could not be opened, 1 that applying it failed.
    if (args.value(1) == QLatin1String("--apply") && args.size() == 7) {
        QFile patch(args.at(6));
        if (!patch.open(QIODevice::ReadOnly))
            return 2;
        return PatchManager::instance()->applyPatch(args.at(2), args.at(3), args.at(4).toULongLong(), args.at(5), &patch)
                ? 0
                : 1;
    }
    const int mib = args.value(1, QStringLiteral("64")).toInt();
    const int percent = args.value(2, QStringLiteral("1")).toInt();
    const QString folder = BenchPairs::argument(argc, argv, 3, QStringLiteral(ORVAN_BENCH_DATA_DIR "/patch"));
    const int pairs = qMax(1, args.value(4, QStringLiteral("5")).toInt());
    QDir().mkpath(folder);
    // Size and percentage are part of every file name, as in "64m-1p", so runs with other settings
    // keep their own files.
    const QString tag = QStringLiteral("%1m-%2p").arg(mib).arg(percent);
    const QString base = QDir(folder).filePath(tag + QStringLiteral(".base"));
    const QString target = QDir(folder).filePath(tag + QStringLiteral(".new"));
    const QString bsdiffPatch = QDir(folder).filePath(tag + QStringLiteral(".bsdiff"));
    const QString tlvPatch = QDir(folder).filePath(tag + QStringLiteral(".tlvpatch"));

    // Game-file-like data: runs of repeated records with noise; the new
    // file changes runs of 64 bytes until percent of it differs.
    QRandomGenerator generator(20261226);
    QByteArray oldData(mib * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < oldData.size(); i += 4) {
        // In each 4,096 bytes the first half repeats one number over 16 words, so bytes 128 to 191
        // all hold the word 2; the second half is random.
        const quint32 word = (i % 4096 < 2048) ? quint32(i / 64) : generator.generate();
        memcpy(oldData.data() + i, &word, 4);
    }
    QByteArray newData = oldData;
    // For 64 MiB and 1 percent this is 67108864 / 100 / 64, or 10485 runs. The widening to qint64
    // keeps the product from overflowing an int. Runs may overlap, so the share that differs can
    // fall below the percentage.
    const qint64 changes = qint64(newData.size()) * percent / 100 / 64;
    for (qint64 c = 0; c < changes; ++c) {
        const int at = int(generator.bounded(newData.size() - 64));
        for (int k = 0; k < 64; ++k)
            newData[at + k] = char(generator.generate());
    }
    // The TLVPATCH is written last, so once it exists the other files do too. Changing the seed or
    // the generation above requires deleting the stored files, or they no longer match the MD5
    // taken from newData.
    if (!QFile::exists(tlvPatch)) {
        if (!writeFile(base, oldData) || !writeFile(target, newData))
            return 2;
        out << "bsdiff " << tag << " ..." << Qt::endl;
        if (QProcess::execute(QStringLiteral("bsdiff"), { base, target, bsdiffPatch }) != 0)
            return 2;
        QFile patch(bsdiffPatch);
        QByteArray tlv;
        if (!patch.open(QIODevice::ReadOnly) || !convertBsdiff(patch.readAll(), &tlv) || !writeFile(tlvPatch, tlv))
            return 2;
    }
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(newData, QCryptographicHash::Md5).toHex());
    const QString ourOutput = QDir(folder).filePath(tag + QStringLiteral(".ours"));
    const QString theirOutput = QDir(folder).filePath(tag + QStringLiteral(".bspatch"));
    out << tag << ": bsdiff patch " << QFileInfo(bsdiffPatch).size() << " B, TLVPATCH " << QFileInfo(tlvPatch).size()
        << " B" << Qt::endl;
    BenchPairs::runPairs(
            QStringLiteral("patch ") + tag, pairs,
            { { QStringLiteral("applyPatch"),
                [&] {
                    // Starts this same executable in its --apply form, so process start-up counts
                    // for both sides.
                    return measure(app.applicationFilePath(), { QStringLiteral("--apply"), base, ourOutput,
                                                                QString::number(newData.size()), md5, tlvPatch });
                } },
              { QStringLiteral("bspatch"), [&] { return measure(QStringLiteral("bspatch"), { base, theirOutput, bsdiffPatch }); } } },
            BenchPairs::Ratio::PeerOverOurs);
    QFile ourFile(ourOutput);
    ourFile.open(QIODevice::ReadOnly);
    // Checks the file left by the last applyPatch run; the output of bspatch is not compared. If
    // the file cannot be opened, readAll returns nothing, the hash differs and the exit code is 1.
    const bool same = QCryptographicHash::hash(ourFile.readAll(), QCryptographicHash::Md5).toHex() == md5.toLatin1();
    out << "outputs match the new file: " << (same ? "yes" : "NO") << Qt::endl;
    return same ? 0 : 1;
}
