// Writes the seed corpus of httpreply_fuzzer: answers as the engine's test
// peers send them (the content server's files, redirects and challenges,
// and the byte-for-byte peer's unusual headers and codings).
#include "fuzzsupport.h"
#include "platform/http/rawhttppeer.h"

namespace {

using RawHttp::answer;
using RawHttp::sized;

} // namespace

// The folder must already exist, since writeSeedFile opens files in it but creates no directory. A
// false from the lambda becomes exit code 1; a wrong argument count gives 2 before anything is
// written.
int main(int argc, char *argv[])
{
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        // A long run of one letter packs well, so the coded seeds stay far smaller than the 2003
        // bytes they decode to.
        const QByteArray data = QByteArray(2000, 'z') + "end";
        RawHttp::Headers many;
        // X-0 to X-199, then one name twice with different values: 202 entries for many-headers,
        // which tries a long list and a repeated header in one answer.
        for (int i = 0; i < 200; ++i)
            many.push_back({ "X-" + QByteArray::number(i), "1" });
        many.push_back({ "Set-Cookie", "a=1" });
        many.push_back({ "Set-Cookie", "b=2" });
        // Each pair is a file name and a whole answer; names must differ, or a later seed would
        // overwrite an earlier one. The target repeats its input for every request, so "redirect"
        // is redirected again until the limit of 3, and "basic" is challenged again after sending
        // credentials. Some answers contradict themselves: chunked-and-length declares 3 bytes but
        // sends a chunk of 5, and length-overflow gives a number above the 64-bit range. In
        // "trailers" a second Content-Type follows the body and must not replace the first. Chunk
        // sizes are hexadecimal, hence the base 16 in gzip-chunked.
        const QList<QPair<QString, QByteArray>> seeds = {
            { "file", "HTTP/1.1 200 OK\r\nServer: BaseHTTP/0.6 Python/3.11.2\r\n"
                      "Date: Sun, 27 Dec 2026 17:00:00 GMT\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: 3\r\n\r\nbee" },
            { "keep-alive", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" },
            { "until-close", answer(200, {}, "bee") },
            { "chunked", answer(200, { { "Transfer-Encoding", "chunked" } }, "3\r\nbee\r\n0\r\n\r\n") },
            { "continue", "HTTP/1.1 100 Continue\r\n\r\n" + sized(200, {}, "bee") },
            { "folded", answer(200, { { "X-Folded", "a\r\n b" }, { "Content-Length", "3" } }, "bee") },
            { "gzip", sized(200, { { "Content-Encoding", "gzip" } }, RawHttp::gzip(data)) },
            { "gzip-gzip", sized(200, { { "Content-Encoding", "gzip, gzip" } }, RawHttp::gzip(RawHttp::gzip(data))) },
            { "not-found", sized(404, {}, "not found") },
            { "redirect", sized(302, { { "Location", "/files/a.bin" } }, "moved") },
            { "redirect-away", sized(302, { { "Location", "http://127.0.0.1:1/files/b.bin" } }, "moved") },
            { "basic", sized(401, { { "WWW-Authenticate", R"(Basic realm="content")" } }, "login") },
            { "digest", sized(401, { { "WWW-Authenticate", R"(Digest realm="content", nonce="n0nce", qop="auth")" } },
                              "login") },
            { "bearer", sized(401, { { "WWW-Authenticate", R"(Bearer realm="content")" } }, "login") },
            { "proxy", sized(407, { { "Proxy-Authenticate", R"(Basic realm="proxy")" } }, "proxy login") },
            { "lengths-disagree", answer(200, { { "Content-Length", "10" }, { "Content-Length", "3" } }, "abcdefghij") },
            { "length-overflow", answer(200, { { "Content-Length", "99999999999999999999" } }, "abc") },
            { "many-headers", sized(200, many, "bee") },
            { "trailers", answer(200, { { "Transfer-Encoding", "chunked" }, { "Content-Type", "text/plain" } },
                                 "3\r\nbee\r\n0\r\nContent-Type: application/evil\r\nX-Trailer: 1\r\n\r\n") },
            { "chunked-and-length", answer(200, { { "Transfer-Encoding", "chunked" }, { "Content-Length", "3" } },
                                           "5\r\nabcde\r\n0\r\n\r\n") },
            { "gzip-chunked", answer(200, { { "Content-Encoding", "gzip" }, { "Transfer-Encoding", "chunked" } },
                                     QByteArray::number(RawHttp::gzip(data).size(), 16) + "\r\n"
                                         + RawHttp::gzip(data) + "\r\n0\r\n\r\n") },
            { "gzip-cut", answer(200, { { "Content-Encoding", "gzip" } }, RawHttp::gzip(data).left(40)) },
            { "gzip-members", answer(200, { { "Content-Encoding", "gzip" } }, RawHttp::gzip(data) + RawHttp::gzip("end")) },
            { "deflate", sized(200, { { "Content-Encoding", "deflate" } }, RawHttp::deflate(data, true)) },
            { "deflate-raw", sized(200, { { "Content-Encoding", "deflate" } }, RawHttp::deflate(data, false)) },
            { "zstd", sized(200, { { "Content-Encoding", "zstd" } }, QByteArray::fromHex("28b52ffd2003190000626565")) },
        };
        // Stops at the first failure and leaves the files already written. Empty data needs its
        // own test because writeSeedFile accepts it: 0 bytes written equals a size of 0.
        for (const auto &seed : seeds) {
            if (seed.second.isEmpty() || !FuzzSupport::writeSeedFile(folder, seed.first, seed.second))
                return false;
        }
        return true;
    });
}
