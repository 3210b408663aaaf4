#include "app/WebEngineProcessModel.h"

#include <gtest/gtest.h>

using zelm::WebEngineProcessModel;

TEST(WebEngineProcessModel, AddsOneRendererPerSiteUnlessTheFlagsChooseAModel)
{
    struct Case {
        const char *flags;
        const char *expected;
    };
    const Case cases[] = {
        {"", "--process-per-site"},
        {"   ", "--process-per-site"},
        {"--no-sandbox --disable-gpu", "--no-sandbox --disable-gpu --process-per-site"},
        {" --disable-gpu\t", "--disable-gpu --process-per-site"},
        // The user's own choice of process model stands, whatever its spelling.
        {"--process-per-site", "--process-per-site"},
        {"--disable-gpu --single-process", "--disable-gpu --single-process"},
        {"-process-per-tab", "-process-per-tab"},
        {"--renderer-process-limit=4 --no-sandbox", "--renderer-process-limit=4 --no-sandbox"},
        {"--site-per-process", "--site-per-process"},
        // Only a switch of its own counts, not one quoted in another's value.
        {"--foo=--single-process", "--foo=--single-process --process-per-site"},
        {"--single-processes", "--single-processes --process-per-site"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(WebEngineProcessModel::withOneRendererPerSite(QByteArray(c.flags)), QByteArray(c.expected));
    }
}
