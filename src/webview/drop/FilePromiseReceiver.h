#pragma once

#include <QString>

#include <functional>

namespace zelm::webview {

// A file another application promised in a drag and writes only when asked.
// The platform's drag source adapter supplies these.
class FilePromiseReceiver {
public:
    // `path` of the written file, or a non-empty `error`.
    using Done = std::function<void(const QString &path, const QString &error)>;

    virtual ~FilePromiseReceiver() = default;
    // Called on a worker thread; writes into `folder` and answers once,
    // from any thread.
    virtual void receivePromisedFile(const QString &folder, Done done) = 0;
};

} // namespace zelm::webview
