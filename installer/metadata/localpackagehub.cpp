/*
 * Keeps the record of installed packages in memory, keyed by name, and mirrors it in an XML file.
 * setFileName() comes first: it calls refresh(), which empties the hub and reads the file, one
 * Package element at a time through readPackage(). Adding, restoring, removing and clearing change
 * only the map and set a modified flag. writeToDisk(), called directly or by the destructor, looks
 * at that flag and rebuilds the whole document from the map. Reader and writer share the tag
 * names, so a new field must be added on both sides.
 */
#include "metadata/localpackagehub.h"

#include "foundation/fileutils.h"
#include "foundation/utils.h"
#include "foundation/xmlsafety.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

namespace Lumet {

class LocalPackageHub::Private
{
    Q_DECLARE_TR_FUNCTIONS(LocalPackageHub)

public:
    QString errorString;
    // Until setFileName() has read something, the hub counts as one whose file is missing, hence
    // as valid and empty.
    int error = FileMissingError;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    bool modified = false;
    QMap<QString, LocalPackage> packages;

    void readPackage(const QDomElement &element);
};

namespace {

// Case does not matter, so "TRUE" counts, but "1" or "yes" reads as false.
bool isTrue(const QDomElement &element)
{
    return element.text().toLower() == QLatin1String("true");
}

void appendText(QDomDocument &doc, QDomElement &parent, const QString &tag, const QString &text)
{
    QDomElement element = doc.createElement(tag);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

} // namespace

// Child elements may be absent or in any order: a missing one leaves the default of its field, and
// an unknown tag is skipped.
void LocalPackageHub::Private::readPackage(const QDomElement &element)
{
    if (element.isNull() || !element.hasChildNodes())
        return;

    LocalPackage info;
    for (QDomElement c = element.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        const QString tag = c.tagName();
        if (tag == QLatin1String("Name")) {
            info.name = c.text();
        } else if (tag == QLatin1String("Title")) {
            info.title = c.text();
        } else if (tag == QLatin1String("Description")) {
            info.description = c.text();
        } else if (tag == QLatin1String("Version")) {
            info.version = c.text();
            info.inheritVersionFrom = c.attribute(QLatin1String("inheritVersionFrom"));
        } else if (tag == QLatin1String("LastUpdateDate")) {
            // An empty or malformed date gives an invalid QDate, which is how a package that was
            // never updated reads back.
            info.lastUpdateDate = QDate::fromString(c.text(), Qt::ISODate);
        } else if (tag == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(c.text(), Qt::ISODate);
        } else if (tag == QLatin1String("Size")) {
            info.uncompressedSize = c.text().toULongLong();
        } else if (tag == QLatin1String("Dependencies")) {
            // Empty parts are dropped, so an empty element yields an empty list and not a list
            // with one empty name.
            info.dependencies = c.text().split(Korvex::commaSeparatorRegExp(), Qt::SkipEmptyParts);
        } else if (tag == QLatin1String("AutoDependOn")) {
            info.autoDependencies = c.text().split(Korvex::commaSeparatorRegExp(), Qt::SkipEmptyParts);
        } else if (tag == QLatin1String("ForcedInstallation")) {
            info.forcedInstallation = isTrue(c);
        } else if (tag == QLatin1String("Virtual")) {
            info.virtualComponent = isTrue(c);
        } else if (tag == QLatin1String("Checkable")) {
            info.checkable = isTrue(c);
        } else if (tag == QLatin1String("ExpandedByDefault")) {
            info.expandedByDefault = isTrue(c);
        }
    }
    // The name is the key, so of two elements with the same name the later one wins.
    packages.insert(info.name, info);
}

LocalPackageHub::LocalPackageHub()
    : d(new Private)
{}

// The result is lost here; a caller that must know about a failed write calls writeToDisk()
// beforehand.
LocalPackageHub::~LocalPackageHub()
{
    writeToDisk();
}

// Relies on the order of the codes: NoError (0) and FileMissingError (1) lie below CannotOpenError
// (2), the later ones do not. A new code has to be placed on the right side of that limit.
bool LocalPackageHub::isValid() const
{
    return d->error < CannotOpenError;
}

QString LocalPackageHub::errorString() const
{
    return d->errorString;
}

int LocalPackageHub::error() const
{
    return d->error;
}

QString LocalPackageHub::fileName() const
{
    return d->fileName;
}

// The same name again does not reread the file; refresh() does that. A new name discards changes
// not yet written to the old file, so they need a writeToDisk() first.
void LocalPackageHub::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

QString LocalPackageHub::applicationName() const
{
    return d->applicationName;
}

void LocalPackageHub::setApplicationName(const QString &name)
{
    d->applicationName = name;
}

QString LocalPackageHub::applicationVersion() const
{
    return d->applicationVersion;
}

void LocalPackageHub::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
}

QList<LocalPackage> LocalPackageHub::packageInfos() const
{
    return d->packages.values();
}

int LocalPackageHub::packageInfoCount() const
{
    return d->packages.count();
}

void LocalPackageHub::addPackage(const QString &name, const QString &version, const QString &title,
                                 const QString &description, const QStringList &dependencies,
                                 const QStringList &autoDependencies, bool forcedInstallation,
                                 bool virtualComponent, quint64 uncompressedSize,
                                 const QString &inheritVersionFrom, bool checkable,
                                 bool expandedByDefault)
{
    // An update replaces the whole record: the new title, dependencies and
    // size count from now on. Only the date of the first installation stays.
    const auto it = d->packages.constFind(name);
    const bool update = it != d->packages.constEnd();
    LocalPackage info;
    info.name = name;
    info.version = version;
    info.title = title;
    info.description = description;
    info.dependencies = dependencies;
    info.autoDependencies = autoDependencies;
    info.forcedInstallation = forcedInstallation;
    info.virtualComponent = virtualComponent;
    info.uncompressedSize = uncompressedSize;
    info.inheritVersionFrom = inheritVersionFrom;
    info.checkable = checkable;
    info.expandedByDefault = expandedByDefault;
    // Read before the insert below, which overwrites the record the iterator points to. A package
    // installed on a Monday and updated on the Friday keeps Monday here and gets Friday as
    // lastUpdateDate; a first installation leaves lastUpdateDate invalid.
    info.installDate = update ? it->installDate : QDate::currentDate();
    if (update)
        info.lastUpdateDate = QDate::currentDate();
    d->packages.insert(name, info);
    d->modified = true;
}

void LocalPackageHub::restorePackage(const LocalPackage &package)
{
    d->packages.insert(package.name, package);
    d->modified = true;
}

bool LocalPackageHub::removePackage(const QString &name)
{
    // An unknown name changes nothing and so must not cause a rewrite of the file.
    if (d->packages.remove(name) <= 0)
        return false;
    d->modified = true;
    return true;
}

void LocalPackageHub::clearPackageInfos()
{
    d->packages.clear();
    d->modified = true;
}

// The contents are emptied before anything can fail, so after an error the hub holds no packages
// rather than those of an earlier read.
void LocalPackageHub::refresh()
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packages.clear();
    d->modified = false;

    QFile file(d->fileName);
    if (!file.exists()) {
        d->error = FileMissingError;
        d->errorString = Private::tr("The file %1 does not exist.").arg(d->fileName);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        d->error = CannotOpenError;
        d->errorString = Private::tr("Cannot open %1.").arg(d->fileName);
        return;
    }

    QDomDocument doc;
    QString parseError;
    int line = 0;
    int column = 0;
    if (!Korvex::setDomContent(&doc, &file, &parseError, &line, &column)) {
        d->error = ParseError;
        d->errorString = Private::tr("Parse error in %1 at %2, %3: %4")
                             .arg(d->fileName, QString::number(line), QString::number(column),
                                  parseError);
        return;
    }
    file.close();

    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Packages")) {
        d->error = InvalidContentError;
        d->errorString = Private::tr("%1 contains invalid content: %2")
                             .arg(d->fileName,
                                  Private::tr("Root element %1 unexpected, should be 'Packages'.")
                                      .arg(root.tagName()));
        return;
    }

    for (QDomElement c = root.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        const QString tag = c.tagName();
        if (tag == QLatin1String("ApplicationName"))
            d->applicationName = c.text();
        else if (tag == QLatin1String("ApplicationVersion"))
            d->applicationVersion = c.text();
        else if (tag == QLatin1String("Package"))
            d->readPackage(c);
    }

    d->error = NoError;
    d->errorString.clear();
}

bool LocalPackageHub::writeToDisk()
{
    if (!d->modified)
        return true;
    // With no packages and no file there is nothing worth creating. If the file exists it is
    // rewritten, because its old packages must go.
    if (d->packages.isEmpty() && !QFile::exists(d->fileName))
        return true;

    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String("Packages"));
    doc.appendChild(root);
    appendText(doc, root, QLatin1String("ApplicationName"), d->applicationName);
    appendText(doc, root, QLatin1String("ApplicationVersion"), d->applicationVersion);

    for (const LocalPackage &info : qAsConst(d->packages)) {
        QDomElement package = doc.createElement(QLatin1String("Package"));
        appendText(doc, package, QLatin1String("Name"), info.name);
        appendText(doc, package, QLatin1String("Title"), info.title);
        appendText(doc, package, QLatin1String("Description"), info.description);
        appendText(doc, package, QLatin1String("Version"), info.version);
        // The attribute goes on the Version element appended just above, where readPackage() looks
        // for it.
        if (!info.inheritVersionFrom.isEmpty()) {
            package.lastChildElement(QLatin1String("Version"))
                .setAttribute(QLatin1String("inheritVersionFrom"), info.inheritVersionFrom);
        }
        // An invalid date is written as an empty string and reads back as invalid.
        appendText(doc, package, QLatin1String("LastUpdateDate"),
                   info.lastUpdateDate.toString(Qt::ISODate));
        appendText(doc, package, QLatin1String("InstallDate"), info.installDate.toString(Qt::ISODate));
        appendText(doc, package, QLatin1String("Size"), QString::number(info.uncompressedSize));
        // The list is joined with commas: "a" and "b" become "a,b". An empty one is left out,
        // which readPackage() also takes as empty.
        if (!info.dependencies.isEmpty())
            appendText(doc, package, QLatin1String("Dependencies"), info.dependencies.join(QLatin1Char(',')));
        if (!info.autoDependencies.isEmpty())
            appendText(doc, package, QLatin1String("AutoDependOn"), info.autoDependencies.join(QLatin1Char(',')));
        // Flags are written only when true, since a missing element reads as false.
        if (info.forcedInstallation)
            appendText(doc, package, QLatin1String("ForcedInstallation"), QLatin1String("true"));
        if (info.virtualComponent)
            appendText(doc, package, QLatin1String("Virtual"), QLatin1String("true"));
        if (info.checkable)
            appendText(doc, package, QLatin1String("Checkable"), QLatin1String("true"));
        if (info.expandedByDefault)
            appendText(doc, package, QLatin1String("ExpandedByDefault"), QLatin1String("true"));
        root.appendChild(package);
    }

    // Written to a side file and renamed, so that a failed write (a full
    // disk) leaves the previous record of the installation intact.
    QSaveFile file(d->fileName);
    // The order matters: commit() replaces the old file only if open and write have succeeded. On
    // failure modified stays set, so a later call tries again, while error() keeps the outcome of
    // the last read.
    if (!file.open(QIODevice::WriteOnly) || file.write(doc.toByteArray(4)) < 0 || !file.commit()) {
        d->errorString = Private::tr("Cannot write installed packages file %1: %2")
                             .arg(d->fileName, file.errorString());
        return false;
    }
    // Only after commit() does the new file stand under its final name.
    Korvex::applyFilePermissions(d->fileName, Korvex::DefaultFilePermissions);
    d->modified = false;
    return true;
}

} // namespace Lumet
