/*
 * Finds its files through environment variables looked up at each call, so a changed variable or
 * answer file counts from the next call on.
 */
#include "standin/standin.h"

#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

namespace Standin {

QJsonObject readAnswers(const char *variable)
{
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty())
        return QJsonObject();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    // Text that is not valid JSON, or has an array at the top, also gives an empty object.
    return QJsonDocument::fromJson(file.readAll()).object();
}

void logCall(const char *variable, const QJsonObject &call)
{
    static QMutex mutex;
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty())
        return;
    QMutexLocker locker(&mutex);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace Standin
