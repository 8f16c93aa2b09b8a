/*
 * Builds patch files in the layout PatchManager::applyPatch reads: magic, version, then the
 * compressed blocks.
 */
#include "content/patchwriter.h"

#include <QtEndian>

namespace {
void appendInt64(QByteArray &out, qint64 value)
{
    char bytes[8];
    qToLittleEndian<qint64>(value, bytes);
    out.append(bytes, 8);
}
} // namespace

QByteArray writePatchStream(const QVector<PatchBlock> &blocks)
{
    QByteArray stream;
    for (const PatchBlock &block : blocks) {
        // Same order as applyPatchStream reads them: x, y, z.
        appendInt64(stream, block.diff.size());
        appendInt64(stream, block.extra.size());
        appendInt64(stream, block.seek);
        stream += block.diff;
        stream += block.extra;
    }
    return stream;
}

QByteArray writePatchFile(const QByteArray &stream, qint32 version)
{
    QByteArray file("TLVPATCH");
    char bytes[4];
    qToLittleEndian<qint32>(version, bytes);
    file.append(bytes, 4);
    file += qCompress(stream);
    return file;
}

QByteArray makePatch(const QByteArray &base, const QByteArray &target)
{
    const int common = qMin(base.size(), target.size());
    PatchBlock block;
    block.diff.resize(common);
    // Differences wrap at 256: target 1 over base 2 stores 255, and 2 + 255 gives 1 again.
    for (int i = 0; i < common; ++i)
        block.diff[i] = char(quint8(target.at(i)) - quint8(base.at(i)));
    // Empty when target is no longer than base.
    block.extra = target.mid(common);
    return writePatchFile(writePatchStream({ block }));
}
