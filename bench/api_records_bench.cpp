// Decoding and encoding a realistic backend answer into typed records.
#include "backend/api/ContentDocumentThreadsListThreadsForDocumentResultItem.h"
#include "backend/api/ResearchedPeopleListResearchedPeopleForMentionResultItem.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

using zelm::api::ContentDocumentThreadsListThreadsForDocumentResultItem;
using zelm::api::ResearchedPeopleListResearchedPeopleForMentionResultItem;

namespace {

// 1,000 thread items as the backend sends them: document ids, mixed-script
// titles, millisecond timestamps, optional members present or absent, and
// system members the record ignores.
std::string threadItems(int n)
{
    // The fixed seed gives the same sequence of titles on every run, so timings from different
    // runs are over identical text.
    std::mt19937 rng(7);
    // Titles are pasted into the JSON unescaped, so each must already be valid inside a JSON
    // string: the last one holds a backslash before each quote around Acme.
    const char *titles[] = {"Quarterly planning notes", "Réunion d'équipe — suivi", "Trip to Kyoto 京都 itinerary",
                            "Draft: launch announcement / v2", "Follow up with \\\"Acme\\\" about the contract"};
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ',';
        // The LL suffix matters: at i = 999 the offset is 3,596,512,887, which is past the range
        // of a 32-bit int.
        const long long created = 1765000000000LL + i * 3600113LL;
        // The ".532" makes _creationTime a fractional number, while createdAt below carries the
        // same milliseconds as an integer.
        out += R"({"_id":"k57d)" + std::to_string(100000 + i) + R"(n1x2m3v4b5c6z7a8s9d0f","_creationTime":)" +
               std::to_string(created) + ".532";
        // Scatters the thread ids instead of counting up: i = 999 gives 7,911,081 % 1000003 =
        // 911060. The product is a plain int, so it would overflow once i passes 271,181.
        out += R"(,"threadId":"j97th)" + std::to_string(i * 7919 % 1000003) + R"(qwertyuiopasdfgh","title":")" +
               titles[rng() % 5] + " #" + std::to_string(i) + "\"";
        out += ",\"createdAt\":" + std::to_string(created);
        // With the channelId test below, this covers each combination of the two optional members:
        // i = 0 has only channelId, 1 only lastMessageAt, 3 neither and 4 both.
        if (i % 3)
            out += ",\"lastMessageAt\":" + std::to_string(created + 86400000LL + i);
        if (i % 4 == 0)
            out += R"(,"channelId":"ch_)" + std::to_string(i % 50) + R"(abcdefghij")";
        out += "}";
    }
    out += "]";
    return out;
}

std::string people(int n)
{
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ',';
        out += R"({"id":"p)" + std::to_string(i) + R"(xyzabc","name":"Person Number )" + std::to_string(i) +
               R"(","email":"person)" + std::to_string(i) + R"(@example.com","contactDescription":"Works on the platform team; met at the offsite",)"
               R"("profileImageUrl":"https://img.example.com/u/)" + std::to_string(i) + R"(.png",)"
               R"("connectionState":{"status":"connected","since":1765000000000,"via":["email","calendar"]},)"
               R"("isServiceAccount":false,"isTeammate":)" + (i % 2 ? "true" : "false") + "}";
    }
    out += "]";
    return out;
}

template <class T>
void decode(benchmark::State &state, const std::string &json)
{
    for (auto _ : state) {
        // The vector is destroyed at the end of each pass, so the measured time includes freeing
        // the records as well as parsing.
        auto items = zelm::coding::decodeJson<std::vector<T>>(json);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

template <class T>
void encode(benchmark::State &state, const std::string &json)
{
    // Decoded once ahead of the loop, so parsing stays out of the encode timing.
    const auto items = zelm::coding::decodeJson<std::vector<T>>(json);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = zelm::coding::encodeJson(items);
        // Throughput counts the encoded output, whose length can differ from the input's because
        // the record drops some members.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_DecodeThreadItems(benchmark::State &state)
{
    // Static because the library may call this function several times while it settles on an
    // iteration count; the text is built once, outside the timed loop.
    static const std::string json = threadItems(1000);
    decode<ContentDocumentThreadsListThreadsForDocumentResultItem>(state, json);
}
void BM_EncodeThreadItems(benchmark::State &state)
{
    static const std::string json = threadItems(1000);
    encode<ContentDocumentThreadsListThreadsForDocumentResultItem>(state, json);
}
void BM_DecodePeople(benchmark::State &state)
{
    static const std::string json = people(1000);
    decode<ResearchedPeopleListResearchedPeopleForMentionResultItem>(state, json);
}
void BM_EncodePeople(benchmark::State &state)
{
    static const std::string json = people(1000);
    encode<ResearchedPeopleListResearchedPeopleForMentionResultItem>(state, json);
}

} // namespace

BENCHMARK(BM_DecodeThreadItems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeThreadItems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodePeople)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodePeople)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
