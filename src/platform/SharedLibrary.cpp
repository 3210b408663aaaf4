/*
 * Opens a library with dlopen and fills the caller's function pointers with dlsym, once per
 * object. load() runs open() under a once_flag and afterwards reports the stored outcome, so the
 * pointers may be used only after load() has returned null.
 */
#include "platform/SharedLibrary.h"

#include "core/Logger.h"

#include <dlfcn.h>

#include <utility>

namespace zelm::platform {

namespace {
const Logger logger("SharedLibrary");

QString linkerError()
{
    // dlerror() also clears the message it returns, so a second call in a row would give null.
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("no reason given");
}
} // namespace

QString SharedLibraryError::message() const
{
    switch (kind) {
    case Kind::LibraryMissing:
        return QStringLiteral("Could not load %1: %2").arg(library, detail);
    case Kind::FunctionMissing:
        return QStringLiteral("%1 has no function %2: %3").arg(library, function, detail);
    }
    return detail;
}

SharedLibrary::SharedLibrary(QByteArray soname, std::vector<Function> functions)
    : m_soname(std::move(soname)), m_functions(std::move(functions))
{
}

const SharedLibraryError *SharedLibrary::load()
{
    std::call_once(m_once, [this] { open(); });
    // Points into this object and is valid as long as it lives; m_error does not change after
    // open().
    return m_error ? &*m_error : nullptr;
}

void SharedLibrary::open()
{
    const QString library = QString::fromLatin1(m_soname);
    // Never closed: the pointers handed out stay valid for the process.
    void *handle = dlopen(m_soname.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        m_error = SharedLibraryError{SharedLibraryError::Kind::LibraryMissing, library, {}, linkerError()};
    } else {
        for (const Function &function : m_functions) {
            // Discards any older message, so that linkerError() below reports on this dlsym call.
            dlerror();
            void *address = dlsym(handle, function.name());
            if (!address) {
                m_error = SharedLibraryError{SharedLibraryError::Kind::FunctionMissing, library,
                                             QString::fromLatin1(function.name()), linkerError()};
                break;
            }
            // Written straight into the caller's pointer, which is why a later failure has to
            // reset those already filled.
            function.assign(address);
        }
    }
    if (!m_error)
        return;
    // All or nothing: no caller gets a table with holes.
    for (const Function &function : m_functions)
        function.assign(nullptr);
    logger.error(m_error->message());
}

} // namespace zelm::platform
