/*
 * Scoped helpers for tests that observe or steer global state: the Qt message handler, the
 * progress coordinator and the remote client. Each one hooks in or changes that state in its
 * constructor and undoes it in its destructor, so a test holds it as a local variable around the
 * code it checks.
 */
#ifndef CORETESTHELPERS_H
#define CORETESTHELPERS_H

#include "core/progresscoordinator.h"
#include "foundation/messageboxhandler.h"
#include "remote/protocol.h"
#include "remote/remoteclient.h"

#include <QStringList>
#include <QtGlobal>

// The messages a block of code logs.
class LogCapture
{
public:
    // The lines are static because Qt takes a plain function as handler, which has no object to
    // write to. All captures share them, so a second capture inside the first empties what the
    // first collected. While one is active, messages do not reach the previous handler.
    LogCapture() { s_lines.clear(); m_previous = qInstallMessageHandler(handler); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    bool contains(const QString &text) const
    {
        for (const QString &line : s_lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : s_lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    // Where a whole line stands, for checks of the order of lines.
    int indexOf(const QString &line, int from = 0) const { return s_lines.indexOf(line, from); }
    bool containsPrefix(const QString &prefix) const
    {
        for (const QString &line : s_lines) {
            if (line.startsWith(prefix))
                return true;
        }
        return false;
    }
    static const QStringList &lines() { return s_lines; }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        s_lines.append(message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// The run's progress in percent when it shows a given line, -1 until then.
class ProgressWhenShown
{
public:
    explicit ProgressWhenShown(const QString &text)
    {
        // The connection has no context object that would end it, and the lambda uses this, so the
        // destructor has to disconnect. If the line is shown more than once, the last percentage
        // stays.
        m_connection = QObject::connect(Korvex::ProgressCoordinator::instance(),
            &Korvex::ProgressCoordinator::detailTextChanged, [this, text](const QString &shown) {
                if (shown == text)
                    value = Korvex::ProgressCoordinator::instance()->progressInPercentage();
            });
    }
    ~ProgressWhenShown() { QObject::disconnect(m_connection); }
    int value = -1;

private:
    QMetaObject::Connection m_connection;
};

// Elevation fails the way a refused prompt does, for as long as this lives.
class ElevationRefused
{
public:
    ElevationRefused()
    {
        // The variables are set before init(), so that they are already in place when the client
        // is set up.
        qputenv("ORVAN_ASSUME_ADMIN", "0");
        qputenv("ORVAN_ELEVATION", "refuse");
        qputenv("ORVAN_REMOTE_START_MS", "200");
        Korvex::RemoteClient::instance()->init(QStringLiteral("orvan-test-refused"), QStringLiteral("key"),
                                       Protocol::Mode::Production,
                                               Protocol::StartAs::Administrator);
        Korvex::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("AuthorizationError"),
                                                          QMessageBox::Cancel);
    }
    ~ElevationRefused()
    {
        qunsetenv("ORVAN_ASSUME_ADMIN");
        qunsetenv("ORVAN_ELEVATION");
        qunsetenv("ORVAN_REMOTE_START_MS");
        Korvex::RemoteClient::shutdown();
    }
};

#endif // CORETESTHELPERS_H
