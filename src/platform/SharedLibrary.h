#pragma once

#include "platform/SharedLibraryError.h"

#include <QByteArray>

#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace zelm::platform {

// A library opened by its soname on first use (dlopen with RTLD_NOW |
// RTLD_LOCAL) and a list of its functions resolved into typed pointers, so
// the program does not map the library and what it depends on at start.
// The first load() opens and resolves, once for the process whichever thread
// asks first; every later call returns the same outcome. When the library or
// one function is missing, every pointer stays null and load() says which.
// A library once opened stays loaded for the life of the process.
class SharedLibrary {
public:
    // One function: its name and the pointer that receives its address. The
    // pointer must outlive the SharedLibrary.
    class Function {
    public:
        template <class F>
            requires std::is_function_v<F>
        Function(const char *name, F *&slot) : m_name(name), m_slot(&slot), m_store(&store<F>)
        {
        }

        const char *name() const { return m_name; }
        void assign(void *address) const { m_store(m_slot, address); }

    private:
        template <class F>
        static void store(void *slot, void *address)
        {
            *static_cast<F **>(slot) = reinterpret_cast<F *>(address);
        }

        const char *m_name;
        void *m_slot;
        void (*m_store)(void *slot, void *address);
    };

    SharedLibrary(QByteArray soname, std::vector<Function> functions);
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    const QByteArray &soname() const { return m_soname; }

    // Null when the library is open and every function resolved; the reason
    // otherwise (logged once, on the first call).
    const SharedLibraryError *load();

private:
    void open();

    QByteArray m_soname;
    std::vector<Function> m_functions;
    std::once_flag m_once;
    std::optional<SharedLibraryError> m_error;
};

} // namespace zelm::platform
