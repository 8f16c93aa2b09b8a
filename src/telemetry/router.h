#ifndef LAUNCHER_ROUTER_H
#define LAUNCHER_ROUTER_H

#include <QDateTime>
#include <QObject>
#include <QString>

// Carries every log message from the message handler (on whatever thread
// logged) to the log sinks on the GUI thread.
class Router : public QObject
{
    Q_OBJECT
public:
    explicit Router(QObject *parent = nullptr);

    // The process-wide router.
    static Router *instance();

signals:
    // timestamp in UTC; type 0 debug, 1 warning, 2 critical, 3 fatal, 4 info;
    // channel the logging category's name.
    void log(QDateTime timestamp, int type, QString channel, QString msg);
};

#endif // LAUNCHER_ROUTER_H
