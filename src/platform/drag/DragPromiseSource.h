#pragma once

#include "platform/drag/FilePromiseReceiver.h"

#include <QList>
#include <QString>

#include <memory>

class QMimeData;

namespace zelm::platform {

using FilePromiseReceivers = QList<std::shared_ptr<FilePromiseReceiver>>;

// Drags whose files do not exist yet where the drop can read them: the
// drag's source writes them, or hands them over, only when asked.
class DragPromiseSource {
public:
    virtual ~DragPromiseSource() = default;

    // The drag carries a promise this source keeps. Reads the drag's formats
    // (and at most its file list), so it may be asked while the drag moves.
    virtual bool promises(const QMimeData &data) const = 0;

    // At the drop, on the main thread, while the drag's source still
    // answers: asks the source for its files, to be written into `folder`,
    // and gives the receivers that hand them over. Never empty for a drag
    // it promises (a failure comes back as a receiver that answers it);
    // empty for any other.
    virtual FilePromiseReceivers receivers(const QMimeData &data, const QString &folder) = 0;
};

} // namespace zelm::platform
