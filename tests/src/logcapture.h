#ifndef LAUNCHER_TEST_LOGCAPTURE_H
#define LAUNCHER_TEST_LOGCAPTURE_H

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects every message logged while it exists (type and text), for the
// tests that check what the launcher writes to its log.
class LogCapture
{
public:
    LogCapture()
    {
        QMutexLocker locker(&currentMutex());
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    // A worker thread of the code under test may still log while the test
    // ends: the handler holds the same lock, so it either sees no capture or
    // appends before this one goes.
    ~LogCapture()
    {
        QMutexLocker locker(&currentMutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    QList<QtMsgType> types() const
    {
        QMutexLocker locker(&m_mutex);
        return m_types;
    }
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    bool contains(const QString &text) const { return count(text) > 0; }
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString text;
    };
    // The messages whose text is exactly text, with their logging category.
    QList<Entry> entriesEqualTo(const QString &text) const
    {
        QMutexLocker locker(&m_mutex);
        QList<Entry> found;
        for (int i = 0; i < m_lines.size(); ++i)
            if (m_lines.at(i) == text)
                found.append(Entry{ m_types.at(i), m_categories.at(i), text });
        return found;
    }
    int countOfType(QtMsgType type, const QString &text) const
    {
        QMutexLocker locker(&m_mutex);
        int n = 0;
        for (int i = 0; i < m_lines.size(); ++i)
            n += (m_types.at(i) == type && m_lines.at(i).contains(text)) ? 1 : 0;
        return n;
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }
    static QMutex &currentMutex()
    {
        static QMutex mutex;
        return mutex;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        QMutexLocker currentLocker(&currentMutex());
        if (LogCapture *capture = current()) {
            QMutexLocker locker(&capture->m_mutex);
            capture->m_lines.append(msg);
            capture->m_types.append(type);
            capture->m_categories.append(QString::fromLatin1(context.category));
        }
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QList<QtMsgType> m_types;
    QStringList m_categories;
    QtMessageHandler m_previous = nullptr;
};

#endif // LAUNCHER_TEST_LOGCAPTURE_H
