/*
 * Turns the bytes at the front of a connection into one request. parse() runs parseHead() first,
 * then uses the headers it stored to find where the body ends. Each call starts again from the
 * first byte and keeps no state, so after Incomplete the caller can retry with the same bytes plus
 * more. The queries read the stored headers and rely on their names being lower case.
 */
#include "HttpRequest.h"

#include <QList>

namespace zelm::standin {

namespace {

// Compares whole comma-separated items: "keep-alive, Upgrade" contains "upgrade", but "upgraded"
// does not.
bool tokenListContains(QByteArrayView list, QByteArrayView word)
{
    for (const QByteArray &part : list.toByteArray().split(','))
        if (part.trimmed().compare(word, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView lowerName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return true;
    return false;
}

QByteArray HttpRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

bool HttpRequest::isWebSocketUpgrade() const
{
    return tokenListContains(header("upgrade"), "websocket") && tokenListContains(header("connection"), "upgrade");
}

bool HttpRequest::wantsClose() const
{
    const QByteArray connection = header("connection");
    // HTTP/1.0 closes unless keep-alive is requested, while later versions stay open unless close
    // is.
    if (version == "HTTP/1.0")
        return !tokenListContains(connection, "keep-alive");
    return tokenListContains(connection, "close");
}

HttpRequest::Parse HttpRequest::parseHead(QByteArrayView data, HttpRequest &out, qsizetype &headEnd)
{
    const qsizetype end = data.indexOf(QByteArrayView("\r\n\r\n"));
    // Without a blank line, 65536 bytes are still Incomplete and 65537 are Invalid.
    if (end < 0)
        return data.size() > maxHeadSize ? Parse::Invalid : Parse::Incomplete;
    headEnd = end + 4;
    // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes.
    const QList<QByteArray> lines = data.first(end).toByteArray().split('\n');
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return Parse::Invalid;
    out = HttpRequest{};
    out.method = requestLine[0];
    out.target = requestLine[1];
    out.version = requestLine[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Rejects a missing colon (-1) and an empty name (0). Only the first colon splits, so
        // "Host: localhost:8080" keeps its port.
        if (colon <= 0)
            return Parse::Invalid;
        out.headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return Parse::Complete;
}

HttpRequest::Parse HttpRequest::parse(QByteArrayView data, HttpRequest &out, qsizetype &consumed)
{
    qsizetype headEnd = 0;
    const Parse head = parseHead(data, out, headEnd);
    if (head != Parse::Complete)
        return head;
    if (out.hasHeader("transfer-encoding"))
        return Parse::Unsupported;
    qsizetype length = 0;
    if (out.hasHeader("content-length")) {
        bool ok = false;
        length = out.header("content-length").toLongLong(&ok);
        if (!ok || length < 0 || length > maxBodySize)
            return Parse::Invalid;
    }
    // With headEnd 40 and length 10, 45 bytes are Incomplete. This check also keeps sliced()
    // within the data.
    if (data.size() - headEnd < length)
        return Parse::Incomplete;
    out.body = data.sliced(headEnd, length).toByteArray();
    consumed = headEnd + length;
    return Parse::Complete;
}

} // namespace zelm::standin
