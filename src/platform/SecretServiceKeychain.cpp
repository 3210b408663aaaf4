/*
 * Keeps an application's secrets in the desktop's Secret Service through libsecret's synchronous
 * calls. The item operations build an attribute table, hold one process-wide mutex around the
 * library call, then turn a reported GError into a KeychainError through fail() and classify().
 * The schema prepared in the constructor goes into each of those calls, so its name and the
 * service attribute together bound what one object can see. checkWritable() asks about the service
 * and its default collection instead, and uses neither schema nor attributes.
 */
#include "platform/SecretServiceKeychain.h"

// GLib's headers name struct members "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "core/Logger.h"

#include <cstring>
#include <mutex>
#include <string>

namespace zelm::platform {

namespace {

const Logger logger("SecretServiceKeychain");

// libsecret's synchronous calls share one service connection that it sets
// up lazily; taking them one at a time keeps that set-up single.
std::mutex &callMutex()
{
    // One mutex serves all instances, because the connection belongs to the process and not to an
    // object. It is not recursive: a method holding it must not call another that takes it.
    static std::mutex mutex;
    return mutex;
}

// Owns the GError a library call may leave and frees it at the end of the scope, also when fail()
// throws. GLib expects an empty slot on entry, so checkWritable() may reuse one slot only because
// it leaves as soon as an error is set.
class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot &) = delete;
    GErrorSlot &operator=(const GErrorSlot &) = delete;
    ~GErrorSlot()
    {
        if (m_error)
            g_error_free(m_error);
    }
    GError **out() { return &m_error; }
    const GError *get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }

private:
    GError *m_error = nullptr;
};

// Matches a marker anywhere in the D-Bus error name, case-sensitively:
// "org.freedesktop.DBus.Error.AccessDenied" counts as a refusal through its last part. A null name
// does not.
bool isRefusalName(const char *remoteName)
{
    if (!remoteName)
        return false;
    for (const char *marker : {"IsLocked", "Dismissed", "AccessDenied", "NotAuthorized", "PermissionDenied"}) {
        if (std::strstr(remoteName, marker))
            return true;
    }
    return false;
}

// Codes have a meaning only within their domain, so the domain is compared first. A domain or code
// not listed here ends as Failed.
KeychainError::Kind classify(const GError *error)
{
    using Kind = KeychainError::Kind;
    if (!error)
        return Kind::Failed;
    if (error->domain == SECRET_ERROR)
        return error->code == SECRET_ERROR_IS_LOCKED ? Kind::Refused : Kind::Failed;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return Kind::Refused;
        // The request got no usable answer: the name has no owner, the bus could not start the
        // service, or the connection broke or timed out.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_IO_ERROR:
        case G_DBUS_ERROR_BAD_ADDRESS:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return Kind::Unavailable;
        default:
            return Kind::Failed;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED:
        case G_IO_ERROR_PERMISSION_DENIED:
            return Kind::Refused;
        case G_IO_ERROR_DBUS_ERROR: {
            // A remote error libsecret has no mapping for.
            gchar *name = g_dbus_error_get_remote_error(error);
            // The name is an allocated copy, so it is examined before it is freed and only the
            // result is kept.
            const bool refused = isRefusalName(name);
            g_free(name);
            return refused ? Kind::Refused : Kind::Failed;
        }
        // Reaching the bus: no address, an unusable one, no socket, a bus
        // that went away.
        case G_IO_ERROR_FAILED:
        case G_IO_ERROR_NOT_FOUND:
        case G_IO_ERROR_INVALID_ARGUMENT:
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_NOT_FOUND:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_BROKEN_PIPE:
        case G_IO_ERROR_NOT_CONNECTED:
            return Kind::Unavailable;
        default:
            return Kind::Failed;
        }
    }
    return Kind::Failed;
}

// Copies the text into the exception before throwing, since the caller's GErrorSlot frees the
// GError during unwinding. `operation` must complete the sentence: "read the item" gives "The
// Secret Service could not read the item: ...".
[[noreturn]] void fail(const char *operation, const GError *error)
{
    const KeychainError::Kind kind = classify(error);
    // The bare code loses its domain, so the same number can stand for different errors; kind() is
    // what separates them. Without a GError the status is -1.
    const int status = error ? error->code : -1;
    std::string message = std::string("The Secret Service could not ") + operation + ": " +
                          (error && error->message ? error->message : "unknown error");
    if (error) {
        logger.debug(QStringLiteral("%1 failed: %2 %3")
                         .arg(QString::fromUtf8(operation), QString::fromUtf8(g_quark_to_string(error->domain)))
                         .arg(error->code));
    }
    throw KeychainError(kind, status, message);
}

// The attributes of one call; the table borrows the texts, which live as
// long as the object.
class Attributes {
public:
    // A null account leaves only the service attribute, which matches the items of all accounts;
    // itemCount() relies on this.
    Attributes(const QString &service, const QString *account)
        : m_service(service.toUtf8()), m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char *>("service"), m_service.data());
        if (account) {
            // The member must have its final content before data() is taken; assigning to it later
            // would leave the table with a dangling pointer.
            m_account = account->toUtf8();
            g_hash_table_insert(m_table, const_cast<char *>("account"), m_account.data());
        }
    }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
    // The table was created without destroy functions, so this frees neither keys nor values.
    // Copying is disabled because two objects would release the same table.
    ~Attributes() { g_hash_table_unref(m_table); }
    GHashTable *table() const { return m_table; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable *m_table;
};

} // namespace

// Keeps the library's schema together with the bytes its name points to. Defining it here spares
// the header a libsecret include.
struct SecretServiceKeychain::Schema {
    QByteArray name;
    SecretSchema schema{};
};

SecretServiceKeychain::SecretServiceKeychain(QString service, std::optional<QString> accessGroup)
    : m_service(std::move(service)), m_accessGroup(std::move(accessGroup)), m_schema(std::make_unique<Schema>())
{
    // Store the bytes first, then take the pointer; the name must not change afterwards. For
    // appLocation() this is appAccessGroup, for legacyLocation() it is appService.
    m_schema->name = (m_accessGroup ? *m_accessGroup : m_service).toUtf8();
    m_schema->schema.name = m_schema->name.constData();
    // With this flag libsecret matches the schema name as well as the attributes. Ignoring the
    // name would let the two locations of one service find each other's items.
    m_schema->schema.flags = SECRET_SCHEMA_NONE;
    m_schema->schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    m_schema->schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list.
    m_schema->schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

// Defined where Schema is complete, as the unique_ptr needs that to delete it.
SecretServiceKeychain::~SecretServiceKeychain() = default;

std::shared_ptr<Keychain> SecretServiceKeychain::appLocation()
{
    return std::make_shared<SecretServiceKeychain>(QString::fromUtf8(appService), QString::fromUtf8(appAccessGroup));
}

std::shared_ptr<Keychain> SecretServiceKeychain::legacyLocation()
{
    return std::make_shared<SecretServiceKeychain>(QString::fromUtf8(appService));
}

QByteArray SecretServiceKeychain::readData(const QString &key)
{
    const Attributes attributes(m_service, &key);
    GErrorSlot error;
    SecretValue *value = nullptr;
    {
        std::lock_guard lock(callMutex());
        value = secret_password_lookupv_binary_sync(&m_schema->schema, attributes.table(), nullptr, error.out());
    }
    // The order matters: a null value means "no such item" only once an error has been ruled out.
    if (error)
        fail("read the item", error.get());
    if (!value)
        throw KeychainError::itemNotFound();
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    // Copies the bytes, which belong to the value and go away with the unref. The explicit length
    // keeps embedded zero bytes, and an item with empty content returns empty data instead of
    // throwing.
    QByteArray data(bytes, qsizetype(length));
    secret_value_unref(value);
    return data;
}

// Bytes that are not valid UTF-8 come back as replacement characters, so binary content needs
// readData().
QString SecretServiceKeychain::readText(const QString &key) { return QString::fromUtf8(readData(key)); }

void SecretServiceKeychain::writeData(const QString &key, const QByteArray &data)
{
    const Attributes attributes(m_service, &key);
    // The label is for display in keyring managers; lookups go by schema name and attributes.
    const QByteArray label = QStringLiteral("Zelm Assistant: %1").arg(key).toUtf8();
    // The value copies the bytes into the library's secure memory.
    SecretValue *value = secret_value_new(data.constData(), gssize(data.size()), "text/plain");
    GErrorSlot error;
    {
        std::lock_guard lock(callMutex());
        // Storing under the same attributes replaces the item's content.
        secret_password_storev_binary_sync(&m_schema->schema, attributes.table(), SECRET_COLLECTION_DEFAULT,
                                           label.constData(), value, nullptr, error.out());
    }
    // Released before the error check, because fail() throws and would leak it.
    secret_value_unref(value);
    if (error)
        fail("store the item", error.get());
}

void SecretServiceKeychain::writeText(const QString &key, const QString &text) { writeData(key, text.toUtf8()); }

void SecretServiceKeychain::remove(const QString &key)
{
    const Attributes attributes(m_service, &key);
    GErrorSlot error;
    gboolean removed = FALSE;
    {
        std::lock_guard lock(callMutex());
        removed = secret_password_clearv_sync(&m_schema->schema, attributes.table(), nullptr, error.out());
    }
    if (error)
        fail("delete the item", error.get());
    // FALSE without an error means that nothing matched.
    if (!removed)
        throw KeychainError::itemNotFound();
}

bool SecretServiceKeychain::contains(const QString &key)
{
    const Attributes attributes(m_service, &key);
    GErrorSlot error;
    GList *items = nullptr;
    {
        std::lock_guard lock(callMutex());
        // A search needs no unlocking and reads no secret.
        items = secret_password_searchv_sync(&m_schema->schema, attributes.table(), SECRET_SEARCH_NONE, nullptr,
                                             error.out());
    }
    if (error)
        fail("look for the item", error.get());
    // An empty GList is a null pointer. Without SECRET_SEARCH_ALL the search stops at one match,
    // which is enough here.
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    return found;
}

int SecretServiceKeychain::itemCount()
{
    const Attributes attributes(m_service, nullptr);
    GErrorSlot error;
    GList *items = nullptr;
    {
        std::lock_guard lock(callMutex());
        // SECRET_SEARCH_ALL is required for counting; without it the result would never exceed 1.
        items = secret_password_searchv_sync(&m_schema->schema, attributes.table(), SECRET_SEARCH_ALL, nullptr,
                                             error.out());
    }
    if (error)
        fail("count the items", error.get());
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

void SecretServiceKeychain::checkWritable()
{
    GErrorSlot error;
    // Held to the end of the method, so other keychain calls wait while the user answers an unlock
    // prompt.
    std::lock_guard lock(callMutex());
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out());
    if (error)
        fail("be reached", error.get());
    // New items go to the default collection. Without one the service
    // creates it on the first store (asking the user), so that is usable.
    SecretCollection *collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                         error.out());
    if (error) {
        g_object_unref(service);
        fail("find the default keyring", error.get());
    }
    // A null collection without an error means there is no default keyring yet; the check then
    // passes without unlocking.
    if (collection && secret_collection_get_locked(collection)) {
        GList *objects = g_list_append(nullptr, collection);
        GList *unlocked = nullptr;
        // The service may ask the user for the keyring's password.
        secret_service_unlock_sync(service, objects, nullptr, &unlocked, error.out());
        const bool opened = unlocked != nullptr;
        // This list only borrows `collection`, so just its nodes are freed, while `unlocked`
        // carries references of its own.
        g_list_free(objects);
        g_list_free_full(unlocked, g_object_unref);
        if (error) {
            g_object_unref(collection);
            g_object_unref(service);
            fail("unlock the default keyring", error.get());
        }
        // No error and nothing unlocked is what a dismissed prompt looks like. The exception gets
        // the kind classify() gives for SECRET_ERROR_IS_LOCKED, so both cases look alike to
        // callers.
        if (!opened) {
            g_object_unref(collection);
            g_object_unref(service);
            throw KeychainError(KeychainError::Kind::Refused, SECRET_ERROR_IS_LOCKED,
                                "The default keyring is locked and was not unlocked.");
        }
    }
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
}

void SecretServiceKeychain::disconnect()
{
    std::lock_guard lock(callMutex());
    secret_service_disconnect();
    // GDBus ends a process whose shared session-bus connection closes; a
    // private test bus that stops must not take the process with it.
    if (GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // The setting stays on the shared connection object; the unref below drops only the
        // reference obtained here.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        g_object_unref(connection);
    }
}

} // namespace zelm::platform
