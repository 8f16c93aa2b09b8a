#ifndef LAUNCHER_SKIVLOG_H
#define LAUNCHER_SKIVLOG_H

#include <QDateTime>
#include <QObject>
#include <QString>

// Hands the log router's lines to the viewer stream, module "orvanlauncher".
class SkivlogWrapper : public QObject
{
    Q_OBJECT
public:
    static SkivlogWrapper *instance();
    void onLog(const QDateTime &timestamp, int type, const QString &channel, const QString &msg);

private:
    SkivlogWrapper() = default;
};

// Makes sure the viewer runs and is connected, starting "Skivlog.exe" from
// the program's folder when needed; true when connected on return.
bool connectSkivlog();
// Starts the viewer program, detached.
void startSkivlog();

#endif // LAUNCHER_SKIVLOG_H
