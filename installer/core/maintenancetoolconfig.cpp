/*
 * Saves the maintenance tool's configuration to two files in the target folder and loads it back:
 * an INI file with variables, default repositories and files to delete later, and network.xml with
 * proxies and user repositories. Writing and reading mirror each other, so a key, element name or
 * placeholder changed on one side must change on the other. Paths are stored relative to a
 * placeholder so that the folder can move, and passwords pass through a protect and unprotect
 * pair. Reading expects damaged input and checks value types, deletion paths and port numbers
 * before it uses them.
 */
#include "core/packagemanagercore_p.h"

#include "core/stagedfile.h"
#include "dataprotection/dataprotection.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/repository.h"
#include "foundation/storedvariant.h"
#include "remote/qsettingswrapper.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <new>

namespace Korvex {

namespace {

// Stands for the target folder in stored values. With target C:/Apps/Demo, the value
// C:/Apps/Demo/tools is stored as @RELOCATABLE_PATH@/tools, and a later read from D:/Demo turns it
// into D:/Demo/tools.
const QLatin1String relocatablePath("@RELOCATABLE_PATH@");
const QLatin1String variablesKey("Variables");
const QLatin1String defaultRepositoriesKey("DefaultRepositories");
const QLatin1String delayedDeletionKey("FilesForDelayedDeletion");
const QLatin1String networkFileName("network.xml");

// Values that make the tool start a program or replace its resources: they
// belong to the installer's own run and are never taken from a settings file
// that the user can write.
bool isIgnoredVariable(const QString &key)
{
    return key == QLatin1String("RunProgram") || key == QLatin1String("RunProgramArguments")
        || key == QLatin1String("RunProgramDescription")
        || key == QLatin1String("DefaultResourceReplacement");
}

// Why a file of size bytes cannot be written at path, found by writing as
// much under a private name beside it (removed again); empty when it can.
QString writeFailure(const QString &path, qint64 size)
{
    // The probe is never committed, so the file at path keeps its content whatever happens here.
    // Unbuffered writing makes a full disk show up in write() itself and not in a later flush that
    // nobody would check.
    StagedFile probe(path);
    if (!probe.openUnbuffered())
        return probe.errorString();
    // The block is at most 64 KiB, so a large size costs little memory: 150000 bytes go out as
    // 65536, 65536 and 18928. The lower bound of 1 keeps the block valid for size 0, where the
    // loop does not run and only the opening is tested.
    const QByteArray block(int(qBound<qint64>(1, size, 64 * 1024)), '\n');
    for (qint64 done = 0; done < size;) {
        const qint64 written = probe.write(block.constData(), qMin<qint64>(block.size(), size - done));
        // Zero counts as a failure too, since a write that makes no progress would keep the loop
        // going forever.
        if (written <= 0)
            return probe.errorString();
        done += written;
    }
    return QString();
}

// Passwords are stored sealed for the user. A value that does not open is
// an older file's plain password.
QString protectedPassword(const QString &password)
{
    if (password.isEmpty())
        return QString();
    QString error;
    const QByteArray blob = Platform::DataProtection::protect(password.toUtf8(), &error);
    // On failure the result is empty, so the password is missing from the file and is not written
    // there in plain form.
    if (blob.isEmpty()) {
        qWarning().noquote() << "Cannot protect a stored password, it is left out:" << error;
        return QString();
    }
    // The sealed bytes are binary, and XML text cannot hold arbitrary bytes, hence Base64.
    return QString::fromLatin1(blob.toBase64());
}

QString unprotectedPassword(const QString &text)
{
    // Strict decoding turns away text with characters outside Base64, but that alone proves
    // nothing: the plain password "test1234" is valid Base64 as well. So the decoded bytes must
    // also look sealed and then open; text that fails one of these tests is returned unchanged.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    QByteArray password;
    if (decoded && Platform::DataProtection::looksProtected(decoded.decoded)
        && Platform::DataProtection::unprotect(decoded.decoded, &password)) {
        return QString::fromUtf8(password);
    }
    return text;
}

// The absolute form of path (relative ones taken in folder) when it lies
// below folder with links in the folders resolved, else an empty string.
QString pathInsideFolder(const QString &path, const QString &folder)
{
    // canonicalFilePath() is empty for a folder that does not exist, and then no path can count as
    // inside it.
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty() || path.isEmpty())
        return QString();
    const QString absolute = QDir::cleanPath(QDir(folder).absoluteFilePath(path));
    const QFileInfo info(absolute);
    // Only the parent has to exist, so a file that is already gone still gets an answer. The last
    // name is not resolved: a link is judged by where it lies, not by where it points.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty())
        return QString();
    const QString resolved = QDir(parent).filePath(info.fileName());
    // The added slash keeps C:/App2/a.dll from passing as a file below C:/App, and it also
    // excludes the folder itself. The path lib/../../Other/a.dll taken in C:/App becomes
    // C:/Other/a.dll and gives an empty string.
    return resolved.startsWith(base + QLatin1Char('/')) ? absolute : QString();
}

void writeProxy(QXmlStreamWriter &writer, const QString &name, const QNetworkProxy &proxy)
{
    writer.writeStartElement(name);
    writer.writeTextElement(QLatin1String("Host"), proxy.hostName());
    writer.writeTextElement(QLatin1String("Port"), QString::number(proxy.port()));
    writer.writeTextElement(QLatin1String("Username"), proxy.user());
    writer.writeTextElement(QLatin1String("Password"), protectedPassword(proxy.password()));
    writer.writeEndElement();
}

quint16 readPort(const QString &text)
{
    bool ok = false;
    // Text that is no number, a negative number or a value above 65535 all give port 0: "8080"
    // stays 8080, while "70000" and "-1" become 0.
    const uint port = text.toUInt(&ok);
    return ok && port <= 0xffff ? quint16(port) : 0;
}

QNetworkProxy readProxy(QXmlStreamReader &reader)
{
    // Expects the reader on the start of the proxy element and leaves it on its end. Each branch
    // must consume its child up to the end tag, by reading its text or skipping it, or the next
    // readNextStartElement() would stop inside that child. Absent children keep the proxy's
    // defaults.
    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Host"))
            proxy.setHostName(reader.readElementText());
        else if (name == QLatin1String("Port"))
            proxy.setPort(readPort(reader.readElementText()));
        else if (name == QLatin1String("Username"))
            proxy.setUser(reader.readElementText());
        else if (name == QLatin1String("Password"))
            proxy.setPassword(unprotectedPassword(reader.readElementText()));
        else
            reader.skipCurrentElement();
    }
    return proxy;
}

QSet<Repository> readRepositories(QXmlStreamReader &reader)
{
    QSet<Repository> repositories;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Repository")) {
            reader.skipCurrentElement();
            continue;
        }
        Repository repository(QUrl(), false, false);
        // A repository without an Enabled element counts as enabled. When the element is there, 0
        // and text that is no number both switch the repository off.
        repository.setEnabled(true);
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Host"))
                repository.setUrl(QUrl(reader.readElementText()));
            else if (name == QLatin1String("Username"))
                repository.setUsername(reader.readElementText());
            else if (name == QLatin1String("Password"))
                repository.setPassword(unprotectedPassword(reader.readElementText()));
            else if (name == QLatin1String("DisplayName"))
                repository.setDisplayName(reader.readElementText());
            else if (name == QLatin1String("Enabled"))
                repository.setEnabled(reader.readElementText().toInt() != 0);
            else
                reader.skipCurrentElement();
        }
        // Of several equal entries the first one wins.
        if (!repositories.contains(repository))
            repositories.insert(repository);
    }
    return repositories;
}

} // namespace

QString PackageManagerCorePrivate::maintenanceToolBaseName() const
{
    const QString name = m_data.settings().maintenanceToolName();
    return name.isEmpty() ? QStringLiteral("maintenancetool") : name;
}

QString PackageManagerCorePrivate::maintenanceToolName() const
{
    // Both values go into one arg() call, so a "%2" that happens to be in the target folder's name
    // is not taken for a placeholder.
    return QString::fromLatin1("%1/%2").arg(targetDir(), maintenanceToolBaseName() + QLatin1String(".exe"));
}

QString PackageManagerCorePrivate::maintenanceToolIniFileName() const
{
    // Writing and reading both get the name here, so they agree on the file. With a tool named
    // Updater and no INI name set, the result is Updater.ini.
    const QString name = m_data.settings().maintenanceToolIniFile();
    return name.isEmpty() ? maintenanceToolBaseName() + QLatin1String(".ini") : name;
}

QString PackageManagerCorePrivate::installedPackagesFileName() const
{
    const QString name = m_data.value(QLatin1String("TargetConfigurationFile")).toString();
    return name.isEmpty() ? QStringLiteral("components.xml") : name;
}

void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    const QString target = targetDir();
    const QString iniPath = target + QLatin1Char('/') + maintenanceToolIniFileName();
    // Generic because it fills two unrelated classes: the real settings, and after an access error
    // a plain QSettings whose file size is then measured.
    const auto fill = [&](auto &cfg) {
        QVariantHash variables;
        const QStringList keys = m_data.keys();
        for (const QString &key : keys) {
            if (key == QLatin1String("RunProgram") || key == QLatin1String("RunProgramArguments")
                || key == QLatin1String("RunProgramDescription")) {
                continue;
            }
            // Values with a string form are stored as strings so that the target folder in them
            // can be replaced; others are stored as they are.
            QVariant value = m_data.value(key);
            if (value.canConvert<QString>())
                value = rebasePath(value.toString(), target, relocatablePath);
            variables.insert(key, value);
        }
        cfg.setValue(variablesKey, variables);

        // The key is written even when the defaults are not to be saved, which replaces an older
        // list with an empty one. The reader takes an empty list as no list and keeps the
        // repositories it already has.
        QVariantList repositories;
        if (m_data.settings().saveDefaultRepositories()) {
            const QSet<Repository> defaults = m_data.settings().defaultRepositories();
            for (const Repository &repository : defaults)
                repositories.append(QVariant::fromValue(repository));
        }
        cfg.setValue(defaultRepositoriesKey, repositories);
        cfg.setValue(delayedDeletionKey, m_filesForDelayedDeletion);
    };
    // The settings class writes through a link at the name: whatever else
    // than a file lies there makes way first.
    clearForRegularFile(iniPath);
    {
        QSettingsWrapper cfg(iniPath, QSettings::IniFormat);
        fill(cfg);
        // QSettings writes lazily, so status() tells nothing about the disk before this call has
        // forced the write.
        cfg.sync();
        if (cfg.status() != QSettings::NoError) {
            QString reason = cfg.status() == QSettings::AccessError ? tr("Access error")
                                                                     : tr("Format error");
            if (cfg.status() == QSettings::AccessError) {
                // The settings say no more than that: the same content
                // written beside the file tells the system's reason.
                QTemporaryDir scratch;
                QSettings copy(scratch.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
                fill(copy);
                copy.sync();
                // If the probe succeeds after all, its text is empty and the general reason stays.
                const QString why = writeFailure(iniPath, QFileInfo(copy.fileName()).size());
                if (!why.isEmpty())
                    reason = why;
            }
            throw Error(tr("Cannot write installer configuration to %1: %2").arg(iniPath, reason));
        }
    }
    // Comes after the scope above has closed the settings object, as its destructor may still
    // write to the file.
    applyFilePermissions(iniPath, DefaultFilePermissions);

    const QString networkPath = target + QLatin1Char('/') + networkFileName;
    StagedFile file(networkPath);
    if (file.open()) {
        QXmlStreamWriter writer(&file);
        // Must come before writeStartDocument(), which puts the encoding into the XML declaration.
        writer.setCodec("UTF-8");
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        writer.writeStartElement(QLatin1String("Network"));
        writer.writeTextElement(QLatin1String("ProxyType"), QString::number(m_data.settings().proxyType()));
        writeProxy(writer, QLatin1String("Ftp"), m_data.settings().ftpProxy());
        writeProxy(writer, QLatin1String("Http"), m_data.settings().httpProxy());

        writer.writeStartElement(QLatin1String("Repositories"));
        const QSet<Repository> repositories = m_data.settings().userRepositories();
        for (const Repository &repository : repositories) {
            writer.writeStartElement(QLatin1String("Repository"));
            writer.writeTextElement(QLatin1String("Host"), repository.url().toString());
            writer.writeTextElement(QLatin1String("Username"), repository.username());
            writer.writeTextElement(QLatin1String("Password"), protectedPassword(repository.password()));
            writer.writeTextElement(QLatin1String("Enabled"),
                                    QString::number(repository.isEnabled() ? 1 : 0));
            writer.writeEndElement();
        }
        writer.writeEndElement();
        writer.writeEndElement();
        writer.writeEndDocument();
        // The new content takes the place of network.xml only with commit(). A failure here is
        // just logged, whereas one in the INI file ends the whole call with an Error.
        if (!file.setMode(0644) || !file.commit())
            qWarning().noquote() << "Cannot write" << networkPath << ":" << file.errorText();
    }
    applyFilePermissions(networkPath, DefaultFilePermissions);
}

void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &targetFolder)
{
    const QString iniPath = targetFolder + QLatin1Char('/') + maintenanceToolIniFileName();
    const auto reportDamaged = [&iniPath] {
        qWarning().noquote() << "The maintenance settings file" << iniPath << "is damaged.";
    };
    // A damaged stored value can make the settings' own decoder ask for more
    // memory than there is; the file is then damaged, not the program.
    try {
        // Qt decodes the file's stored values with decoders that crash on
        // some damaged data of types this program never stores: such a file
        // is damaged and not read.
        if (iniHoldsOnlyPlainValues(iniPath, { qMetaTypeId<Repository>() })) {
            QSettingsWrapper cfg(iniPath, QSettings::IniFormat);
            const QVariantHash variables = cfg.value(variablesKey).toHash();
            for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
                if (isIgnoredVariable(it.key())) {
                    qDebug().noquote() << "Ignoring the stored value" << it.key();
                    continue;
                }
                // Undoes the replacement made when writing, now with the folder the file was found
                // in.
                m_data.setValue(it.key(), rebasePath(it.value().toString(), relocatablePath, targetFolder));
            }

            QSet<Repository> repositories;
            const QVariantList list = cfg.value(defaultRepositoriesKey).toList();
            for (const QVariant &variant : list)
                repositories.insert(variant.value<Repository>());
            if (!repositories.isEmpty())
                m_data.settings().setDefaultRepositories(repositories);

            // Only files of this installation may be deleted on the file's say.
            m_filesForDelayedDeletion.clear();
            const QStringList files = cfg.value(delayedDeletionKey).toStringList();
            for (const QString &file : files) {
                // An entry may be relative and is then taken in targetFolder; the list keeps the
                // absolute form.
                const QString inside = pathInsideFolder(file, targetFolder);
                if (!inside.isEmpty())
                    m_filesForDelayedDeletion.append(inside);
                else
                    qWarning().noquote() << "Ignoring the postponed deletion of" << file
                                         << "outside" << targetFolder;
            }
        } else {
            reportDamaged();
        }
    } catch (const std::bad_alloc &) {
        // Values handed over before the exception stay set, and network.xml is still read below.
        reportDamaged();
    }

    QFile file(targetFolder + QLatin1Char('/') + networkFileName);
    // A missing network.xml is normal and leaves the proxy and repository settings as they are.
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader reader(&file);
    // After a parse error atEnd() is true, so a broken file ends the loop. Whatever reached the
    // settings before that point stays.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Invalid:
            qDebug().noquote() << reader.errorString();
            break;
        case QXmlStreamReader::StartElement:
            if (reader.name() != QLatin1String("Network"))
                break;
            // Consumes the whole Network element, so the outer loop goes on behind it. The name
            // refers to the reader's own buffer and is therefore compared before anything more is
            // read.
            while (reader.readNextStartElement()) {
                const QStringRef name = reader.name();
                if (name == QLatin1String("Ftp")) {
                    m_data.settings().setFtpProxy(readProxy(reader));
                } else if (name == QLatin1String("Http")) {
                    m_data.settings().setHttpProxy(readProxy(reader));
                } else if (name == QLatin1String("Repositories")) {
                    m_data.settings().addUserRepositories(readRepositories(reader));
                } else if (name == QLatin1String("ProxyType")) {
                    m_data.settings().setProxyType(reader.readElementText().toInt());
                } else {
                    reader.skipCurrentElement();
                }
            }
            break;
        default:
            break;
        }
    }
}

} // namespace Korvex
