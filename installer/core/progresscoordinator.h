#ifndef KORVEX_PROGRESSCOORDINATOR_H
#define KORVEX_PROGRESSCOORDINATOR_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

namespace Korvex {

// The process-wide progress of a run, 0 to 100: parts (any object with a
// signal carrying a completed fraction) weigh with the share of the points
// they were registered with; reserved points are set aside for work that
// later adds manual points. In undo mode the progress counts down from where
// it stood when the rollback began.
class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    static ProgressCoordinator *instance();

    // Connects the sender's signal (string form, "2progressChanged(double)")
    // to partProgressChanged and stores the weight, replacing an earlier one.
    void registerPartProgress(QObject *sender, const char *signal, double weight);

    // x rounded to the nearest integer, halves away from zero for x >= 0 and
    // towards positive infinity below.
    static int nearest(double x);

    // The current progress as a fraction of the whole, unrounded.
    double progress() const { return m_current / 100.0; }
    bool isUndoMode() const { return m_undoMode; }

Q_SIGNALS:
    void detailTextChanged(const QString &text);
    void detailTextResetNeeded();
    void downloadStatusChanged(const QString &status);

public Q_SLOTS:
    void reset();
    void setUndoMode();
    QString labelText() const;
    void setLabelText(const QString &text);
    int progressInPercentage() const;
    void partProgressChanged(double fraction);
    void addManualPercentagePoints(int value);
    void addReservePercentagePoints(int value);
    void emitDetailTextChanged(const QString &text);
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitDownloadStatus(const QString &status);

private:
    explicit ProgressCoordinator(QObject *parent);

    // A value per sender, held weakly: an entry whose sender is gone stays
    // until the next reset, matches no sender and still counts in the sums.
    struct SenderValue
    {
        QPointer<QObject> sender;
        double value = 0;
        // The part reported completion: its points are in the base.
        bool complete = false;
    };
    using SenderValues = QVector<SenderValue>;
    static SenderValue *find(SenderValues &values, const QObject *sender);
    void disconnectAllSenders();

    SenderValues m_weights;
    SenderValues m_pending;
    QString m_labelText;
    double m_current = 0;
    double m_base = 0;
    int m_manualPoints = 0;
    int m_reservedPoints = 0;
    bool m_undoMode = false;
    double m_beforeUndo = 0;
};

} // namespace Korvex

#endif // KORVEX_PROGRESSCOORDINATOR_H
