#pragma once

#include "devicetools/HeifFunctions.h"
#include "platform/SharedLibrary.h"

#include <QByteArray>

namespace zelm::devicetools {

// libheif, opened on the first HEIC conversion rather than linked, so the app
// does not map it and its codecs' libraries at every start.
class HeifLibrary {
public:
    // The soname of the headers compiled against ("libheif.so.1").
    static QByteArray headerSoname();

    HeifLibrary();
    explicit HeifLibrary(const QByteArray &soname);
    HeifLibrary(const HeifLibrary &) = delete;
    HeifLibrary &operator=(const HeifLibrary &) = delete;

    // The one every conversion of this process uses. Like the dynamic
    // linker's own state it stands for, it lives as long as the process; it
    // is only written once, inside load().
    static HeifLibrary &process();

    // Opens libheif on the first call, from any thread; every later call has
    // the same outcome. The functions when all are there, null with `error`
    // naming what is missing otherwise.
    const HeifFunctions *load(const platform::SharedLibraryError **error);

private:
    HeifFunctions m_functions;
    platform::SharedLibrary m_library;
};

} // namespace zelm::devicetools
