// The root's check sees every hook: what a part notes before the check is
// in its list, and what a part made later (a window, a page) notes is
// reported as it is made, each name once.
#include "core/MissingDependencies.h"
#include "core/ServiceRoot.h"
#include "core/WiringAudit.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zelm {
namespace {

TEST(WiringAudit, APartMadeAfterTheRootsCheckIsReportedWhenItIsMade)
{
    ServiceRoot root;
    std::function<void()> empty;
    WiringAudit &audit = WiringAudit::shared();
    audit.note(MissingDependencies(QStringLiteral("Early")).require("hook", empty).names());
    audit.note({});
    EXPECT_EQ(audit.names(), QStringList{QStringLiteral("Early.hook")});

    std::vector<QStringList> reported;
    audit.reportLaterNotes([&reported](const QStringList &names) { reported.push_back(names); });
    EXPECT_TRUE(reported.empty()) << "what the check already named is not named again";

    // A window made later, with one hook filled and two left empty.
    const std::function<void()> filled = [] {};
    audit.note(MissingDependencies(QStringLiteral("LateWindow"))
                   .require("filled", filled)
                   .require("first", empty)
                   .require("second", empty)
                   .names());
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], (QStringList{QStringLiteral("LateWindow.first"), QStringLiteral("LateWindow.second")}));

    // The same window made again, and a part whose hooks are all filled.
    audit.note({QStringLiteral("LateWindow.first"), QStringLiteral("Early.hook")});
    audit.note(MissingDependencies(QStringLiteral("LatePage")).require("filled", filled).names());
    EXPECT_EQ(reported.size(), 1u) << "each name is reported once";
    EXPECT_EQ(audit.names().size(), 3);
}

} // namespace
} // namespace zelm
