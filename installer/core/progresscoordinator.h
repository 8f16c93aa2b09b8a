#ifndef KORVEX_PROGRESSCOORDINATOR_H
#define KORVEX_PROGRESSCOORDINATOR_H

#include <QHash>
#include <QObject>
#include <QPointer>

namespace Korvex {

// The process-wide progress of a run, combined from registered parts: each
// part reports a fraction from 0 to 1 and weighs with its part size.
class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    static ProgressCoordinator *instance();

    void registerPartProgress(QObject *sender, const char *signal, double partProgressSize);
    double progress() const;
    void reset();

    // Counting down for a rollback: the parts registered from now on take
    // back their share of the progress reached so far. Ends with reset().
    bool isUndoMode() const { return m_undoMode; }
    // The progress label: the last text given to emitLabelAndDetailTextChanged
    // without its line breaks.
    QString labelText() const { return m_labelText; }

public Q_SLOTS:
    void emitDetailTextChanged(const QString &text);
    void setUndoMode();
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitDownloadStatus(const QString &status);

Q_SIGNALS:
    void detailTextChanged(const QString &text);
    void progressChanged(double progress);
    void downloadStatusChanged(const QString &status);

private Q_SLOTS:
    void partProgressChanged(double fraction);

private:
    ProgressCoordinator() = default;

    struct Part
    {
        double size = 0;
        double fraction = 0;
    };
    void forgetParts();

    QHash<QObject *, Part> m_parts;
    double m_finished = 0;
    bool m_undoMode = false;
    double m_progressBeforeUndo = 0;
    QString m_labelText;
};

} // namespace Korvex

#endif // KORVEX_PROGRESSCOORDINATOR_H
