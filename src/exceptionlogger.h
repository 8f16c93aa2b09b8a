#ifndef LAUNCHER_EXCEPTIONLOGGER_H
#define LAUNCHER_EXCEPTIONLOGGER_H

#include <QString>

// Reports a failure that its caller handled.
class ExceptionLogger
{
public:
    static ExceptionLogger *instance();

    void logException(const QString &type, const QString &message, const QString &function, const QString &file,
                      int line);
};

#endif // LAUNCHER_EXCEPTIONLOGGER_H
