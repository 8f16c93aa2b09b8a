#ifndef LAUNCHER_PATCHWRITER_H
#define LAUNCHER_PATCHWRITER_H

#include <QByteArray>
#include <QVector>

// Writes patch files for the patch manager (tests, fuzz seeds, benchmarks).
struct PatchBlock
{
    QByteArray diff;  // added to the base bytes at the base position
    QByteArray extra; // copied as they are
    qint64 seek = 0;  // moves the base position after the block
};

// The control/diff/extra stream of the blocks.
QByteArray writePatchStream(const QVector<PatchBlock> &blocks);
// "TLVPATCH", the version and the stream in qCompress's form.
QByteArray writePatchFile(const QByteArray &stream, qint32 version = 1);
// A patch that turns base into target: one block whose diff spans what the
// two have in common, the rest as extra bytes.
QByteArray makePatch(const QByteArray &base, const QByteArray &target);

#endif // LAUNCHER_PATCHWRITER_H
