#include "net/replybody.h"

#include "core/editionconfig.h"
#include "http/httpaccessmanager.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

namespace {

const int maxRedirects = 10;
// Output of one inflate step: the limit is checked after each, so a bomb
// never grows the body by more than this beyond it.
const int inflateStep = 64 * 1024;

// All the reply holds. One block of the engine's comes as it is, shared
// and not copied, and so goes on to the file's writer.
QByteArray readAvailable(QNetworkReply *reply)
{
    QByteArray data;
    while (reply->bytesAvailable() > 0) {
        const QByteArray block = HttpAccessManager::readBlock(reply, reply->bytesAvailable());
        if (block.isEmpty())
            break;
        if (data.isEmpty())
            data = block;
        else
            data += block;
    }
    return data;
}

} // namespace

struct ReplyBody::Inflater
{
    Inflater() { valid = inflateInit2(&stream, 15 + 16) == Z_OK; }
    ~Inflater()
    {
        if (valid)
            inflateEnd(&stream);
    }
    z_stream stream{};
    bool valid = false;
};

ReplyBody::ReplyBody(qint64 maxBytes)
    : m_maxBytes(maxBytes)
{
}

ReplyBody::~ReplyBody() = default;

void ReplyBody::prepare(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    // Asked for here, the coded body reaches read() as it came, instead of
    // being inflated whole, without a limit, by the network stack.
    request.setRawHeader("Accept-Encoding", "gzip");
}

qint64 ReplyBody::defaultMaxBytes()
{
    return EditionConfig::instance()
            .value(QStringLiteral("downloadMaxBodyBytes"), 128 << 20)
            .toLongLong();
}

qint64 ReplyBody::minimumSpeed()
{
    return EditionConfig::instance()
            .value(QStringLiteral("downloadMinimumSpeedBytesPerSecond"), 1024)
            .toLongLong();
}

int ReplyBody::minimumSpeedWindowMs()
{
    return EditionConfig::instance()
            .value(QStringLiteral("downloadMinimumSpeedWindowMs"), 30000)
            .toInt();
}

int ReplyBody::answerTimeoutMs()
{
    return EditionConfig::instance().value(QStringLiteral("downloadAnswerTimeoutMs"), 60000).toInt();
}

bool ReplyBody::answeredInTime(qint64 waitedMs)
{
    if (!m_error.isEmpty())
        return false;
    const int limit = answerTimeoutMs();
    if (limit <= 0 || waitedMs < limit)
        return true;
    // As a slow body: the server may answer in time when asked again.
    m_tooSlow = true;
    return fail(tr("no answer came within %1 ms").arg(limit));
}

bool ReplyBody::fail(const QString &text)
{
    if (m_error.isEmpty())
        m_error = text;
    return false;
}

bool ReplyBody::read(QNetworkReply *reply, QByteArray &out)
{
    if (!m_error.isEmpty())
        return false;
    // The status is judged first: the body of an error answer is no part
    // of the content, so neither its coding nor its size may turn a 404
    // into a file that came wrong. It is read away unseen.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        m_wireBytes += reply->readAll().size();
        return true;
    }
    if (!m_started) {
        m_started = true;
        const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (coding == "gzip" || coding == "x-gzip") {
            m_inflater.reset(new Inflater);
            if (!m_inflater->valid)
                return fail(tr("the gzip decoder could not be set up"));
        } else if (!coding.isEmpty() && coding != "identity") {
            return fail(tr("the body is coded as \"%1\", which cannot be read")
                                .arg(QString::fromLatin1(coding)));
        }
        if (m_maxBytes <= 0) {
            // A plain body cannot outgrow its announced length; a coded one
            // says nothing about its decoded size.
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            m_maxBytes = !m_inflater && length.isValid() ? length.toLongLong() : defaultMaxBytes();
        }
    }
    const QByteArray data = readAvailable(reply);
    m_wireBytes += data.size();
    if (data.isEmpty())
        return true;
    if (m_inflater)
        return inflate(data, out);
    if (m_decodedBytes + data.size() > m_maxBytes)
        return fail(tr("the body is larger than %1 bytes").arg(m_maxBytes));
    m_decodedBytes += data.size();
    out += data;
    return true;
}

bool ReplyBody::inflate(const QByteArray &coded, QByteArray &out)
{
    z_stream &stream = m_inflater->stream;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(coded.constData()));
    stream.avail_in = uInt(coded.size());
    char piece[inflateStep];
    while (stream.avail_in > 0) {
        if (m_streamEnded) {
            // Another gzip member follows the one that ended.
            if (inflateReset(&stream) != Z_OK)
                return fail(tr("the gzip data is broken"));
            m_streamEnded = false;
        }
        stream.next_out = reinterpret_cast<Bytef *>(piece);
        stream.avail_out = uInt(sizeof piece);
        const int result = ::inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return fail(tr("the gzip data is broken"));
        const qint64 produced = qint64(sizeof piece) - stream.avail_out;
        if (m_decodedBytes + produced > m_maxBytes)
            return fail(tr("the body is larger than %1 bytes").arg(m_maxBytes));
        m_decodedBytes += produced;
        out.append(piece, int(produced));
        if (result == Z_STREAM_END)
            m_streamEnded = true;
        else if (result == Z_BUF_ERROR && produced == 0)
            break; // needs more input
    }
    return true;
}

bool ReplyBody::complete(QNetworkReply *reply)
{
    if (!m_error.isEmpty())
        return false;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return fail(tr("the server answered with status %1").arg(status.toInt()));
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && m_wireBytes != length.toLongLong())
        return fail(tr("the body was cut short: %1 of %2 bytes arrived")
                            .arg(m_wireBytes)
                            .arg(length.toLongLong()));
    if (m_inflater && !m_streamEnded)
        return fail(tr("the gzip data ended early"));
    return true;
}

bool ReplyBody::fastEnough(qint64 nowMs)
{
    const qint64 speed = minimumSpeed();
    const qint64 window = minimumSpeedWindowMs();
    if (!m_error.isEmpty())
        return false;
    if (speed <= 0 || window <= 0)
        return true;
    if (m_windowStart < 0 || nowMs < m_windowStart) {
        m_windowStart = nowMs;
        m_windowBytes = m_wireBytes;
        return true;
    }
    const qint64 elapsed = nowMs - m_windowStart;
    if (elapsed < window)
        return true;
    if (m_wireBytes - m_windowBytes < speed * elapsed / 1000) {
        m_tooSlow = true;
        return fail(tr("fewer than %1 bytes a second arrived over %2 ms").arg(speed).arg(elapsed));
    }
    m_windowStart = nowMs;
    m_windowBytes = m_wireBytes;
    return true;
}
