#ifndef LAUNCHER_FILEMOVER_H
#define LAUNCHER_FILEMOVER_H

#include <QFileInfo>
#include <QString>

// Moves one file of the shared cache from the old cache folder to the new
// one: the destination is the source path with from replaced by to. The
// source is removed only after a successful copy, so a file whose
// destination already exists stays where it was. Runs on pool threads, many
// at once.
class FileMover
{
public:
    typedef void result_type;

    FileMover(const QString &from, const QString &to)
        : from(from)
        , to(to)
    {
    }

    void operator()(const QFileInfo &file) const { move(file); }
    // True when the file is at its new place afterwards.
    bool move(const QFileInfo &file) const;

    QString from;
    QString to;
};

#endif // LAUNCHER_FILEMOVER_H
