// Applies arbitrary bytes as a patch file to a fixed base, and as a raw
// control/diff/extra stream. A malformed patch is refused, never a crash, a
// hang or an allocation its header asks for; nothing but a file of the
// expected MD5 is ever written.

#include "content/patchmanager.h"
#include "content/patchwriter.h"

#include "launcherfuzzsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The base and target of the seeds (fuzz/patch_seeds.cpp makes the same).
QByteArray fixedBase()
{
    QByteArray base(4096, '\0');
    for (int i = 0; i < base.size(); ++i)
        base[i] = char((i * 131) ^ (i >> 3));
    return base;
}

const qint64 targetSize = 4608;

class BytesReader : public PatchStreamReader
{
public:
    BytesReader(const char *data, qint64 size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool read(char *buffer, qint64 n) override
    {
        if (n > m_size - m_position)
            return false;
        if (n > 0)
            std::memcpy(buffer, m_data + m_position, size_t(n));
        m_position += n;
        return true;
    }

private:
    const char *m_data;
    qint64 m_size;
    qint64 m_position = 0;
};

struct Files
{
    QTemporaryDir dir;
    QString base = dir.filePath(QStringLiteral("base"));
    QString patch = dir.filePath(QStringLiteral("patch"));
    QString output = dir.filePath(QStringLiteral("output"));
    QString md5;
};

Files &files()
{
    static Files f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initLauncherFuzzing(argc, argv);
    QFile base(files().base);
    const QByteArray data = fixedBase();
    if (!base.open(QIODevice::WriteOnly) || base.write(data) != data.size())
        abort();
    QByteArray target = data + QByteArray(int(targetSize) - data.size(), 'x');
    target[10] = 'T';
    files().md5 = QString::fromLatin1(QCryptographicHash::hash(target, QCryptographicHash::Md5).toHex());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray base = fixedBase();
    QByteArray output(int(targetSize), '\0');
    BytesReader reader(reinterpret_cast<const char *>(data), qint64(size));
    PatchManager::applyPatchStream(base.constData(), base.size(), output.data(), output.size(), reader);

    Files &f = files();
    QFile::remove(f.output);
    QFile patch(f.patch);
    if (!patch.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || patch.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        return 0;
    patch.close();
    if (!patch.open(QIODevice::ReadOnly))
        return 0;
    const bool applied = PatchManager::instance()->applyPatch(f.base, f.output, targetSize, f.md5, &patch);
    if (applied != QFile::exists(f.output))
        __builtin_trap();
    if (QDir(f.dir.path()).entryList(QDir::Files).size() != (applied ? 3 : 2))
        __builtin_trap(); // no temporary file is left behind
    return 0;
}
