#ifndef REPOSITORYFIXTURE_H
#define REPOSITORYFIXTURE_H

#include "../metadata/contentserver.h"

#include "binarycontent/lib7z.h"
#include "common/orvantest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

// Writes online repositories for the tests: an Updates.xml over N packages,
// "<name>/<version>meta.7z" holding "<name>/installscript.qs", and
// "<name>/<version>data.7z" with its ".sha1".
class RepositoryFixture
{
public:
    struct Package
    {
        explicit Package(const QString &n, const QString &v = QStringLiteral("1.0"),
                         bool withMeta = true, bool withData = false)
            : name(n), version(v), meta(withMeta), data(withData) {}

        QString name;
        QString version;
        bool meta;                 // has a Script element and a meta archive
        bool data;                 // has a data archive with ".sha1"
        QString sha1Override;      // SHA1 element text instead of the real digest
        QString extraXml;          // further child elements of the PackageUpdate
        QByteArray script = "function Component() {}\n"; // installscript.qs
        QString dataFolder = QStringLiteral("payload"); // the data archive's one folder
    };

    static QByteArray sha1Hex(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
    }

    // Creates the repository in dir and returns the Updates.xml text.
    static QByteArray write(const QString &dir, const QList<Package> &packages,
                            const QString &rootExtra = QString())
    {
        QByteArray xml = "<Updates>\n<ApplicationName>{AnyApplication}</ApplicationName>\n"
                         "<ApplicationVersion>1.0</ApplicationVersion>\n";
        xml += rootExtra.toUtf8();
        for (const Package &package : packages) {
            QByteArray entry = "<PackageUpdate><Name>" + package.name.toUtf8() + "</Name><Version>"
                + package.version.toUtf8() + "</Version><DisplayName>" + package.name.toUtf8()
                + "</DisplayName>";
            if (package.meta) {
                const QString archive = dir + QStringLiteral("/%1/%2meta.7z").arg(package.name, package.version);
                makeArchive(archive, package.name, QStringLiteral("installscript.qs"),
                            package.script);
                const QByteArray digest = package.sha1Override.isNull()
                    ? sha1Hex(archive) : package.sha1Override.toUtf8();
                entry += "<Script>installscript.qs</Script><SHA1>" + digest + "</SHA1>";
            }
            if (package.data) {
                const QString archive = dir + QStringLiteral("/%1/%2data.7z").arg(package.name, package.version);
                makeArchive(archive, package.dataFolder, QStringLiteral("file.txt"),
                            "content of " + package.name.toUtf8());
                OrvanTest::writeFile(archive + QStringLiteral(".sha1"), sha1Hex(archive));
                // The core puts the version in front of the name.
                entry += "<DownloadableArchives>data.7z</DownloadableArchives>";
            }
            entry += package.extraXml.toUtf8() + "</PackageUpdate>\n";
            xml += entry;
        }
        xml += "</Updates>\n";
        OrvanTest::writeFile(dir + QStringLiteral("/Updates.xml"), xml);
        return xml;
    }

    // A 7z whose only entry is "<folder>/<file>".
    static void makeArchive(const QString &archive, const QString &folder, const QString &file,
                            const QByteArray &content)
    {
        QTemporaryDir staging;
        OrvanTest::writeFile(staging.filePath(folder + QLatin1Char('/') + file), content);
        QDir().mkpath(QFileInfo(archive).absolutePath());
        Lib7z::createArchive(archive, QStringList{ staging.filePath(folder) });
    }

    // A 7z of a whole repository folder (its content at the archive's root).
    static void compress(const QString &repository, const QString &archive)
    {
        QStringList sources;
        for (const QFileInfo &entry : QDir(repository).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries))
            sources.append(entry.absoluteFilePath());
        Lib7z::createArchive(archive, sources);
    }

    // Folders the jobs made in the temporary folder with the given prefix.
    static QStringList temporaryFolders(const QString &prefix)
    {
        return QDir(QDir::tempPath()).entryList(QStringList{ prefix + QLatin1Char('*') },
                                                QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

#endif // REPOSITORYFIXTURE_H
