/*
 * Runs tables of argument lists through two functions: one decides whether the arguments ask for
 * help or version text, the other drops Qt options together with their values so that addresses
 * and files remain. The lists hold no program name, and a "--" ends option handling for both. Each
 * row runs under a trace of its joined arguments, so a failure names its row.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

using zelm::CommandLine;

TEST(CommandLine, HelpAndVersionAreAnsweredOnlyAsOptions)
{
    struct Case {
        QStringList arguments;
        bool answered;
    };
    // The whole word must match, so --helpful gets no answer, while --version is still found
    // behind -platform and its value.
    const Case cases[] = {
        {{}, false},
        {{QStringLiteral("--help")}, true},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--version")}, true},
        {{QStringLiteral("zelm-assistant://auth/callback")}, false},
        // A file called "--help" after "--" is a file.
        {{QStringLiteral("--"), QStringLiteral("--help")}, false},
        {{QStringLiteral("--helpful")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(CommandLine::informationalAnswer(c.arguments).has_value(), c.answered);
    }
    EXPECT_TRUE(CommandLine::versionText().startsWith(QStringLiteral("zelm-assistant ")));
}

TEST(CommandLine, QtOptionsAndTheirValuesAreNotAddressesOrFiles)
{
    struct Case {
        QStringList arguments;
        QStringList kept;
    };
    // A value leaves with its option: -platform offscreen a.txt keeps just a.txt. -reverse stays
    // along with the word after it, and a final -style is dropped although its value is missing.
    const Case cases[] = {
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("a.txt")}, {QStringLiteral("a.txt")}},
        {{QStringLiteral("--display"), QStringLiteral(":1"), QStringLiteral("zelm-assistant://x")},
         {QStringLiteral("zelm-assistant://x")}},
        {{QStringLiteral("-reverse"), QStringLiteral("b")}, {QStringLiteral("-reverse"), QStringLiteral("b")}},
        {{QStringLiteral("--"), QStringLiteral("-platform"), QStringLiteral("c")},
         {QStringLiteral("--"), QStringLiteral("-platform"), QStringLiteral("c")}},
        {{QStringLiteral("-style")}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(CommandLine::withoutQtOptions(c.arguments), c.kept);
    }
}
