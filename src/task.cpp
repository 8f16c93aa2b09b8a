/*
 * Registers the Task pointer type on construction, so queued signals can carry it.
 */
#include "src/task.h"

Task::Task(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Task *>("Task*");
}
