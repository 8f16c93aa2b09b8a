#ifndef LUMET_TASK_H
#define LUMET_TASK_H

#include <QObject>
#include <QString>

namespace Lumet {

// Base of the updater library's long-running tasks: run, stop, pause and
// resume with capability checks, an error code and text, and progress as a
// percentage with a text. Subclasses do the work in the four do* operations
// and report through the protected report* operations.
class Task : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Task)

public:
    enum Capability {
        Pausable = 0x1,
        Stoppable = 0x2
    };

    enum Error {
        NoError = 0,
        CannotPauseError = 2,
        CannotResumeError = 3,
        CannotStopError = 4,
        UserDefinedError = 5
    };

    Task(const QString &name, int capabilities, QObject *parent = nullptr);
    ~Task() override;

    QString name() const;
    int capabilities() const;

    int error() const;
    QString errorString() const;

    bool isRunning() const;
    bool isFinished() const;
    bool isPaused() const;
    bool isStopped() const;

    int progressPercent() const;
    QString progressText() const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

public Q_SLOTS:
    void run();
    void stop();
    void pause();
    void resume();

Q_SIGNALS:
    void error(int code, const QString &errorText);
    void progressValue(int percent);
    void progressText(const QString &progressText);
    void started();
    void paused();
    void resumed();
    void stopped();
    void finished();

protected:
    virtual void doRun() = 0;
    virtual bool doStop() = 0;
    virtual bool doPause() = 0;
    virtual bool doResume() = 0;

    void reportProgress(int percent, const QString &text);
    void reportError(int code, const QString &text);
    void reportError(const QString &text);
    void reportDone();

private:
    int m_capabilities;
    QString m_name;
    int m_error = NoError;
    QString m_errorString;
    bool m_started = false;
    bool m_finished = false;
    bool m_paused = false;
    bool m_stopped = false;
    int m_progressPercent = 0;
    QString m_progressText;
    bool m_autoDelete = true;
};

} // namespace Lumet

#endif // LUMET_TASK_H
