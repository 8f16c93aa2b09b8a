#ifndef LUMET_UPDATESINFO_H
#define LUMET_UPDATESINFO_H

#include <QList>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QVariantHash>

namespace Lumet {

// One PackageUpdate element of a repository's Updates.xml: element name ->
// value (text, a URL for "ReleaseNotes", a name -> file table for "Licenses").
struct PackageEntry
{
    QHash<QString, QVariant> data;
};

class UpdatesInfoData;

// The strict reader of a repository's Updates.xml. Copies share their data
// until one of them reads another file.
class UpdatesInfo
{
public:
    enum Error {
        NoError = 0,
        NotRead = 1,
        CannotReadFile = 2,
        InvalidXml = 3,
        InvalidContent = 4
    };

    UpdatesInfo();
    UpdatesInfo(const UpdatesInfo &other);
    UpdatesInfo &operator=(const UpdatesInfo &other);
    ~UpdatesInfo();

    bool isValid() const;
    QString fileName() const;
    // Reads the file unless it is the one read last.
    void setFileName(const QString &fileName);

    int error() const;
    QString errorString() const;

    QString applicationName() const;
    QString applicationVersion() const;

    int packageCount() const;
    QList<PackageEntry> packages() const;

private:
    QSharedDataPointer<UpdatesInfoData> d;
};

} // namespace Lumet

#endif // LUMET_UPDATESINFO_H
