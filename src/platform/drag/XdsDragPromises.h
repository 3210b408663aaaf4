#pragma once

#include "core/Clock.h"
#include "platform/drag/DragPromiseSource.h"
#include "platform/drag/FolderWrites.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>

#include <memory>
#include <optional>

struct xcb_connection_t;

namespace zelm::platform {

// X Direct Save (XDS), the promise of X11 drags out of archive managers and
// other "save by dragging" sources. The source offers "XdndDirectSave0" and
// suggests a file name in that property of its window; at the drop the
// target writes the file's address (file://host/path) there and asks for
// the "XdndDirectSave0" selection; the source answers "S" (saved), "F" (it
// cannot write there: ask for application/octet-stream) or "E" (error).
// Qt keeps the drag's source window to itself, so a native event filter
// reads it from the XDND messages before Qt handles them.
class XdsDragPromises final : public QObject, public DragPromiseSource, public QAbstractNativeEventFilter {
public:
    static constexpr const char *directSaveFormat = "XdndDirectSave0";
    static constexpr const char *octetStreamFormat = "application/octet-stream";

    // Null unless the application runs on an X11 display.
    static std::unique_ptr<XdsDragPromises> create(Scheduler &scheduler, FolderWrites::Timing timing);
    ~XdsDragPromises() override;

    bool promises(const QMimeData &data) const override;
    FilePromiseReceivers receivers(const QMimeData &data, const QString &folder) override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // The window of the drag over the app, from its XDND messages; 0 when
    // none was seen.
    quint32 dragSource() const { return m_source; }

private:
    struct Atoms {
        quint32 enter = 0;
        quint32 position = 0;
        quint32 drop = 0;
        quint32 directSave = 0;
        quint32 textPlain = 0;
    };
    XdsDragPromises(xcb_connection_t *connection, Atoms atoms, Scheduler &scheduler, FolderWrites::Timing timing);

    std::optional<QByteArray> suggestedName() const;
    bool writeAddress(const QByteArray &address) const;

    xcb_connection_t *m_connection;
    Atoms m_atoms;
    Scheduler &m_scheduler;
    FolderWrites::Timing m_timing;
    quint32 m_source = 0;
};

} // namespace zelm::platform
