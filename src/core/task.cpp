/*
 * Registers Task pointers so that queued connections can carry finished().
 */
#include "core/task.h"

Task::Task(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Task *>("Task*");
}
