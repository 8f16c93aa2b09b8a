// Shared pieces of the fuzz targets and their seed writers (header only:
// each target is one program).
#ifndef ORVAN_FUZZSUPPORT_H
#define ORVAN_FUZZSUPPORT_H

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace FuzzSupport {

// The readers log what they refuse; at fuzzing speed that is only noise.
inline void quietMessages()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// A scratch folder of this process, removed when it ends.
inline const QTemporaryDir &scratch()
{
    static const QTemporaryDir dir;
    return dir;
}

// Writes one input into the scratch folder under name, for readers that
// take a file; empty when it cannot be written.
inline QString writeInput(const QString &name, const uint8_t *data, size_t size)
{
    const QString path = scratch().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
        return QString();
    }
    return path;
}

// An XML seed: the document element named root, filled by body.
inline bool writeXmlSeed(const QDir &folder, const QString &name, const QString &root,
                         const std::function<void(QXmlStreamWriter &)> &body)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(root);
    body(xml);
    xml.writeEndElement();
    xml.writeEndDocument();
    return !xml.hasError() && file.flush();
}

// A seed file holding data as it is.
inline bool writeSeedFile(const QDir &folder, const QString &name, const QByteArray &data)
{
    QFile file(folder.filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(data) == qint64(data.size()) && file.flush();
}

// An XML seed nested far deeper than the readers accept: the elements of
// outer, one inside the other, then depth elements named tag inside the
// last of them. Written without indentation, which would grow with the
// depth.
inline bool writeNestedXmlSeed(const QDir &folder, const QString &name, const QStringList &outer,
                               const QString &tag, int depth)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QXmlStreamWriter xml(&file);
    xml.writeStartDocument();
    for (const QString &element : outer)
        xml.writeStartElement(element);
    for (int i = 0; i < depth; ++i)
        xml.writeStartElement(tag);
    xml.writeEndDocument(); // closes every open element
    return !xml.hasError() && file.flush();
}

// As deep as the readers' tests nest: readers that build their trees
// recursively run out of stack long before.
constexpr int NestedSeedDepth = 100000;

// The main of a seed writer: "<program> <seed folder>"; write fills the
// folder and says whether every seed was written.
inline int seedMain(int argc, char *argv[], const std::function<bool(const QDir &)> &write)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    if (!write(QDir(QString::fromLocal8Bit(argv[1])))) {
        fprintf(stderr, "%s: cannot write the seeds into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}

} // namespace FuzzSupport

#endif // ORVAN_FUZZSUPPORT_H
