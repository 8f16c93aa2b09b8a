#ifndef LAUNCHER_LOGGERBASE_H
#define LAUNCHER_LOGGERBASE_H

#include <QDateTime>
#include <QObject>
#include <QString>

// A sink of the log router. Runs of identical lines (same type, channel and
// text) are collapsed: the first is written, then one line per 100 copies
// and, when another line comes, one for the copies still pending.
class LoggerBase : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void outputMessage(const QDateTime &timestamp, const QString &level, const QString &channel,
                               const QString &msg, int repeated) = 0;

public slots:
    void onLog(const QDateTime &timestamp, int type, const QString &channel, const QString &msg);

protected:
    QDateTime lastTimestamp;
    int lastType = 0;
    QString lastLevel;
    QString lastMessage;
    QString lastChannel;
    int repeatCount = 0;
};

#endif // LAUNCHER_LOGGERBASE_H
