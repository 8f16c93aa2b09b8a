#ifndef LUMET_LOCALPACKAGEHUB_H
#define LUMET_LOCALPACKAGEHUB_H

#include <QDate>
#include <QList>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

namespace Lumet {

// One installed package as recorded in the installed-packages file.
struct LocalPackage
{
    QString name;
    QString title;
    QString description;
    QString version;
    QString inheritVersionFrom;
    QStringList dependencies;
    QStringList autoDependencies;
    QDate lastUpdateDate;
    QDate installDate;
    bool forcedInstallation = false;
    bool virtualComponent = false;
    quint64 uncompressedSize = 0;
    bool checkable = false;
    bool expandedByDefault = false;
};

// Owns the contents of the installed-packages file: reads it, takes changes
// and writes it back when something changed (also on destruction).
class LocalPackageHub
{
    Q_DISABLE_COPY(LocalPackageHub)

public:
    enum Error {
        NoError = 0,
        FileMissingError = 1,
        CannotOpenError = 2,
        ParseError = 3,
        InvalidContentError = 4
    };

    LocalPackageHub();
    ~LocalPackageHub();

    // A hub whose file does not exist yet is valid (and empty).
    bool isValid() const;
    QString errorString() const;
    int error() const;

    QString fileName() const;
    void setFileName(const QString &fileName);

    QString applicationName() const;
    void setApplicationName(const QString &name);
    QString applicationVersion() const;
    void setApplicationVersion(const QString &version);

    QList<LocalPackage> packageInfos() const;
    int packageInfoCount() const;

    void addPackage(const QString &name, const QString &version, const QString &title,
                    const QString &description, const QStringList &dependencies,
                    const QStringList &autoDependencies, bool forcedInstallation,
                    bool virtualComponent, quint64 uncompressedSize,
                    const QString &inheritVersionFrom, bool checkable, bool expandedByDefault);
    // Puts a record back as it was, dates included.
    void restorePackage(const LocalPackage &package);
    bool removePackage(const QString &name);
    void clearPackageInfos();

    void refresh();
    // False when a modified record could not be written; errorString() then
    // tells why. Nothing to write is success.
    bool writeToDisk();

private:
    class Private;
    QScopedPointer<Private> d;
};

} // namespace Lumet

#endif // LUMET_LOCALPACKAGEHUB_H
