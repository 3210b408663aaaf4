/*
 * Checks when the app refuses to start its web engine and what it tells the user then. A table of
 * made-up environments goes through the verdict, so the outcome does not hang on who runs the
 * test. The refusal's text and exit status are checked separately.
 */
#include "app/WebEngineSandbox.h"

#include <gtest/gtest.h>

using zelm::WebEngineSandbox;

TEST(WebEngineSandbox, RefusesOnlyRootWithTheSandboxOn)
{
    using Verdict = WebEngineSandbox::Verdict;
    struct Case {
        const char *what;
        bool root;
        // Unset and empty are different cases: as root with no flags, nullopt is refused while an
        // empty value starts.
        std::optional<QByteArray> disable;
        QByteArray flags;
        Verdict verdict;
    };
    // Flags count as whole words split at spaces or tabs, with one or two dashes and an optional
    // value. So "--no-sandbox=1" starts, while "--no-sandboxes" is another switch and is refused.
    const Case cases[] = {
        {"a user, sandbox on", false, std::nullopt, "", Verdict::start},
        {"a user, sandbox off", false, QByteArray("1"), "--no-sandbox", Verdict::start},
        {"root, nothing set", true, std::nullopt, "", Verdict::refuseAsRoot},
        {"root, QTWEBENGINE_DISABLE_SANDBOX=1", true, QByteArray("1"), "", Verdict::start},
        // Qt turns the sandbox off for any value of the variable.
        {"root, QTWEBENGINE_DISABLE_SANDBOX=0", true, QByteArray("0"), "", Verdict::start},
        {"root, QTWEBENGINE_DISABLE_SANDBOX empty", true, QByteArray(""), "", Verdict::start},
        {"root, --no-sandbox among other flags", true, std::nullopt, "--disable-gpu  --no-sandbox\t--foo", Verdict::start},
        {"root, -no-sandbox", true, std::nullopt, "-no-sandbox", Verdict::start},
        {"root, --no-sandbox=1", true, std::nullopt, "--no-sandbox=1", Verdict::start},
        {"root, other flags only", true, std::nullopt, "--disable-gpu --no-sandboxes", Verdict::refuseAsRoot},
        {"root, the switch inside another", true, std::nullopt, "--foo=--no-sandbox", Verdict::refuseAsRoot},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const WebEngineSandbox::Environment environment{c.root, c.disable, c.flags};
        EXPECT_EQ(WebEngineSandbox::verdict(environment), c.verdict);
    }
}

TEST(WebEngineSandbox, TheRefusalSaysWhyAndBothWaysToRunIt)
{
    // Only the key phrases are checked, so the wording around them can change freely.
    const QString text = WebEngineSandbox::refusalText();
    EXPECT_TRUE(text.contains(QStringLiteral("root")));
    EXPECT_TRUE(text.contains(QStringLiteral("sandbox")));
    EXPECT_TRUE(text.contains(QStringLiteral("as your own user")));
    EXPECT_TRUE(text.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1")));
    EXPECT_NE(WebEngineSandbox::refusalExitStatus, 0);
    EXPECT_NE(WebEngineSandbox::refusalExitStatus, 1) << "not the crash's status";
}
