/*
 * Writes a failure to Qt's log twice, as a short debug line and as a critical one with its place.
 */
#include "src/exceptionlogger.h"

#include <QDebug>

ExceptionLogger *ExceptionLogger::instance()
{
    static ExceptionLogger logger;
    return &logger;
}

void ExceptionLogger::logException(const QString &type, const QString &message, const QString &function,
                                   const QString &file, int line)
{
    Q_UNUSED(line)
    qDebug() << "ExceptionLogger::logException" << type << message;
    // noquote() keeps quotation marks and escapes out of the texts.
    qCritical().noquote() << type << file << "in" << function << ":" << message;
}
