#include "metadata/observer.h"

#include "foundation/fileutils.h"

#include <QTimerEvent>

namespace Korvex {

FileTaskObserver::FileTaskObserver(QCryptographicHash::Algorithm algorithm)
    : m_hash(algorithm)
{
    m_hash.reset();
    m_timerId = startTimer(m_sampleInterval);
}

FileTaskObserver::~FileTaskObserver()
{
    if (m_timerId)
        killTimer(m_timerId);
}

int FileTaskObserver::progressValue() const
{
    if (m_bytesToTransfer <= 0 || m_bytesTransfered > m_bytesToTransfer)
        return 0;
    return int(m_bytesTransfered * 100 / m_bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    QString text;
    if (m_bytesToTransfer > 0) {
        QString r = formatByteSize(m_bytesTransfered);
        const QString t = formatByteSize(m_bytesToTransfer);
        const QString unit = t.mid(t.indexOf(QLatin1Char(' ')));
        if (r.endsWith(unit))
            r.chop(unit.length());
        text = tr("%1 of %2").arg(r, t);
    } else if (m_bytesTransfered > 0) {
        text = tr("%1 received.").arg(formatByteSize(m_bytesTransfered));
    }
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += tr("(%1/sec)").arg(formatByteSize(m_bytesPerSecond));

    if (m_bytesToTransfer > 0 && m_bytesPerSecond > 0) {
        const qint64 time = (m_bytesToTransfer - m_bytesTransfered) / m_bytesPerSecond;
        const qint64 seconds = time % 60;
        const qint64 days = time / 86400;
        const qint64 hours = time / 3600 - 24 * days;
        const qint64 minutes = time / 60 - 60 * (time / 3600);
        QString daysText, hoursText, minutesText, secondsText;
        if (days > 0)
            daysText = tr("%n day(s), ", "", int(days));
        if (hours > 0)
            hoursText = tr("%n hour(s), ", "", int(hours));
        if (minutes > 0)
            minutesText = tr("%n minute(s)", "", int(minutes));
        if (seconds >= 0 && minutesText.isEmpty())
            secondsText = tr("%n second(s)", "", int(qMax<qint64>(seconds, 1)));
        text += tr(" - %1%2%3%4 remaining.").arg(daysText, hoursText, minutesText, secondsText);
    } else {
        text += tr(" - unknown time remaining.");
    }
    return text;
}

QByteArray FileTaskObserver::checkSum() const
{
    return m_hash.result();
}

void FileTaskObserver::addCheckSumData(const char *data, int length)
{
    m_hash.addData(data, length);
}

void FileTaskObserver::addSampleBytes(qint64 bytes)
{
    m_currentSampleBytes += bytes;
}

void FileTaskObserver::addBytesTransfered(qint64 bytes)
{
    m_bytesTransfered += bytes;
}

void FileTaskObserver::setBytesToTransfer(qint64 bytes)
{
    m_bytesToTransfer = bytes;
}

void FileTaskObserver::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event)
    m_samples[m_sampleIndex % 50] = m_currentSampleBytes;
    ++m_sampleIndex;
    m_currentSampleBytes = 0;
    const int n = qMin(m_sampleIndex, 50);
    qint64 sum = 0;
    for (int i = 0; i < n; ++i)
        sum += m_samples[i];
    m_bytesPerSecond = qint64(double(sum / n) * (1000.0 / m_sampleInterval));
}

} // namespace Korvex
