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

public Q_SLOTS:
    void emitDetailTextChanged(const QString &text);

Q_SIGNALS:
    void detailTextChanged(const QString &text);
    void progressChanged(double progress);

private Q_SLOTS:
    void partProgressChanged(double fraction);

private:
    ProgressCoordinator() = default;

    struct Part
    {
        double size = 0;
        double fraction = 0;
    };
    QHash<QObject *, Part> m_parts;
    double m_finished = 0;
};

} // namespace Korvex

#endif // KORVEX_PROGRESSCOORDINATOR_H
