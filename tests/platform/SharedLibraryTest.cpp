// Opening libraries by soname on first use: the outcome for a library that
// is there, one that is missing and one that lacks a function, and a first
// use from many threads at once.
#include "core/Logger.h"
#include "platform/SharedLibrary.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

using namespace zelm;
using namespace zelm::platform;

namespace {

using Unary = double(double);

// Collects what the loader logs.
class LoaderLog {
public:
    LoaderLog()
    {
        Logger::setSink([this](Logger::Level, const char *category, const QString &message) {
            if (QByteArray(category) == "SharedLibrary") {
                const std::lock_guard lock(m_mutex);
                m_lines << message;
            }
        });
    }
    ~LoaderLog() { Logger::setSink({}); }
    LoaderLog(const LoaderLog &) = delete;
    LoaderLog &operator=(const LoaderLog &) = delete;

    QStringList lines()
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    QStringList m_lines;
};

struct LoadCase {
    const char *name;
    QByteArray soname;
    // Asked for in this order; the first two go to typed targets.
    std::vector<const char *> functions;
    std::optional<SharedLibraryError::Kind> failure;
    // Words the error message must carry (library, function, linker reason).
    QStringList messageWords;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class SharedLibraryLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SharedLibraryLoadTest, GivesTheFunctionsOrSaysWhatIsMissing)
{
    const LoadCase &c = GetParam();
    LoaderLog log;
    Unary *first = nullptr;
    Unary *second = nullptr;
    Unary *third = nullptr;
    Unary **targets[] = {&first, &second, &third};
    ASSERT_LE(c.functions.size(), std::size(targets));
    std::vector<SharedLibrary::Function> functions;
    for (std::size_t i = 0; i < c.functions.size(); ++i)
        functions.emplace_back(c.functions[i], *targets[i]);
    SharedLibrary library(c.soname, std::move(functions));

    const SharedLibraryError *error = library.load();
    if (!c.failure) {
        ASSERT_EQ(error, nullptr) << error->message().toStdString();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_DOUBLE_EQ(first(0.0), 1.0);
        EXPECT_DOUBLE_EQ(second(4.0), 2.0);
        EXPECT_TRUE(log.lines().isEmpty());
        return;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, *c.failure);
    EXPECT_EQ(error->library, QString::fromLatin1(c.soname));
    const QString message = error->message();
    for (const QString &word : c.messageWords)
        EXPECT_TRUE(message.contains(word)) << message.toStdString() << " lacks " << word.toStdString();
    // All or nothing: the functions found before the missing one are not
    // handed out either.
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(log.lines(), QStringList{message});

    // Asked again, the same answer, without another attempt or log line.
    EXPECT_EQ(library.load(), error);
    EXPECT_EQ(log.lines().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, SharedLibraryLoadTest,
    ::testing::Values(
        LoadCase{"Present", "libm.so.6", {"cos", "sqrt"}, std::nullopt, {}},
        LoadCase{"LibraryMissing",
                 "libzelm-no-such-library.so.7",
                 {"cos", "sqrt"},
                 SharedLibraryError::Kind::LibraryMissing,
                 {"Could not load libzelm-no-such-library.so.7", "cannot open shared object file"}},
        LoadCase{"FunctionMissingAfterFoundOnes",
                 "libm.so.6",
                 {"cos", "sqrt", "zelm_no_such_function"},
                 SharedLibraryError::Kind::FunctionMissing,
                 {"libm.so.6 has no function zelm_no_such_function", "undefined symbol"}},
        LoadCase{"FunctionMissingFirst",
                 "libm.so.6",
                 {"zelm_no_such_function", "cos"},
                 SharedLibraryError::Kind::FunctionMissing,
                 {"libm.so.6 has no function zelm_no_such_function"}},
        // A path (with a slash) to a file that is not a shared object.
        LoadCase{"NotALibrary",
                 ZELM_NOT_A_LIBRARY,
                 {"cos", "sqrt"},
                 SharedLibraryError::Kind::LibraryMissing,
                 {"Could not load", "SharedLibraryTest.cpp"}}),
    [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

TEST(SharedLibraryTest, FirstUseFromManyThreadsOpensOnceAndEveryoneGetsTheFunctions)
{
    LoaderLog log;
    Unary *cosine = nullptr;
    Unary *squareRoot = nullptr;
    Unary *absent = nullptr;
    SharedLibrary present("libm.so.6", {{"cos", cosine}, {"sqrt", squareRoot}});
    SharedLibrary missing("libzelm-no-such-library.so.7", {{"cos", absent}});

    constexpr int threads = 8;
    std::latch start(threads);
    std::vector<const SharedLibraryError *> presentOutcome(threads, nullptr);
    std::vector<const SharedLibraryError *> missingOutcome(threads, nullptr);
    std::vector<double> results(threads, 0.0);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                presentOutcome[std::size_t(i)] = present.load();
                missingOutcome[std::size_t(i)] = missing.load();
                // Read after load() returned: the once-flag publishes it.
                results[std::size_t(i)] = squareRoot(81.0);
            });
    }
    for (int i = 0; i < threads; ++i) {
        EXPECT_EQ(presentOutcome[std::size_t(i)], nullptr);
        ASSERT_NE(missingOutcome[std::size_t(i)], nullptr);
        EXPECT_EQ(missingOutcome[std::size_t(i)], missingOutcome.front());
        EXPECT_DOUBLE_EQ(results[std::size_t(i)], 9.0);
    }
    // One attempt at the missing library, so one line.
    EXPECT_EQ(log.lines().size(), 1);
}

} // namespace
