#ifndef PLATFORM_STANDIN_H
#define PLATFORM_STANDIN_H

#include <QJsonObject>
#include <QString>

// What the stand-ins for closed libraries share: their answers come from a
// JSON object in the file that an environment variable names, and every
// call they receive is appended to a log file (one JSON object a line)
// that another variable names. Without the variables they answer from an
// empty object and log nothing.
namespace Standin {

// The object of the file named by $<variable>; empty when unset or unreadable.
QJsonObject readAnswers(const char *variable);
// Appends the object as one compact line to the file named by $<variable>.
void logCall(const char *variable, const QJsonObject &call);

} // namespace Standin

#endif // PLATFORM_STANDIN_H
