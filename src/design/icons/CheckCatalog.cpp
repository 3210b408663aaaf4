// Build step: fails the build when any catalog path is not accepted by the
// parser or an asset breaks the catalog's invariants.
#include "design/icons/IconCatalog.h"
#include "design/icons/ZelmSVGPathParser.h"

#include <cstdio>

int main()
{
    using namespace zelm;
    int failures = 0;
    // Checking goes on after a problem, so one run lists the bad records and paths together
    // instead of stopping at the first.
    for (const ZelmIconName name : ZelmIconName::allCases()) {
        const IconAsset &asset = IconCatalog::asset(name);
        const auto raw = name.rawValue();
        if (asset.paths.empty() || asset.viewBox != QRectF(0, 0, 24, 24)) {
            std::fprintf(stderr, "icon catalog: %.*s: no paths or not on the 24 x 24 grid\n", int(raw.size()), raw.data());
            ++failures;
        }
        for (const IconPath &path : asset.paths) {
            // front() needs a non-empty string, hence the order of the tests. The parser also
            // takes a leading m, which the catalog's absolute-only grammar rules out.
            if (path.d.empty() || path.d.front() != 'M'
                || !ZelmSVGPathParser::path(path.d, QRectF(0, 0, 24, 24), QSizeF(24, 24))) {
                std::fprintf(stderr, "icon catalog: %.*s: path does not parse: %.*s\n", int(raw.size()), raw.data(),
                             int(path.d.size()), path.d.data());
                ++failures;
            }
        }
    }
    if (failures)
        std::fprintf(stderr, "icon catalog: %d problem(s)\n", failures);
    // Returning the count itself could read as success, since POSIX keeps only its low eight bits:
    // 256 would become 0.
    return failures == 0 ? 0 : 1;
}
