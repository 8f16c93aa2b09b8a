/*
 * Measures one transfer for its progress display and checksum. The total, the bytes of the current
 * speed sample and the hash are fed through separate calls, none of which updates the others. A
 * repeating timer turns the samples into an average speed, so the thread of the object needs a
 * running event loop.
 */
#include "metadata/observer.h"

#include "metadata/filedownloader.h"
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

// Gives 0 while the total is unknown and also when more has arrived than announced; otherwise 50
// of 200 bytes give 25.
int FileTaskObserver::progressValue() const
{
    if (m_bytesToTransfer <= 0 || m_bytesTransfered > m_bytesToTransfer)
        return 0;
    return int(m_bytesTransfered * 100 / m_bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    QString text;
    if (m_bytesToTransfer > 0)
        text = Lumet::FileDownloader::sizeProgressText(m_bytesTransfered, m_bytesToTransfer);
    else if (m_bytesTransfered > 0)
        text = tr("%1 received.").arg(formatByteSize(m_bytesTransfered));
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += tr("(%1/sec)").arg(formatByteSize(m_bytesPerSecond));
    return text + Lumet::FileDownloader::remainingTimeText(m_bytesTransfered, m_bytesToTransfer,
                                                           m_bytesPerSecond);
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
    // Until 50 samples exist only the filled slots count. Samples of 1000, 2000 and 3000 bytes
    // average 2000, and with 100 ms per sample that makes 20000 bytes per second.
    const int n = qMin(m_sampleIndex, 50);
    qint64 sum = 0;
    for (int i = 0; i < n; ++i)
        sum += m_samples[i];
    m_bytesPerSecond = qint64(double(sum / n) * (1000.0 / m_sampleInterval));
}

} // namespace Korvex
