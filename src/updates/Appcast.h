#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace zelm::updates {

// One release in the update feed.
struct AppcastItem {
    QString title;
    // The build version compared with this build's ("1.4.2", "20251201").
    QString buildVersion;
    // The version people read; the build version when the feed gives none.
    QString displayVersion;
    QUrl fileUrl;
    // The enclosure's announced length; none when absent or unreadable.
    std::optional<qint64> length;
    // The ed25519 signature of the file, decoded; empty when absent.
    QByteArray signature;
    // Lowest system version the release needs, as the feed gives it.
    QString minimumSystemVersion;
};

// Our reader of the update feed: an RSS document whose items carry an
// enclosure with the file's address, its length, its ed25519 signature and
// the release's versions (as elements of the item or attributes of the
// enclosure, in the "sparkle" namespace).
class Appcast {
public:
    struct ParseError {
        QString message;
    };

    // Every item with a usable enclosure (an http or https address and a
    // build version); malformed XML is an error, items without a file are
    // skipped.
    static std::vector<AppcastItem> parse(const QByteArray &xml, QString *error = nullptr);

    // The newest item whose build version is newer than `currentBuild`;
    // none when this build is current or newer.
    static std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem> &items, const QString &currentBuild);

    // Compares dotted versions number by number ("1.10" > "1.9"); a part that
    // is not a number compares as text. Negative, zero or positive.
    static int compareVersions(const QString &a, const QString &b);
};

} // namespace zelm::updates
