#pragma once

#include <QString>

namespace zelm::platform {

// Why a shared library's functions are not available: the library could not
// be opened, or it lacks one of the functions asked for.
struct SharedLibraryError {
    enum class Kind { LibraryMissing, FunctionMissing };

    Kind kind = Kind::LibraryMissing;
    // The soname asked for ("libavformat.so.59").
    QString library;
    // The function that was not found; empty for LibraryMissing.
    QString function;
    // What the dynamic linker said (dlerror).
    QString detail;

    // One line for a log or an error message, naming the library, the
    // function and the linker's reason.
    QString message() const;
};

} // namespace zelm::platform
