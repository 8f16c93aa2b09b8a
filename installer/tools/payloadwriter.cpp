// Writes an installer payload: the meta resource (a binary Qt resource made
// by rcc from a package folder, its Updates.xml given the real sizes of the
// components' archives), one resource collection per component with
// its archives, an empty operations block, the digest record and the trailer
// with the installer marker. Appended to a copy of a program, or written alone as a data file
// such as "installer.dat".

#include "binarycontent/binarycontent.h"
#include "binarycontent/lib7z.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <iostream>

namespace {

// The output, hashing every byte written to it while a digest is running:
// the payload's digest covers what went out, archives included, without
// reading any of it twice.
class DigestingFile : public QSaveFile
{
public:
    using QSaveFile::QSaveFile;

    void startDigest() { m_digest.reset(new Korvex::PayloadDigest); }
    // Ends the digest with extra, bytes that are still to be written.
    QByteArray finishDigest(const QByteArray &extra)
    {
        m_digest->addData(extra.constData(), extra.size());
        const QByteArray result = m_digest->result();
        m_digest.reset();
        if (result.size() != BinaryContent::DigestSize)
            throw Korvex::Error(QStringLiteral("Cannot compute the payload's digest."));
        return result;
    }

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 written = QSaveFile::writeData(data, size);
        if (m_digest && written > 0)
            m_digest->addData(data, written);
        return written;
    }

private:
    std::unique_ptr<Korvex::PayloadDigest> m_digest;
};

void appendInt64(QByteArray *bytes, qint64 value)
{
    char field[8];
    qToLittleEndian(value, field);
    bytes->append(field, 8);
}

void appendRange(QByteArray *bytes, const Range &range)
{
    appendInt64(bytes, range.start());
    appendInt64(bytes, range.length());
}

struct Component
{
    QByteArray name;
    QStringList archives;
};

struct Sizes
{
    qint64 compressed = 0;
    qint64 uncompressed = 0;
};

// What the component's archives take as downloads, and what their files
// take once extracted: the installer's free-space check and its size texts
// read these, so they must be the real ones, not what a hand once wrote.
Sizes archiveSizes(const QStringList &archives)
{
    Sizes sizes;
    for (const QString &archive : archives) {
        sizes.compressed += QFileInfo(archive).size();
        QTemporaryDir target;
        if (!target.isValid())
            throw Korvex::Error(QStringLiteral("Cannot create a temporary folder."));
        QFile in(archive);
        Korvex::openFileForReading(&in);
        try {
            Lib7z::extractArchive(&in, target.path());
        } catch (const Lib7z::SevenZipException &error) {
            throw Korvex::Error(QStringLiteral("Cannot read %1: %2").arg(archive, error.message()));
        }
        QDirIterator it(target.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            sizes.uncompressed += it.fileInfo().size();
        }
    }
    return sizes;
}

// Updates.xml with the sizes of the components the payload carries archives
// for. A file that does not parse, or names none of them, stays as it is:
// the payload then carries exactly what the package folder holds.
QByteArray withSizes(const QByteArray &updatesXml, const QMap<QString, Sizes> &sizes)
{
    QDomDocument document;
    if (sizes.isEmpty() || !document.setContent(updatesXml))
        return updatesXml;
    bool changed = false;
    for (QDomElement package = document.documentElement().firstChildElement(
             QStringLiteral("PackageUpdate"));
         !package.isNull(); package = package.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        const QString name = package.firstChildElement(QStringLiteral("Name")).text().trimmed();
        if (!sizes.contains(name))
            continue;
        QDomElement file = package.firstChildElement(QStringLiteral("UpdateFile"));
        if (file.isNull()) {
            file = package.appendChild(document.createElement(QStringLiteral("UpdateFile")))
                       .toElement();
            file.setAttribute(QStringLiteral("OS"), QStringLiteral("Any"));
        }
        file.setAttribute(QStringLiteral("CompressedSize"),
                          QString::number(sizes.value(name).compressed));
        file.setAttribute(QStringLiteral("UncompressedSize"),
                          QString::number(sizes.value(name).uncompressed));
        changed = true;
    }
    return changed ? document.toByteArray(4) : updatesXml;
}

// The package folder as one binary resource, every file under its relative
// path, with the components' sizes filled into its Updates.xml.
QByteArray metaResource(const QString &rcc, const QString &folder,
                        const QMap<QString, Sizes> &sizes)
{
    QTemporaryDir work;
    if (!work.isValid())
        throw Korvex::Error(QStringLiteral("Cannot create a temporary folder."));
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">\n");
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        QString path = it.next();
        const QString alias = root.relativeFilePath(path);
        if (alias == QLatin1String("Updates.xml")) {
            QFile original(path);
            Korvex::openFileForReading(&original);
            const QByteArray data = original.readAll();
            const QByteArray filled = withSizes(data, sizes);
            if (filled != data) {
                path = work.filePath(QStringLiteral("Updates.xml"));
                QFile copy(path);
                if (!copy.open(QIODevice::WriteOnly) || copy.write(filled) != filled.size()
                    || !copy.flush()) {
                    throw Korvex::Error(QStringLiteral("Cannot write %1: %2")
                                            .arg(path, copy.errorString()));
                }
            }
        }
        qrc += QStringLiteral("<file alias=\"%1\">%2</file>\n")
                   .arg(alias.toHtmlEscaped(), QFileInfo(path).absoluteFilePath().toHtmlEscaped());
    }
    qrc += QStringLiteral("</qresource></RCC>\n");
    QFile qrcFile(work.filePath(QStringLiteral("meta.qrc")));
    if (!qrcFile.open(QIODevice::WriteOnly) || qrcFile.write(qrc.toUtf8()) < 0)
        throw Korvex::Error(QStringLiteral("Cannot write %1.").arg(qrcFile.fileName()));
    qrcFile.close();

    const QString output = work.filePath(QStringLiteral("meta.rcc"));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(rcc, {QStringLiteral("-binary"), qrcFile.fileName(), QStringLiteral("-o"), output});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        throw Korvex::Error(QStringLiteral("rcc failed on %1.").arg(folder));
    }
    QFile result(output);
    if (!result.open(QIODevice::ReadOnly))
        throw Korvex::Error(QStringLiteral("Cannot read %1.").arg(output));
    return result.readAll();
}

Range appendFile(QFileDevice *out, const QString &path, qint64 start)
{
    QFile in(path);
    Korvex::openFileForReading(&in);
    const qint64 begin = out->pos() - start;
    Korvex::copyDeviceBytes(out, &in, in.size());
    return Range::fromStartAndLength(begin, in.size());
}

void writePayload(DigestingFile *out, const QByteArray &meta, const QList<Component> &components)
{
    const qint64 start = out->pos();
    out->startDigest();

    const Range metaSegment = Range::fromStartAndLength(out->pos() - start, meta.size());
    if (out->write(meta) != meta.size())
        throw Korvex::Error(QStringLiteral("Cannot write the meta resource."));

    const qint64 operationsBegin = out->pos() - start;
    Korvex::writeInt64(out, 0);
    Korvex::writeInt64(out, 0);
    const Range operations = Range::fromStartAndEnd(operationsBegin, out->pos() - start);

    // The archives, then each collection's table of them.
    QList<QList<QPair<QByteArray, Range>>> tables;
    for (const Component &component : components) {
        QList<QPair<QByteArray, Range>> table;
        for (const QString &archive : component.archives)
            table.append({QFileInfo(archive).fileName().toUtf8(), appendFile(out, archive, start)});
        tables.append(table);
    }
    QList<Range> tableRanges;
    for (const auto &table : qAsConst(tables)) {
        const qint64 begin = out->pos() - start;
        Korvex::writeInt64(out, table.size());
        for (const auto &entry : table) {
            Korvex::writeByteArray(out, entry.first);
            Korvex::writeRange(out, entry.second);
        }
        tableRanges.append(Range::fromStartAndEnd(begin, out->pos() - start));
    }
    const qint64 collectionsBegin = out->pos() - start;
    Korvex::writeInt64(out, components.size());
    for (int i = 0; i < components.size(); ++i) {
        Korvex::writeByteArray(out, components.at(i).name);
        Korvex::writeRange(out, tableRanges.at(i));
    }
    const Range collections = Range::fromStartAndEnd(collectionsBegin, out->pos() - start);

    // The trailer is known before it is written, so the digest, which
    // covers it too, can go before it. The record has to follow the
    // collections block directly: the collections range ending there is
    // what tells a reader that the payload has a record.
    QByteArray trailer;
    appendRange(&trailer, collections);
    appendRange(&trailer, metaSegment);
    appendRange(&trailer, operations);
    appendInt64(&trailer, 1); // meta resource segments
    const qint64 end = out->pos() + BinaryContent::DigestRecordSize + trailer.size() + 3 * 8;
    appendInt64(&trailer, end - start);
    appendInt64(&trailer, BinaryContent::InstallerMarker);
    appendInt64(&trailer, qint64(BinaryContent::ExecutableCookie));

    const QByteArray digest = out->finishDigest(trailer);
    Korvex::writeExactly(out, digest.constData(), digest.size());
    Korvex::writeInt64(out, BinaryContent::DigestMarker);
    Korvex::writeExactly(out, trailer.constData(), trailer.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes an installer payload."));
    parser.addHelpOption();
    const QCommandLineOption package(QStringLiteral("package"),
        QStringLiteral("Folder made into the meta resource (config, Updates.xml, scripts)."),
        QStringLiteral("folder"));
    const QCommandLineOption archive(QStringLiteral("archive"),
        QStringLiteral("An archive of a component, as name=file; repeatable."),
        QStringLiteral("name=file"));
    const QCommandLineOption program(QStringLiteral("program"),
        QStringLiteral("Program the payload is appended to (a copy is written)."),
        QStringLiteral("file"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("File to write."),
                                    QStringLiteral("file"));
    const QCommandLineOption rcc(QStringLiteral("rcc"), QStringLiteral("The rcc program."),
                                 QStringLiteral("file"), QStringLiteral(QT_RCC_EXECUTABLE));
    parser.addOptions({package, archive, program, output, rcc});
    parser.process(app);

    try {
        if (!parser.isSet(package) || !parser.isSet(output))
            throw Korvex::Error(QStringLiteral("Both --package and --output are needed."));
        QList<Component> components;
        QMap<QByteArray, int> byName;
        for (const QString &value : parser.values(archive)) {
            const int equals = value.indexOf(QLatin1Char('='));
            if (equals <= 0)
                throw Korvex::Error(QStringLiteral("Bad archive argument: %1").arg(value));
            const QByteArray name = value.left(equals).toUtf8();
            if (!byName.contains(name)) {
                byName.insert(name, components.size());
                components.append({name, {}});
            }
            components[byName.value(name)].archives.append(value.mid(equals + 1));
        }
        QMap<QString, Sizes> sizes;
        for (const Component &component : qAsConst(components))
            sizes.insert(QString::fromUtf8(component.name), archiveSizes(component.archives));
        const QByteArray meta = metaResource(parser.value(rcc), parser.value(package), sizes);

        DigestingFile out(parser.value(output));
        if (!out.open(QIODevice::WriteOnly))
            throw Korvex::Error(QStringLiteral("Cannot write %1.").arg(out.fileName()));
        if (parser.isSet(program)) {
            QFile in(parser.value(program));
            Korvex::openFileForReading(&in);
            Korvex::copyDeviceBytes(&out, &in, in.size());
        }
        writePayload(&out, meta, components);
        if (!out.commit())
            throw Korvex::Error(QStringLiteral("Cannot write %1.").arg(out.fileName()));
        if (parser.isSet(program)) {
            QFile::setPermissions(out.fileName(), QFile::permissions(parser.value(program)));
        }
    } catch (const Korvex::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        return 1;
    }
    return 0;
}
