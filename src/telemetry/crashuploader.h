#ifndef LAUNCHER_CRASHUPLOADER_H
#define LAUNCHER_CRASHUPLOADER_H

#include <QMap>
#include <QString>

// The separate program a crashed launcher starts: posts one dump with its
// annotations as a multipart form, adds the result line to crash.txt and,
// after a successful upload, keeps crash_history.crs (date and the number
// of uploads on it).
class CrashUploader
{
public:
    enum Result { Failed = 0, Rejected = 1, Succeeded = 2, Throttled = 3 };

    CrashUploader(const QString &folder, const QString &dumpId, const QString &url);

    // Uploads and records the outcome; returns it.
    Result run();

    // The annotations section of a dump, decoded.
    static QMap<QString, QString> readAnnotations(const QByteArray &dump);
    static QString resultName(Result result);

private:
    Result upload(const QMap<QString, QString> &fields, const QByteArray &dump);
    void recordUpload();

    QString m_folder;
    QString m_dumpId;
    QString m_url;
};

#endif // LAUNCHER_CRASHUPLOADER_H
