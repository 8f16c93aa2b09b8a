#ifndef APPTEST_H
#define APPTEST_H

// Helpers of the application's tests: the outcome of a program run, and the
// pictures GUI tests keep of what they show.

#include "common/screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QWidget>
#include <QtTest>

namespace AppTest {

struct Run
{
    int exitCode = -1; // -1 when it did not end in time, -2 when it crashed
    QString out;
    QString err;
};

// Waits for the started process to end and collects what it printed; one
// that takes longer than the timeout is killed.
inline Run finish(QProcess *process, int timeoutMs)
{
    Run result;
    if (!process->waitForStarted() || !process->waitForFinished(timeoutMs)) {
        process->kill();
        process->waitForFinished();
        return result;
    }
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
    result.out = QString::fromLocal8Bit(process->readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process->readAllStandardError());
    return result;
}

// Each window or page shown by a test is kept as a picture beside the test.
inline void saveScreenshot(QWidget *widget, const QString &name)
{
    OrvanTest::saveScreenshot(widget, QCoreApplication::applicationDirPath() + QLatin1String("/screenshots"), name);
}

} // namespace AppTest

#endif // APPTEST_H
