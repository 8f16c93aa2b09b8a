#ifndef KORVEX_FILEUTILS_H
#define KORVEX_FILEUTILS_H

#include <QFileDevice>
#include <QSet>
#include <QString>
#include <QThread>

QT_BEGIN_NAMESPACE
class QFile;
class QUrl;
QT_END_NAMESPACE

namespace Korvex {

// A free file name. With an empty template a name in the temporary folder,
// otherwise "<template>.tmp.<5 random characters>.<n>". Only the name is
// handed out: the file does not exist when this returns.
QString makeTemporaryFileName(const QString &templateName = QString());

// "1.5 KB" and the like, with the given number of digits after the point.
QString formatByteSize(qint64 size, int precision = 2);

// The long form of a path with an upper-case drive letter.
QString canonicalLongPath(const QString &path);

// A local file path for "file:" (or no scheme), a ":/..." resource path for
// "resource:", the URL text for anything else.
QString localPathOfUrl(const QUrl &url);

// Removes the files and links directly inside folder (sub-folders stay).
void removeFiles(const QString &folder, bool ignoreErrors = false);
// Removes the folder with everything below it. Throws Korvex::Error unless
// ignoreErrors is set, in which case failures are logged as warnings.
void removeTree(const QString &path, bool ignoreErrors = false);
// removeTree on a worker thread while the caller keeps processing events.
void removeTreeInThread(const QString &path, bool ignoreErrors = false);
// Removes the Windows thumbnail cache a folder may hold, so the folder can
// be removed when it is otherwise empty.
void removeThumbsDb(const QString &folder);

// Opens a file whose name anyone may have put a link, a FIFO or a device
// under: never through a link, never waiting on the other end of a FIFO,
// and only when what is there is a regular file. With WriteOnly the file
// is made when missing (0644), and Truncate empties it only once it is
// known to be regular. False with errno set otherwise. The open file keeps
// no name: QFile has none for a file opened by its descriptor.
bool openRegularFile(QFile *file, const QString &path,
                     QIODevice::OpenMode mode = QIODevice::ReadOnly);
// Makes way for a file written by a fixed name: a link, a FIFO, a socket or
// a device there is removed (a folder stays). False when what is left at
// the name is no regular file.
bool clearForRegularFile(const QString &path);
// The bytes of the regular file at path, opened as above; false when there
// is none or it holds more than limit bytes.
bool readRegularFile(const QString &path, qint64 limit, QByteArray *bytes);

// Whether a file can be created in the folder (tried with a temporary one).
bool isDirectoryWritable(const QString &path);

// Replaces oldBase at the start of path by newBase (a plain prefix test on
// the cleaned paths); returns path unchanged when it does not start with it.
QString rebasePath(const QString &path, const QString &oldBase, const QString &newBase);

// The permissions given to files the installer creates.
constexpr QFileDevice::Permissions DefaultFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
    | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

bool applyFilePermissions(QFile &file, QFileDevice::Permissions permissions);
bool applyFilePermissions(const QString &fileName, QFileDevice::Permissions permissions);

// Temporary folders registered for later removal; whatever is still
// registered goes when the deleter does.
class TempDirDeleter
{
    Q_DISABLE_COPY(TempDirDeleter)

public:
    TempDirDeleter() = default;
    explicit TempDirDeleter(const QString &path) { add(path); }
    ~TempDirDeleter();

    QSet<QString> paths() const { return m_paths; }

    void add(const QString &path);
    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

private:
    QSet<QString> m_paths;
};

} // namespace Korvex

// Runs removeTree on its own thread; the failure, if any, is kept in
// errorText() for the caller.
class RemoveDirectoryThread : public QThread
{
    Q_OBJECT

public:
    RemoveDirectoryThread(const QString &path, bool ignoreErrors, QObject *parent = nullptr)
        : QThread(parent)
        , m_path(path)
        , m_ignoreErrors(ignoreErrors)
    {}

    QString errorText() const { return m_errorText; }

protected:
    void run() override;

private:
    QString m_errorText;
    QString m_path;
    bool m_ignoreErrors;
};

#endif // KORVEX_FILEUTILS_H
