/*
 * Declares a progress interface, a percentage and a text, and its implementation for a single
 * transfer.
 */
#ifndef KORVEX_OBSERVER_H
#define KORVEX_OBSERVER_H

#include <QCryptographicHash>
#include <QObject>
#include <QString>

namespace Korvex {

class Observer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Observer)

public:
    Observer() = default;
    ~Observer() override = default;

    // A percentage; FileTaskObserver gives 0 when it cannot tell.
    virtual int progressValue() const = 0;
    virtual QString progressText() const = 0;
};

// Counts the bytes of one transfer, its speed and its checksum.
class FileTaskObserver : public Observer
{
    Q_OBJECT
    Q_DISABLE_COPY(FileTaskObserver)

public:
    explicit FileTaskObserver(QCryptographicHash::Algorithm algorithm);
    ~FileTaskObserver() override;

    int progressValue() const override;
    QString progressText() const override;

    QByteArray checkSum() const;
    void addCheckSumData(const char *data, int length);

    void addSampleBytes(qint64 bytes);
    void addBytesTransfered(qint64 bytes);
    void setBytesToTransfer(qint64 bytes);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    int m_timerId = 0;
    // In milliseconds, the unit of startTimer().
    int m_sampleInterval = 100;
    qint64 m_bytesTransfered = 0;
    qint64 m_bytesToTransfer = 0;
    // A ring of the latest 50 samples, which at 100 ms each cover 5 seconds.
    qint64 m_samples[50] = {};
    // Counts on past 50 without wrapping; the slot to fill is this value modulo 50.
    int m_sampleIndex = 0;
    qint64 m_bytesPerSecond = 0;
    // Collected since the last timer event, which stores it as a sample and starts again from 0.
    qint64 m_currentSampleBytes = 0;
    QCryptographicHash m_hash;
};

} // namespace Korvex

#endif // KORVEX_OBSERVER_H
