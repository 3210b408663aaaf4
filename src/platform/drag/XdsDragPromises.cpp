/*
 * Plays the target's part of X Direct Save for drags over the application. The native event filter
 * remembers the source window from the XDND messages, and receivers() then runs the exchange on
 * it: read the suggested name, write back the file's address, start watching the folder, and only
 * then request the selection that makes the source save. The source's one-letter answer decides
 * whether the promise waits for writes, writes handed-over bytes itself or is broken. Both Qt and
 * this class use the same X connection, which Qt owns.
 */
#include "platform/drag/XdsDragPromises.h"

#include "core/Logger.h"
#include "platform/drag/PromiseAnswers.h"

#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QSysInfo>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace zelm::platform {

namespace {

const Logger logger("webview-drop");

// What the source may suggest: a file name, never a long text.
constexpr uint32_t suggestedNameLimit = 1024; // in 32-bit units (4 KiB)

// xcb replies and errors are allocated with malloc, so they must be released with free() and not
// delete.
struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    // The 0 (only_if_exists) has the server create a missing atom, so XCB_ATOM_NONE here means
    // that the request failed.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The name as the source wrote it: UTF-8 where it decodes, Latin-1 (the
// protocol's default charset) otherwise.
QString decodeName(const QByteArray &bytes)
{
    // Invalid UTF-8 decodes to replacement characters. The single byte 0xE9, for example, is not
    // valid UTF-8 and is read again as Latin-1, giving "é".
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(bytes);
    return text;
}

} // namespace

std::unique_ptr<XdsDragPromises> XdsDragPromises::create(Scheduler &scheduler, FolderWrites::Timing timing)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // Without an X11 connection, as on Wayland, there is nothing to listen to and the caller gets
    // null.
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    Atoms atoms;
    atoms.enter = internAtom(connection, "XdndEnter");
    atoms.position = internAtom(connection, "XdndPosition");
    atoms.drop = internAtom(connection, "XdndDrop");
    atoms.directSave = internAtom(connection, directSaveFormat);
    atoms.textPlain = internAtom(connection, "text/plain");
    // An atom of 0 would make the filter or the property calls work on the wrong thing, so one
    // failure gives up the whole object.
    if (!atoms.enter || !atoms.position || !atoms.drop || !atoms.directSave || !atoms.textPlain)
        return nullptr;
    return std::unique_ptr<XdsDragPromises>(new XdsDragPromises(connection, atoms, scheduler, timing));
}

XdsDragPromises::XdsDragPromises(xcb_connection_t *connection, Atoms atoms, Scheduler &scheduler,
                                 FolderWrites::Timing timing)
    : m_connection(connection), m_atoms(atoms), m_scheduler(scheduler), m_timing(timing)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XdsDragPromises::~XdsDragPromises()
{
    // The application may already be gone at shutdown, and its filter list with it.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool XdsDragPromises::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client, as XDND messages are: 161 & 0x7f gives 33,
    // XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    // Each of these names the drag's source window first; Qt then takes the
    // message as it would without us.
    if (client->format == 32
        && (client->type == m_atoms.enter || client->type == m_atoms.position || client->type == m_atoms.drop))
        m_source = client->data.data32[0];
    // False lets Qt handle the message; true would swallow it and break the drag.
    return false;
}

bool XdsDragPromises::promises(const QMimeData &data) const
{
    return data.hasFormat(QString::fromLatin1(directSaveFormat));
}

std::optional<QByteArray> XdsDragPromises::suggestedName() const
{
    // The first 0 leaves the property in place, as the same property later receives the address.
    // The length limit caps how much is read, so a longer name is cut at 4096 bytes.
    const xcb_get_property_cookie_t cookie = xcb_get_property(m_connection, 0, m_source, m_atoms.directSave,
                                                              XCB_GET_PROPERTY_TYPE_ANY, 0, suggestedNameLimit);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, nullptr));
    // A missing property comes back as a reply of type NONE, not as an error. Format 8 means a
    // string of bytes; other formats hold wider units and cannot be a name.
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
        return std::nullopt;
    // The value points into the reply, so it is copied before the reply is freed on return.
    const auto *value = static_cast<const char *>(xcb_get_property_value(reply.get()));
    return QByteArray(value, xcb_get_property_value_length(reply.get()));
}

bool XdsDragPromises::writeAddress(const QByteArray &address) const
{
    // The checked variant with xcb_request_check waits for the server's verdict, so a vanished
    // window shows up here as an error and not later in Qt's event handling.
    const xcb_void_cookie_t cookie =
        xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, m_source, m_atoms.directSave,
                                    m_atoms.textPlain, 8, static_cast<uint32_t>(address.size()), address.constData());
    Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
    return !error;
}

FilePromiseReceivers XdsDragPromises::receivers(const QMimeData &data, const QString &folder)
{
    if (!m_source) {
        logger.error(QStringLiteral("Direct save without a known source window"));
        return {brokenPromise(QStringLiteral("the drag's source window is unknown"))};
    }
    const std::optional<QByteArray> suggested = suggestedName();
    if (!suggested) {
        logger.error(QStringLiteral("Direct save source suggests no file name"));
        return {brokenPromise(QStringLiteral("the drag's source suggests no file name"))};
    }
    // The name comes from another program; cutting it to its last path component keeps the address
    // inside `folder`.
    const QString name = promisedFileName(decodeName(*suggested));
    QUrl address = QUrl::fromLocalFile(QDir(folder).filePath(name));
    address.setHost(QSysInfo::machineHostName());
    if (!writeAddress(address.toEncoded())) {
        logger.error(QStringLiteral("Direct save source window is gone"));
        return {brokenPromise(QStringLiteral("the drag's source window is gone"))};
    }
    // Watched before the source is asked, so no write of it is missed.
    FolderWrites *writes = FolderWrites::watch(folder, m_scheduler, m_timing, this);
    // Fetching this format is what asks the source to save, so the address must already be in the
    // property. The source may write before or after it answers.
    const QByteArray answer = data.data(QString::fromLatin1(directSaveFormat));
    const char code = answer.isEmpty() ? '\0' : answer.front();
    logger.notice(QStringLiteral("Direct save answered %1")
                      .arg(code == 'S' || code == 'F' || code == 'E' ? QString(QLatin1Char(code)) : QStringLiteral("nothing")));
    if (code == 'S' && writes) {
        auto promise = std::make_shared<AnsweredLater>();
        // keep() may answer the promise at once when the file is already complete; the receiver
        // gets the same answer whenever it asks. From here the watcher deletes itself.
        writes->keep(promise);
        return {promise};
    }
    // No promise was handed to the watcher, so it is deleted directly; it may be null here.
    delete writes;
    if (code == 'S')
        return {brokenPromise(QStringLiteral("the drop folder cannot be watched"))};
    if (code == 'F') {
        // The source cannot write there; it may hand the bytes over instead.
        if (data.hasFormat(QString::fromLatin1(octetStreamFormat)))
            return {std::make_shared<BytesPromise>(name, data.data(QString::fromLatin1(octetStreamFormat)))};
        return {brokenPromise(QStringLiteral("the source cannot save there and hands over no data"))};
    }
    return {brokenPromise(QStringLiteral("the source did not save"))};
}

} // namespace zelm::platform
