/*
 * Reads a repository's Updates.xml into an application name, a version and a list of package
 * tables. UpdatesInfo is a thin handle on shared data; setFileName() clears the old content and
 * starts parseFile(), which passes each PackageUpdate element to parsePackageUpdateElement().
 * Reading is all or nothing as far as isValid() tells: the first problem sets an error and ends
 * the parse, and NoError is set only at the very end. Callers should check isValid() before they
 * use the packages, because those read before a problem stay in the list.
 */
#include "metadata/updatesinfo.h"

#include "foundation/utils.h"
#include "foundation/xmlsafety.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QUrl>

namespace Lumet {

class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(Lumet::UpdatesInfoData)

public:
    int error = UpdatesInfo::NotRead;
    QString errorString;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    QList<PackageEntry> packages;

    void parseFile(const QString &fileName);
    bool parsePackageUpdateElement(const QDomElement &element);
    void setInvalidContentError(const QString &detail);
};

namespace {

// Picks the text for the current locale among repeated elements of one tag. With the locale de_DE,
// an unmarked element is stored first, a later one marked "de" replaces it because "de_DE" starts
// with "de", and one marked "fr" changes nothing.
void applyLocalizedText(const QDomElement &element, QHash<QString, QVariant> &table)
{
    const QString lang = element.attribute(QLatin1String("xml:lang")).toLower();
    if (!table.contains(element.tagName()) && lang.isEmpty())
        table.insert(element.tagName(), element.text());
    if (QLocale().name().startsWith(lang, Qt::CaseInsensitive))
        table.insert(element.tagName(), element.text());
}

} // namespace

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContent;
    errorString = tr("Updates.xml contains invalid content: %1").arg(detail);
}

// Appends to packages and does not reset the fields, so the caller has to clear them first, as
// setFileName() does.
void UpdatesInfoData::parseFile(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        error = UpdatesInfo::CannotReadFile;
        errorString = tr("Cannot read \"%1\"").arg(name);
        return;
    }

    QDomDocument doc;
    QString parseError;
    int line = 0;
    int column = 0;
    if (!Korvex::setDomContent(&doc, &file, &parseError, &line, &column)) {
        error = UpdatesInfo::InvalidXml;
        // The four values go into one arg() call, which fills all places in a single pass; a "%1"
        // inside the file name or the parser's message is then left as it is.
        errorString = tr("Parse error in %1 at %2, %3: %4")
                          .arg(name, QString::number(line), QString::number(column), parseError);
        return;
    }

    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Updates")) {
        setInvalidContentError(tr("Root element %1 unexpected, should be \"Updates\".")
                                   .arg(root.tagName()));
        return;
    }

    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("ApplicationName")) {
            applicationName = child.text();
        } else if (tag == QLatin1String("ApplicationVersion")) {
            applicationVersion = child.text();
        } else if (tag == QLatin1String("PackageUpdate")) {
            // One bad package makes the whole file invalid, and UpdateFinder then leaves out that
            // source.
            if (!parsePackageUpdateElement(child))
                return; // the error is set already
        }
    }

    // Checked after the loop because the elements may come in any order. An empty element counts
    // as missing.
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }

    errorString.clear();
    error = UpdatesInfo::NoError;
}

// Fills a local entry and appends it only when the required elements are there, so an incomplete
// package never gets into the list. It returns false with the error already set.
bool UpdatesInfoData::parsePackageUpdateElement(const QDomElement &element)
{
    PackageEntry entry;
    // A reference, so whatever goes into table ends up in entry. A plain element that is repeated
    // overwrites the earlier value.
    QHash<QString, QVariant> &table = entry.data;
    QMap<QString, QString> localizedDescriptions;

    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("ReleaseNotes")) {
            // Tolerant mode lets Qt correct small mistakes in the address, such as an unencoded
            // space.
            table.insert(tag, QUrl(child.text(), QUrl::TolerantMode));
        } else if (tag == QLatin1String("Licenses")) {
            QHash<QString, QVariant> licenses;
            for (QDomElement license = child.firstChildElement(QLatin1String("License"));
                 !license.isNull(); license = license.nextSiblingElement(QLatin1String("License"))) {
                licenses.insert(license.attribute(QLatin1String("name")),
                                license.attribute(QLatin1String("file")));
            }
            // The key is left out when no license is listed, so its presence means there is at
            // least one.
            if (!licenses.isEmpty())
                table.insert(tag, licenses);
        } else if (tag == QLatin1String("Version")) {
            // The attribute is stored under a key of its own next to the version text, and is
            // empty when the element does not have it.
            table.insert(QLatin1String("inheritVersionFrom"),
                         child.attribute(QLatin1String("inheritVersionFrom")));
            table.insert(tag, child.text());
        } else if (tag == QLatin1String("DisplayName")) {
            applyLocalizedText(child, table);
        } else if (tag == QLatin1String("Description")) {
            // An unmarked description is stored at once as the fallback and also filed as "en" for
            // the choice below. The keys of the map are lower case to match the lookup.
            if (!child.hasAttribute(QLatin1String("xml:lang")))
                table.insert(tag, child.text());
            const QString lang = child.attribute(QLatin1String("xml:lang"), QLatin1String("en"));
            localizedDescriptions.insert(lang.toLower(), child.text());
        } else if (tag == QLatin1String("UpdateFile")) {
            // The sizes are attributes of UpdateFile; they are lifted to keys of the package
            // itself and stay strings.
            table.insert(QLatin1String("CompressedSize"),
                         child.attribute(QLatin1String("CompressedSize")));
            table.insert(QLatin1String("UncompressedSize"),
                         child.attribute(QLatin1String("UncompressedSize")));
        } else {
            // Everything else is kept as plain text under its tag, which is how Name and
            // ReleaseDate get into the table.
            table.insert(tag, child.text());
        }
    }

    // Goes through the user's languages in order of preference, and the first candidate with a
    // description wins. If none matches, the unmarked description stays, or there is none at all.
    bool chosen = false;
    const QStringList languages = QLocale().uiLanguages();
    for (const QString &language : languages) {
        const QStringList candidates = Korvex::localeFallbackNames(language.toLower());
        for (const QString &candidate : candidates) {
            if (localizedDescriptions.contains(candidate)) {
                table.insert(QLatin1String("Description"), localizedDescriptions.value(candidate));
                chosen = true;
                break;
            }
        }
        if (chosen)
            break;
    }

    // These checks ask only whether the element was there; one with empty text passes.
    if (!table.contains(QLatin1String("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!table.contains(QLatin1String("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!table.contains(QLatin1String("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }

    packages.append(entry);
    return true;
}

UpdatesInfo::UpdatesInfo()
    : d(new UpdatesInfoData)
{}

// Defaulted here and not in the header because the shared pointer needs the complete
// UpdatesInfoData to copy or delete it.
UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

bool UpdatesInfo::isValid() const
{
    return d->error == NoError;
}

QString UpdatesInfo::fileName() const
{
    return d->fileName;
}

// Using d in this non-const method detaches it from any copies, so they keep what they had read.
// The same name again returns early, even if the file has changed on disk or the last read failed.
void UpdatesInfo::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packages.clear();
    d->fileName = fileName;
    // Runs after the fields are cleared, since a failed parse would otherwise leave the packages
    // of the previous file in place.
    d->parseFile(fileName);
}

int UpdatesInfo::error() const
{
    return d->error;
}

QString UpdatesInfo::errorString() const
{
    return d->errorString;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::packageCount() const
{
    return d->packages.count();
}

QList<PackageEntry> UpdatesInfo::packages() const
{
    return d->packages;
}

} // namespace Lumet
