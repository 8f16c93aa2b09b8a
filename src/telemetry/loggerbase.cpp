/*
 * Collapses runs of identical log lines before handing them to the subclass's outputMessage.
 */
#include "telemetry/loggerbase.h"

#include "telemetry/logging.h"

void LoggerBase::onLog(const QDateTime &timestamp, int type, const QString &channel, const QString &msg)
{
    if (type == lastType && msg == lastMessage && channel == lastChannel) {
        // A line logged 151 times is written once, then once more with 100 repeats; the last 50
        // wait until a different line arrives.
        ++repeatCount;
        lastTimestamp = timestamp;
        if (repeatCount < 100)
            return;
    } else if (repeatCount > 0) {
        outputMessage(lastTimestamp, lastLevel, lastChannel, lastMessage, repeatCount);
        repeatCount = 0;
    }
    const QString level = logLevelName(type);
    outputMessage(timestamp, level, channel, msg, repeatCount);
    repeatCount = 0;
    lastTimestamp = timestamp;
    lastType = type;
    lastLevel = level;
    lastMessage = msg;
    lastChannel = channel;
}
