#ifndef LAUNCHER_REPLYBODY_H
#define LAUNCHER_REPLYBODY_H

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <memory>

class QNetworkReply;
class QNetworkRequest;

// What the launcher's downloads (single downloads and the download queue)
// accept from a server, and the reading that enforces it:
// - redirects are followed up to 10 hops, never from https to http, and a
//   final status other than 2xx is a failure;
// - the body is taken as it arrives on the wire: the request asks for gzip
//   itself, so that the bytes that came can be compared with the announced
//   length even for a coded body, and the body is inflated here, piece by
//   piece, never beyond the size limit (a small coded body can stand for
//   gigabytes);
// - a body that arrives slower than the minimum speed over a whole window
//   fails, beside the silence time-out of the request;
// - an answer whose final head has not come within the answer time-out
//   fails: a server that trickles its header lines, or interim answers,
//   keeps the silence time-out from ever firing and has no body to be slow.
//
// Edition settings: "downloadMaxBodyBytes" (134217728; the limit where the
// caller knows none), "downloadMinimumSpeedBytesPerSecond" (1024; 0 turns the
// rule off), "downloadMinimumSpeedWindowMs" (30000) and
// "downloadAnswerTimeoutMs" (60000; 0 turns it off).
class ReplyBody
{
    Q_DECLARE_TR_FUNCTIONS(ReplyBody)
public:
    // At most maxBytes of decoded body; 0 or less: the announced length of
    // a plain body, else the edition's limit.
    explicit ReplyBody(qint64 maxBytes = 0);
    ~ReplyBody();
    ReplyBody(const ReplyBody &) = delete;
    ReplyBody &operator=(const ReplyBody &) = delete;

    // The redirect policy and the coding the body may come in.
    static void prepare(QNetworkRequest &request);

    static qint64 defaultMaxBytes();
    static qint64 minimumSpeed();
    static int minimumSpeedWindowMs();
    static int answerTimeoutMs();

    // Reads what the reply holds and appends the decoded bytes to out. False
    // once the body cannot be taken (unknown coding, broken gzip data, more
    // than the limit); errorText() says why and nothing more is read.
    bool read(QNetworkReply *reply, QByteArray &out);
    // For a reply that finished without a network error, after the last
    // read: true when the status is 2xx and the whole body came.
    bool complete(QNetworkReply *reply);

    // Called now and then with a steady clock in milliseconds: false once a
    // whole window has passed with fewer bytes than the minimum speed asks.
    // The first call starts the first window.
    bool fastEnough(qint64 nowMs);
    // Called now and then while the final answer's head has not come, with
    // the milliseconds since the request went out: false once that is
    // beyond the answer time-out.
    bool answeredInTime(qint64 waitedMs);

    QString errorText() const { return m_error; }
    // The failure is the minimum speed's (the transfer may be tried again as is).
    bool tooSlow() const { return m_tooSlow; }
    qint64 wireBytes() const { return m_wireBytes; }
    qint64 decodedBytes() const { return m_decodedBytes; }

private:
    bool fail(const QString &text);
    bool inflate(const QByteArray &coded, QByteArray &out);

    struct Inflater;
    std::unique_ptr<Inflater> m_inflater;
    qint64 m_maxBytes = 0;
    qint64 m_wireBytes = 0;
    qint64 m_decodedBytes = 0;
    bool m_started = false;
    bool m_streamEnded = false;
    bool m_tooSlow = false;
    QString m_error;
    qint64 m_windowStart = -1;
    qint64 m_windowBytes = 0;
};

#endif // LAUNCHER_REPLYBODY_H
