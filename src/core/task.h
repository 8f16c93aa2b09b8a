#ifndef LAUNCHER_TASK_H
#define LAUNCHER_TASK_H

#include <QObject>
#include <QString>

// One piece of content work: started once by the scheduler, it works
// asynchronously and announces its end with finished(), its error code set.
// The creator names it (property "name"), schedules it and deletes it after
// finished(); nothing else owns it.
class Task : public QObject
{
    Q_OBJECT
public:
    explicit Task(QObject *parent = nullptr);

    int errorCode() const { return m_errorCode; }
    QString errorString() const { return m_errorString; }
    bool hasError() const { return m_errorCode != 0; }

public slots:
    virtual void go() = 0;
    virtual void cancel() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;

signals:
    void finished(Task *task);

protected:
    int m_errorCode = 0;
    QString m_errorString;
};

Q_DECLARE_METATYPE(Task *)

#endif // LAUNCHER_TASK_H
