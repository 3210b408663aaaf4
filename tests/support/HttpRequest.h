#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <utility>
#include <vector>

namespace zelm::standin {

// One HTTP/1.1 request, parsed from the front of a connection's bytes. Only
// what the stand-in needs: Content-Length bodies, no chunked uploads.
struct HttpRequest {
    enum class Parse { Incomplete, Complete, Invalid, Unsupported };

    QByteArray method;
    QByteArray target;
    QByteArray version;
    // Names lower-cased, in arrival order.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that (lower-case) name; empty when absent.
    QByteArray header(QByteArrayView lowerName) const;
    bool hasHeader(QByteArrayView lowerName) const;
    // The target without its query.
    QByteArray path() const;
    bool isWebSocketUpgrade() const;
    bool wantsClose() const;

    // Parses the request line and headers. `headEnd` is set to the offset
    // just past the blank line.
    static Parse parseHead(QByteArrayView data, HttpRequest &out, qsizetype &headEnd);
    // Parses a whole request; `consumed` is how many bytes it took.
    static Parse parse(QByteArrayView data, HttpRequest &out, qsizetype &consumed);

    static constexpr qsizetype maxHeadSize = 64 * 1024;
    static constexpr qsizetype maxBodySize = 64 * 1024 * 1024;
};

} // namespace zelm::standin
