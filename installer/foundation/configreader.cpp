// Reading the installer configuration file into a Korvex::Settings.

#include "foundation/settings.h"
#include "foundation/settings_p.h"

#include "foundation/errors.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace Korvex {

namespace {

// Element names are compared with these exactly, including case, so "name" is not taken for
// "Name".
const QLatin1String scInstaller("Installer");
const QLatin1String scPrefix("Prefix");
const QLatin1String scName("Name");
const QLatin1String scVersion("Version");
const QLatin1String scTranslations("Translations");
const QLatin1String scTranslation("Translation");
const QLatin1String scRunProgramArguments("RunProgramArguments");
const QLatin1String scArgument("Argument");
const QLatin1String scRemoteRepositories("RemoteRepositories");
const QLatin1String scRepositoryCategories("RepositoryCategories");
const QLatin1String scRepositoryCategoryDisplayName("RepositoryCategoryDisplayName");
// Differs from the constant above only in the case of one letter. This spelling is the element
// looked for in the file; the other is the key under which its text is stored.
const QLatin1String scRepositoryCategoryDisplayname("RepositoryCategoryDisplayname");
const QLatin1String scRepository("Repository");
const QLatin1String scUrl("Url");
const QLatin1String scUsername("Username");
const QLatin1String scPassword("Password");
const QLatin1String scDisplayName("DisplayName");
const QLatin1String scEnabled("Enabled");
const QLatin1String scTooltip("Tooltip");
const QLatin1String scPreselected("Preselected");
// The leading colon makes this a path in the Qt resource system, not on disk.
const QLatin1String scOverrideConfig(":/overrideconfig.xml");

// The children "Installer" may have; each may occur once.
const QStringList &allowedElements()
{
    // Built once, on the first call. A name missing here is an error in strict mode; in relaxed
    // mode it is reported and its text is stored all the same.
    static const QStringList elements = {
        QStringLiteral("Name"), QStringLiteral("Version"), QStringLiteral("Title"),
        QStringLiteral("Publisher"), QStringLiteral("ProductUrl"), QStringLiteral("TargetDir"),
        QStringLiteral("AdminTargetDir"), QStringLiteral("InstallerApplicationIcon"),
        QStringLiteral("InstallerWindowIcon"), QStringLiteral("Logo"),
        QStringLiteral("Watermark"), QStringLiteral("Banner"), QStringLiteral("Background"),
        QStringLiteral("StartMenuDir"), QStringLiteral("MaintenanceToolName"),
        QStringLiteral("MaintenanceToolIniFile"), QStringLiteral("RemoveTargetDir"),
        QStringLiteral("RunProgram"), QStringLiteral("RunProgramArguments"),
        QStringLiteral("RunProgramDescription"), QStringLiteral("DependsOnLocalInstallerBinary"),
        QStringLiteral("AllowSpaceInPath"), QStringLiteral("AllowNonAsciiCharacters"),
        QStringLiteral("DisableAuthorizationFallback"), QStringLiteral("WizardStyle"),
        QStringLiteral("StyleSheet"), QStringLiteral("TitleColor"),
        QStringLiteral("WizardDefaultWidth"), QStringLiteral("WizardDefaultHeight"),
        QStringLiteral("RepositorySettingsPageVisible"), QStringLiteral("TargetConfigurationFile"),
        QStringLiteral("RemoteRepositories"), QStringLiteral("Translations"),
        QStringLiteral("UrlQueryString"), QStringLiteral("ControlScript"),
        QStringLiteral("ChinaInstaller"), QStringLiteral("UninstallerComments"),
        QStringLiteral("CreateLocalRepository"), QStringLiteral("InstallActionColumnVisible"),
        QStringLiteral("SupportsModify"), QStringLiteral("AllowUnstableComponents"),
        QStringLiteral("SaveDefaultRepositories"), QStringLiteral("RepositoryCategories")
    };
    return elements;
}

QString unexpectedElement(const QStringRef &name)
{
    return QString::fromLatin1("Unexpected element \"%1\".").arg(name);
}

// Takes the name of the element that carries the attribute, not the name of the attribute itself.
QString unexpectedAttribute(const QStringRef &name)
{
    return QString::fromLatin1("Unexpected attribute for element \"%1\".").arg(name);
}

// Reads past an element that was reported (relaxed mode) or is of no
// interest, so that the loop around it goes on with its next sibling instead
// of ending at the element's end tag and dropping the rest of the file.
void skipUnhandled(QXmlStreamReader &reader)
{
    // In strict mode the report before this call has put the reader into its error state, so
    // nothing more is read. The start element check matters because skipCurrentElement() reads on
    // to the end of the element that is open at that point.
    if (!reader.hasError() && reader.isStartElement())
        reader.skipCurrentElement();
}

// Treats an absent key and an empty text alike, which setDefault in readConfigFile does not. Text
// made up of blanks is not empty here.
bool isMissingOrEmpty(const Settings &settings, const QString &key)
{
    return !settings.hasKey(key) || settings.value(key).toString().isEmpty();
}

} // namespace

// Strict mode turns the message into a reader error: the reading loops then run out by themselves
// and readConfigFile throws it with its position. Relaxed mode only logs it and leaves the reader
// where it is, so the caller has to read or skip the element itself.
void Settings::reportReaderError(QXmlStreamReader &reader, const QString &message, ReadMode mode)
{
    if (mode == Strict) {
        reader.raiseError(message);
        return;
    }
    // Only a file has a name to show; for another device the message is logged without a position.
    if (const QFile *file = qobject_cast<const QFile *>(reader.device())) {
        qWarning().noquote().nospace()
            << "Ignoring following settings reader error in " << file->fileName() << ", line "
            << reader.lineNumber() << ", column " << reader.columnNumber() << ": " << message;
    } else {
        qWarning("Ignoring following settings reader error: %s", qPrintable(message));
    }
}

// Collects item elements and plain text into one list, in document order. Plain text is split at
// white space, while an item stays whole: the text "a b" gives two entries, but an Argument
// element holding "a b" gives one. lowerCase applies to item elements only. Expects the reader to
// stand on the start tag of the list.
QStringList Settings::readStringList(QXmlStreamReader &reader, ReadMode mode,
                                     const QString &itemName, bool lowerCase)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QStringList list;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // In relaxed mode a stray attribute or element is reported and
            // passed by; the rest of the list and of the file still counts.
            if (!reader.attributes().isEmpty())
                reportReaderError(reader, unexpectedAttribute(reader.name()), mode);
            // True here after a strict report, or if the document is broken; what was collected so
            // far goes back and the caller finds the error in the reader.
            if (reader.hasError())
                return list;
            if (reader.name() != itemName) {
                reportReaderError(reader, unexpectedElement(reader.name()), mode);
                skipUnhandled(reader);
                break;
            }
            // Leaves the reader on the end tag of the item. An element nested inside an item is a
            // reader error in both modes, since readElementText() is used with its default
            // behaviour.
            list.append(lowerCase ? reader.readElementText().toLower() : reader.readElementText());
            break;
        case QXmlStreamReader::Characters:
            if (!reader.isWhitespace())
                list.append(reader.text().toString().split(whiteSpace, Qt::SkipEmptyParts));
            break;
        // This end tag is that of the list itself, because the end tags of items and of skipped
        // elements have been consumed above.
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            return list;
        default:
            break;
        }
    }
    return list;
}

// Serves both the plain repository list and a single category. The category's own elements are
// accepted only if all three output pointers are given; otherwise they are reported like unknown
// ones. The outputs keep the caller's values for elements that do not occur.
QSet<Repository> Settings::readRepositories(QXmlStreamReader &reader, bool isDefault,
                                            ReadMode mode, QString *displayName,
                                            bool *preselected, QString *tooltip)
{
    const bool inCategory = displayName && preselected && tooltip;
    QSet<Repository> set;
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == scRepository) {
            Repository repository(QUrl(), isDefault);
            while (reader.readNextStartElement()) {
                const QStringRef child = reader.name();
                if (child == scUrl) {
                    // Tolerant mode lets QUrl correct small mistakes, such as a space in the
                    // address, instead of rejecting it.
                    repository.setUrl(QUrl(reader.readElementText(), QUrl::TolerantMode));
                } else if (child == scUsername) {
                    repository.setUsername(reader.readElementText());
                } else if (child == scPassword) {
                    repository.setPassword(reader.readElementText());
                } else if (child == scDisplayName) {
                    repository.setDisplayName(reader.readElementText());
                } else if (child == scEnabled) {
                    // Read as a decimal number: "1" enables the repository and "0" disables it.
                    // Text such as "true" does not parse, gives 0 and disables it too, unlike
                    // Preselected below, which looks for exactly that word.
                    repository.setEnabled(reader.readElementText().toInt(nullptr, 10) != 0);
                } else {
                    reportReaderError(reader, unexpectedElement(child), mode);
                    if (!reader.attributes().isEmpty())
                        reportReaderError(reader, unexpectedAttribute(child), mode);
                    skipUnhandled(reader);
                }
            }
            // The name is taken from what has been read so far, so a category's DisplayName has to
            // come before its Repository elements; a repository read ahead of it gets no category
            // name from here.
            if (inCategory && !displayName->isEmpty())
                repository.setCategoryName(*displayName);
            // After a reader error the repository may be only half filled, so it is left out.
            if (!reader.hasError())
                set.insert(repository);
        } else if (inCategory && name == scDisplayName) {
            *displayName = reader.readElementText();
        } else if (inCategory && name == scTooltip) {
            *tooltip = reader.readElementText();
        } else if (inCategory && name == scPreselected) {
            *preselected = reader.readElementText() == QLatin1String("true");
        } else if (!inCategory
                   && (name == scDisplayName || name == scTooltip || name == scPreselected)) {
            // These describe a category; outside one nothing can take them.
            reportReaderError(reader, unexpectedElement(name), mode);
            skipUnhandled(reader);
        } else {
            reportReaderError(reader, unexpectedElement(name), mode);
            if (!reader.attributes().isEmpty())
                reportReaderError(reader, unexpectedAttribute(name), mode);
            skipUnhandled(reader);
        }
    }
    return set;
}

// Reads the categories and, through heading, the title shared by them. heading must point to a
// string, which stays as it was if the element does not occur.
QSet<RepositoryCategory> Settings::readRepositoryCategories(QXmlStreamReader &reader,
                                                            bool isDefault, ReadMode mode,
                                                            QString *heading)
{
    QSet<RepositoryCategory> set;
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        // The same element name as for the plain list at the top level, but here each occurrence
        // describes one category.
        if (name == scRemoteRepositories) {
            QString displayName;
            QString tooltip;
            bool preselected = false;
            // Passing all three pointers switches readRepositories to category mode. They are
            // fresh for each category, so a missing DisplayName or Tooltip does not carry over
            // from the one before.
            const QSet<Repository> repositories = readRepositories(reader, isDefault, mode,
                                                                   &displayName, &preselected,
                                                                   &tooltip);
            RepositoryCategory category;
            category.setDisplayName(displayName);
            category.setTooltip(tooltip);
            // A category starts out disabled unless its Preselected text is exactly "true".
            category.setEnabled(preselected);
            category.setRepositories(repositories);
            // The first category of a name stays.
            if (!set.contains(category))
                set.insert(category);
        } else if (name == scRepositoryCategoryDisplayname) {
            *heading = reader.readElementText();
        } else {
            // Anything else is no concern of the categories.
            skipUnhandled(reader);
        }
    }
    return set;
}

// Works in fixed stages: open the file, check the root, read its children, throw on a reader
// error, insist on a name and a version, then fill in defaults. The defaults come last so that
// they see what the file has set. Failures leave as an Error in either mode.
Settings Settings::readConfigFile(const QString &path, const QString &prefix, ReadMode mode)
{
    // A compiled-in override replaces the whole file; nothing is merged.
    QFile file(path);
    if (QFile::exists(scOverrideConfig))
        file.setFileName(scOverrideConfig);

    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(tr("Cannot open settings file %1 for reading: %2")
                        .arg(path, file.errorString()));
    }

    QXmlStreamReader reader(&file);
    // A wrong root is an error even in relaxed mode. If there is no root at all, the reader
    // already holds an error of its own; either way the loop below does not run and the check
    // after it throws.
    if (reader.readNextStartElement() && reader.name() != scInstaller) {
        reader.raiseError(QString::fromLatin1("Unexpected element \"%1\" as root element.")
                              .arg(reader.name()));
    }

    Settings s;
    // Stored before the elements are read, so an element named "Prefix" would run into the
    // duplicate check below.
    s.d->m_data.replace(scPrefix, prefix);

    const QStringList &elements = allowedElements();
    while (reader.readNextStartElement()) {
        // Copied into a string because it is still needed as the key after the content of the
        // element has been read and the reader has moved on.
        const QString name = reader.name().toString();
        // In relaxed mode an unknown element is not skipped: it goes on to the last branch below
        // and is stored under its own name.
        if (!elements.contains(name))
            reportReaderError(reader, unexpectedElement(reader.name()), mode);
        if (!reader.attributes().isEmpty())
            reportReaderError(reader, unexpectedAttribute(reader.name()), mode);
        // Always an error: a second value would silently win over the first.
        if (s.d->m_data.contains(name)) {
            reader.raiseError(QString::fromLatin1("Element \"%1\" has been defined before.")
                                  .arg(name));
        }
        // Catches strict reports as well as the duplicate, before the element's content is
        // touched; the error is thrown after the loop.
        if (reader.hasError())
            break;

        if (name == scTranslations) {
            // Translation names are put in lower case; the program arguments in the next branch
            // keep their case, as it may matter to the program.
            s.d->m_data.replace(name, readStringList(reader, mode, scTranslation, true));
        } else if (name == scRunProgramArguments) {
            s.d->m_data.replace(name, readStringList(reader, mode, scArgument, false));
        } else if (name == scRemoteRepositories) {
            // Without the output pointers, elements that describe a category are reported here.
            s.addDefaultRepositories(readRepositories(reader, true, mode));
        } else if (name == scRepositoryCategories) {
            QString heading;
            s.addRepositoryCategories(readRepositoryCategories(reader, true, mode, &heading));
            // Without a heading the key stays absent instead of holding an empty text.
            if (!heading.isEmpty())
                s.d->m_data.replace(scRepositoryCategoryDisplayName, heading);
        } else {
            // Text in nested elements is dropped without an error: "My <b>App</b>" is stored as
            // "My ", with its trailing blank.
            s.d->m_data.replace(name, reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }

    // The single exit for malformed XML, strict reports, a wrong root and duplicates. It has to
    // come before the checks below, which would otherwise blame a missing name for a file that was
    // only read in part.
    if (reader.hasError()) {
        throw Error(QString::fromLatin1("Error in %1, line %2, column %3: %4")
                        .arg(path)
                        .arg(reader.lineNumber())
                        .arg(reader.columnNumber())
                        .arg(reader.errorString()));
    }

    if (isMissingOrEmpty(s, scName))
        throw Error(QString::fromLatin1("Missing or empty <Name> tag in %1.").arg(file.fileName()));
    if (isMissingOrEmpty(s, scVersion))
        throw Error(QString::fromLatin1("Missing or empty <Version> tag in %1.").arg(file.fileName()));

    QMultiHash<QString, QVariant> &data = s.d->m_data;
    // Fills in a key that is absent. An element that is present but empty counts as set and keeps
    // its empty value.
    const auto setDefault = [&data](const QString &key, const QVariant &value) {
        if (!data.contains(key))
            data.insert(key, value);
    };
    setDefault(QStringLiteral("InstallerApplicationIcon"), QStringLiteral(":/installer"));
    setDefault(QStringLiteral("InstallerWindowIcon"), QStringLiteral(":/installer.ico"));
    setDefault(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));

    // From here on an empty value is filled in as well. That calls for replace(), since insert()
    // on a multi-hash would add a second value beside the empty one.
    if (isMissingOrEmpty(s, QStringLiteral("MaintenanceToolName"))) {
        // The older key wins over the built-in name: with "UninstallerName" stored as "remove",
        // the tool is called "remove". That key is not among the allowed elements, so a file can
        // supply it only in relaxed mode.
        data.replace(QStringLiteral("MaintenanceToolName"),
                     data.value(QStringLiteral("UninstallerName"),
                                QStringLiteral("maintenancetool")).toString());
    }
    if (isMissingOrEmpty(s, QStringLiteral("TargetConfigurationFile")))
        data.replace(QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml"));
    // Has to follow the tool name, because the fallback is built from maintenanceToolName() with
    // ".ini" added.
    if (isMissingOrEmpty(s, QStringLiteral("MaintenanceToolIniFile"))) {
        data.replace(QStringLiteral("MaintenanceToolIniFile"),
                     data.value(QStringLiteral("UninstallerIniFile"),
                                s.maintenanceToolName() + QLatin1String(".ini")).toString());
    }

    // These defaults are stored as booleans, while values from the file are strings.
    // QVariant::toBool() reads both, taking "false", "0" and an empty string as false.
    setDefault(QStringLiteral("DependsOnLocalInstallerBinary"), false);
    setDefault(QStringLiteral("RepositorySettingsPageVisible"), true);
    setDefault(QStringLiteral("CreateLocalRepository"), false);
    setDefault(QStringLiteral("InstallActionColumnVisible"), false);
    setDefault(QStringLiteral("AllowUnstableComponents"), false);
    setDefault(QStringLiteral("SaveDefaultRepositories"), true);

    return s;
}

} // namespace Korvex
