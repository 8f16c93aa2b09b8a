/*
 * Reads one dump from disk, lifts its annotations into form fields, posts both in a single
 * multipart request and turns the HTTP status into a Result. run() drives this: upload() first,
 * then recordUpload() after a success, and last the line in the note, which is attempted even when
 * the dump could not be opened. The outcome travels as a return value, so the members stay as the
 * constructor set them.
 */
#include "telemetry/crashuploader.h"

#include "core/fileutils.h"

#include <QDate>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

CrashUploader::CrashUploader(const QString &folder, const QString &dumpId, const QString &url)
    : m_folder(folder)
    , m_dumpId(dumpId)
    , m_url(url)
{
}

QString CrashUploader::resultName(Result result)
{
    switch (result) {
    case Rejected: return QStringLiteral("RESULT_REJECTED");
    case Succeeded: return QStringLiteral("RESULT_SUCCEEDED");
    case Throttled: return QStringLiteral("RESULT_THROTTLED");
    case Failed: break;
    }
    return QStringLiteral("RESULT_FAILED");
}

// Skips everything up to the line "annotations", then splits each line at its first tab.
// Percent-encoding keeps a tab or line feed inside a value from looking like a separator: "a%20b",
// a tab and "c%0Ad" give key "a b" and a value of two lines.
QMap<QString, QString> CrashUploader::readAnnotations(const QByteArray &dump)
{
    QMap<QString, QString> fields;
    bool inside = false;
    int start = 0;
    while (start < dump.size()) {
        int end = dump.indexOf('\n', start);
        if (end < 0)
            end = dump.size();
        const QByteArray line = dump.mid(start, end - start);
        start = end + 1;
        if (!inside) {
            inside = line == "annotations";
            continue;
        }
        const int tab = line.indexOf('\t');
        if (tab < 0)
            break; // the section ends at the first line that is not a pair
        // A key that comes twice keeps its last value.
        fields.insert(QUrl::fromPercentEncoding(line.left(tab)), QUrl::fromPercentEncoding(line.mid(tab + 1)));
    }
    return fields;
}

CrashUploader::Result CrashUploader::upload(const QMap<QString, QString> &fields, const QByteArray &dump)
{
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toUtf8());
        form->append(part);
    }
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"upload_file_minidump\"; filename=\"%1.dmp\"").arg(m_dumpId));
    file.setBody(dump);
    form->append(file);

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.post(QNetworkRequest(QUrl(m_url)), form);
    // The manager does not take ownership of the form, which must live as long as the request; as
    // the reply's child it goes with the delete below.
    form->setParent(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 30 seconds if the reply has not finished by then.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished())
        reply->abort();
    // Without an HTTP answer the attribute is empty and reads as 0, which ends as Failed: 204 is
    // Succeeded, 404 Rejected, 503 and 0 Failed.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    if (status >= 200 && status < 300)
        return Succeeded;
    if (status >= 400 && status < 500)
        return Rejected;
    return Failed;
}

void CrashUploader::recordUpload()
{
    const QString path = m_folder + QStringLiteral("/crash_history.crs");
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    int count = 0;
    QFile history;
    if (openRegularFile(history, path)) {
        const QList<QByteArray> fields = history.readAll().trimmed().split('\t');
        // The count goes on only under today's date: 2 becomes 3, while an older date or another
        // layout starts again at 1.
        if (fields.size() == 2 && QString::fromLatin1(fields.at(0)) == today)
            count = fields.at(1).toInt();
        history.close();
    }
    QString reason;
    writeFileThrough(path, today.toLatin1() + '\t' + QByteArray::number(count + 1) + '\n', &reason);
}

CrashUploader::Result CrashUploader::run()
{
    QFile dumpFile(m_folder + QLatin1Char('/') + m_dumpId + QStringLiteral(".dmp"));
    Result result = Failed;
    if (dumpFile.open(QIODevice::ReadOnly)) {
        const QByteArray dump = dumpFile.readAll();
        result = upload(readAnnotations(dump), dump);
    }
    if (result == Succeeded)
        recordUpload();
    // Appended to by writing the whole note anew: a link at its name is
    // replaced, never written through.
    const QString notePath = m_folder + QStringLiteral("/crash.txt");
    QByteArray text;
    QFile note;
    if (openRegularFile(note, notePath))
        text = note.readAll();
    text += QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toUtf8()
            + " Crash dump uploaded - " + resultName(result).toLatin1() + '\n';
    QString reason;
    writeFileThrough(notePath, text, &reason);
    return result;
}
