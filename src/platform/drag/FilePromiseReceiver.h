#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace zelm::platform {

// Files another application promised in a drag: they are written, or handed
// over, only when the drop asks.
class FilePromiseReceiver {
public:
    // The files (at least one), or a non-empty `error`.
    using Done = std::function<void(const QStringList &paths, const QString &error)>;

    virtual ~FilePromiseReceiver() = default;
    // Called on a worker thread; writes into `folder` (or names files that
    // already exist elsewhere) and answers once, from any thread.
    virtual void receivePromisedFile(const QString &folder, Done done) = 0;
};

} // namespace zelm::platform
